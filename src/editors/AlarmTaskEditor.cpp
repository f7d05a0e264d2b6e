/*
 * Builds the alarm or SMS task editor: a task tree on the left and a FormView over the session's
 * form on the right, with a context menu whose actions call AlarmEditSession. Every change goes
 * through the session and is followed by Rebuild, which recreates the tree from the session's
 * tasks and reselects the session's selected slot. CurrentChanged passes tree selection back to
 * the session and reverts it when the session refuses. AlarmEditors owns both editors, one shared
 * signals dialog and the association history, and hands each editor a reference to its own copy of
 * the services.
 */
#include "editors/AlarmTaskEditor.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "editors/AlarmSignalsDialog.h"
#include "ops/AlarmForms.h"
#include "ops/AlarmSignals.h"
#include "platform/Files.h"
#include "shell/FormView.h"

namespace ctl::editors {

using shell::Q;
using shell::S;

namespace {

// Item data roles: the task number and the slot index; slot −1 marks a task node (alarm) or a
// phone node (SMS).
constexpr int kTaskRole = Qt::UserRole;
constexpr int kSlotRole = Qt::UserRole + 1;

// The object name is the id, so an action can be found by name; the text is taken as UTF-8.
QAction* Item(QMenu* menu, const char* id, const char* text) {
  QAction* a = menu->addAction(QString::fromUtf8(text));
  a->setObjectName(QString::fromLatin1(id));
  return a;
}

}  // namespace

AlarmTaskEditorWidget::AlarmTaskEditorWidget(EditContext& ctx, int group, AlarmServices& services,
                                             AlarmSignalsDialog* dialog, QWidget* parent)
    : QWidget(parent), ctx_(ctx), services_(services), dialog_(dialog) {
  // The session comes first: the object names, the form view and the menu all depend on IsAlarm
  // and the session's form.
  session_ = std::make_unique<AlarmEditSession>(ctx, group);
  const bool alarm = session_->IsAlarm();
  setObjectName(alarm ? QStringLiteral("AlarmTaskEditor") : QStringLiteral("SmsTaskEditor"));
  setAccessibleName(QString::fromUtf8(session_->PanelTitle()));
  auto* lay = new QHBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  tree_ = new QTreeWidget(this);
  tree_->setObjectName(alarm ? QStringLiteral("TreeAlarmTasks") : QStringLiteral("TreeSmsTasks"));
  tree_->setAccessibleName(alarm ? QStringLiteral("Задачи аварийных сигналов")
                                 : QStringLiteral("Задачи отправки SMS"));
  tree_->setHeaderHidden(true);
  tree_->setColumnCount(1);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  tree_->setMinimumWidth(260);
  lay->addWidget(tree_, 1);

  auto* fields = new QWidget(this);
  fields->setObjectName(alarm ? QStringLiteral("PanelAlarmFields") : QStringLiteral("PanelSmsFields"));
  fields->setAccessibleName(QStringLiteral("Параметры задачи"));
  fields->setMinimumWidth(423);
  auto* fl = new QVBoxLayout(fields);
  fl->setContentsMargins(0, 0, 0, 0);
  view_ = new shell::FormView(&session_->Form(), fields);
  fl->addWidget(view_->Widget());
  fl->addStretch();
  lay->addWidget(fields, 1);
  // The error label shows the refusal with the overflow lines: room for a few lines.
  view_->Widget()->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  // Three line heights leave the error label room for a refusal with its overflow lines.
  if (QWidget* error = view_->WidgetById(alarmform::kError))
    error->setMinimumHeight(error->fontMetrics().lineSpacing() * 3);
  if (QWidget* mode = view_->WidgetById(alarmform::kMode))
    mode->setStyleSheet(QStringLiteral("color: #800000;"));
  if (QWidget* title = view_->WidgetById(alarmform::kTitle)) {
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
  }
  // The notes of the task kind, from the reference file.
  const std::string notes = services_.notes ? services_.notes(group) : std::string();
  if (Control* n = FindById(session_->Form(), alarmform::kNotes)) {
    n->caption = notes;
    n->visible = !notes.empty();
  }
  if (Control* n = FindById(session_->Form(), "LabelTaskNotesCaption")) n->visible = !notes.empty();
  if (QWidget* n = view_->WidgetById(alarmform::kNotes))
    n->setStyleSheet(QStringLiteral("color: #404040;"));

  menu_ = new QMenu(this);
  menu_->setObjectName(alarm ? QStringLiteral("MenuAlarmTasks") : QStringLiteral("MenuSmsTasks"));
  actFromFile_ = Item(menu_, "ItemFromFile", kItemFromFile);
  // Only the alarm editor gets the collection, single and clear items; the SMS editor's hidden add
  // item is reached through the form's add button, so the pointers of the other kind stay null and
  // are checked before use.
  if (alarm) {
    actAddCollection_ = Item(menu_, "ItemAddCollection", kItemAddCollection);
    actAddSingle_ = Item(menu_, "ItemAddSingle", kItemAddSingle);
    actClearSlot_ = Item(menu_, "ItemClearSlot", kItemClearSlot);
    actClearAll_ = Item(menu_, "ItemClearAll", kItemClearAll);
  } else {
    actAddSms_ = Item(menu_, "ItemAddSms", kItemAddSms);
    actAddSms_->setVisible(false);  // the button "Добавить" does it
  }
  actDeleteTask_ = Item(menu_, "ItemDeleteTask", kItemDeleteTask);
  actDeleteAll_ = Item(menu_, "ItemDeleteAll", kItemDeleteAll);
  connect(actFromFile_, &QAction::triggered, this, [this] { AddFromFile(); });
  if (actAddCollection_)
    connect(actAddCollection_, &QAction::triggered, this, [this] { AddByHand(kSubCollection); });
  if (actAddSingle_)
    connect(actAddSingle_, &QAction::triggered, this, [this] { AddByHand(kSubSingle); });
  if (actAddSms_) connect(actAddSms_, &QAction::triggered, this, [this] { AddByHand(kSubSms); });
  if (actClearSlot_) connect(actClearSlot_, &QAction::triggered, this, [this] { ClearSlots(false); });
  if (actClearAll_) connect(actClearAll_, &QAction::triggered, this, [this] { ClearSlots(true); });
  connect(actDeleteTask_, &QAction::triggered, this, [this] { DeleteTask(); });
  connect(actDeleteAll_, &QAction::triggered, this, [this] { DeleteAllTasks(); });
  // PrepareMenu runs before exec so the items' visibility, texts and enabled states match the
  // current selection.
  connect(tree_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    PrepareMenu();
    menu_->exec(tree_->viewport()->mapToGlobal(pos));
  });
  connect(tree_, &QTreeWidget::currentItemChanged, this, &AlarmTaskEditorWidget::CurrentChanged);

  view_->onEdited = [this](Control&) {
    session_->Edited();
    if (services_.modified) services_.modified();
  };
  view_->onClicked = [this](Control& c) { Clicked(c); };
  // Backspace (8) passes untouched. For tags 10 and 11 a lowercase a–f is raised, e.g. 'c' becomes
  // 'C'; keys for tags 10 to 14 then go through the session's FilterKey, other tags get the key
  // unchanged.
  view_->keyFilter = [this](Control& c, char32_t key) -> char32_t {
    if (key == 8) return key;
    // Numbers in hexadecimal are typed in upper case; then the binder's rule of the field.
    if ((c.tag == 10 || c.tag == 11) && key >= 'a' && key <= 'f') key = key - 'a' + 'A';
    return c.tag >= 10 && c.tag <= 14 ? session_->FilterKey(c.tag, key) : key;
  };
  session_->onModified = [this] {
    if (services_.modified) services_.modified();
  };
  session_->ShowTasks();
  Rebuild();
}

// view_ holds a pointer to the session's form; deleting it here runs before session_'s unique_ptr
// is destroyed, so the view never outlives the form.
AlarmTaskEditorWidget::~AlarmTaskEditorWidget() {
  delete view_;
}

void AlarmTaskEditorWidget::Rebuild() {
  // While rebuilding_ is set, the currentItemChanged signals raised by clear and setCurrentItem
  // return early in CurrentChanged instead of selecting in the session.
  rebuilding_ = true;
  tree_->setUpdatesEnabled(false);
  tree_->clear();
  AlarmEditSession& s = *session_;
  const AlarmTaskEditor& e = s.Editor();
  QTreeWidgetItem* selected = nullptr;
  auto add = [&](QTreeWidgetItem* parent, const std::string& text, int32_t task, int slot) {
    auto* item = new QTreeWidgetItem(QStringList(Q(text)));
    item->setData(0, kTaskRole, task);
    item->setData(0, kSlotRole, slot);
    if (parent)
      parent->addChild(item);
    else
      tree_->addTopLevelItem(item);
    // Only slot nodes can match, and none while adding, so during an add no item is current.
    if (!s.Adding() && slot >= 0 && task == s.SelectedTask() && slot == s.SelectedSlot())
      selected = item;
    return item;
  };
  if (s.IsAlarm()) {
    for (const AlarmTaskItem& t : e.Tasks()) {
      QTreeWidgetItem* top = add(nullptr, e.TaskNodeText(t), t.number, -1);
      for (int k = 0; k < static_cast<int>(t.slots.size()); ++k)
        add(top, e.SlotNodeText(t, k), t.number, k);
    }
  } else {
    // SMS tree: phone nodes (task and slot −1) with one slot-0 child per task; a task number that
    // Find does not resolve is skipped.
    for (const auto& phone : s.PhoneNodes()) {
      QTreeWidgetItem* top = add(nullptr, phone.text, -1, -1);
      for (int32_t n : phone.tasks)
        if (const AlarmTaskItem* t = e.Find(n)) add(top, e.SlotNodeText(*t, 0), n, 0);
    }
  }
  tree_->expandAll();
  if (selected) {
    tree_->setCurrentItem(selected);
    tree_->scrollToItem(selected);
  } else {
    tree_->setCurrentItem(nullptr);
  }
  tree_->setUpdatesEnabled(true);
  rebuilding_ = false;
  view_->Sync();
}

void AlarmTaskEditorWidget::CurrentChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
  // A task node with children forwards to its first slot, which re-enters this method with that
  // child; a task node without children selects nothing.
  if (rebuilding_ || !current) return;
  if (current->data(0, kSlotRole).toInt() < 0) {
    // A task node passes the focus to its first slot.
    if (current->childCount() > 0) tree_->setCurrentItem(current->child(0));
    return;
  }
  // When the session refuses the selection, the previous item is restored under the rebuilding_
  // guard so the restore does not call Select again.
  if (!session_->Select(current->data(0, kTaskRole).toInt(), current->data(0, kSlotRole).toInt())) {
    rebuilding_ = true;
    tree_->setCurrentItem(previous);
    rebuilding_ = false;
  }
  view_->Sync();
}

void AlarmTaskEditorWidget::Clicked(Control& c) {
  if (c.id == alarmform::kSave) {
    session_->Save();
    Rebuild();
  } else if (c.id == alarmform::kCancel) {
    session_->Cancel();
    Rebuild();
  } else if (c.id == alarmform::kAdd) {
    AddByHand(kSubSms);
  }
}

// The tree is rebuilt even when settling fails, so tree and fields show the session's state either
// way.
bool AlarmTaskEditorWidget::Settle() {
  const bool ok = session_->Settle();
  Rebuild();
  return ok;
}

void AlarmTaskEditorWidget::AddFromFile() {
  // A refused settle only syncs the fields so the refusal becomes visible; the dialog is not
  // opened.
  if (!session_->Settle()) {
    view_->Sync();
    return;
  }
  if (!dialog_) return;
  AlarmFields defaults = FieldsOf(session_->Form());
  dialog_->PrepareRun(services_, session_->IsAlarm() ? kGroupAvar32 : kGroupSms,
                      QString::fromUtf8(kItemFromFile), defaults);
  dialog_->Start();
  // Tests can drive the dialog through runDialog; otherwise it runs modally.
  if (runDialog)
    runDialog(*dialog_);
  else
    dialog_->exec();
  // Afterwards the last task touched is shown, or the current selection when the dialog reports
  // −1; a −1 slot becomes 0 through std::max.
  session_->ShowTasks(dialog_->LastTask() >= 0 ? dialog_->LastTask() : session_->SelectedTask(),
                      std::max(0, dialog_->LastSlot()));
  Rebuild();
}

void AlarmTaskEditorWidget::AddByHand(int subKind) {
  if (!session_->StartAdding(subKind)) {
    view_->Sync();
    return;
  }
  // Rebuild comes before the focus request, so the tree has already dropped its selection for the
  // new task.
  Rebuild();
  session_->Form().focusRequest = "EditTaskNet";
  // The counter changes on every request, so asking again for the same field is still a new
  // request.
  ++session_->Form().focusRequests;
  view_->Sync();
}

void AlarmTaskEditorWidget::ClearSlots(bool all) {
  session_->ClearSelected(all);
  Rebuild();
}

void AlarmTaskEditorWidget::DeleteTask() {
  session_->DeleteSelectedTask();
  Rebuild();
}

void AlarmTaskEditorWidget::DeleteAllTasks() {
  session_->DeleteAll();
  Rebuild();
}

void AlarmTaskEditorWidget::PrepareMenu() {
  const AlarmMenuState m = session_->Menu();
  actFromFile_->setEnabled(m.fromFileEnabled);
  // The add items follow the same flag as the from-file item.
  for (QAction* a : {actAddCollection_, actAddSingle_, actAddSms_})
    if (a) a->setEnabled(m.fromFileEnabled);
  if (actClearSlot_) {
    actClearSlot_->setVisible(m.clearVisible);
    // A hidden item gets its default text back; actClearAll_ is created together with
    // actClearSlot_, so one check covers both.
    actClearSlot_->setText(Q(m.clearVisible ? m.clearSlotText : std::string(kItemClearSlot)));
    actClearAll_->setVisible(m.clearVisible);
  }
  actDeleteTask_->setVisible(m.deleteTaskVisible);
  actDeleteTask_->setText(Q(m.deleteTaskVisible ? m.deleteTaskText : std::string(kItemDeleteTask)));
  actDeleteAll_->setVisible(m.deleteAllVisible);
  // With edits pending, the error label asks to save or cancel first.
  if (session_->Pending()) {
    if (Control* e = FindById(session_->Form(), alarmform::kError)) e->caption = kMsgSaveOrCancel;
    view_->Sync();
  }
}

void AlarmTaskEditorWidget::SetNetHex(bool hex) {
  session_->SetNetHex(hex);
}

void AlarmTaskEditorWidget::RefreshTexts() {
  // Slot texts in the new base; the fields keep what they hold.
  session_->Editor().ShowTasks();
  Rebuild();
}

// ---- the window's holder ------------------------------------------------------------

AlarmEditors::AlarmEditors(QWidget* window)
    : window_(window), history_(std::make_unique<SignalAssociations>()) {
  // The dialog is parented to the window but deleted explicitly in the destructor.
  dialog_ = new AlarmSignalsDialog(*history_, window);
}

AlarmEditors::~AlarmEditors() {
  // The editors hold the dialog pointer, so they are released before the dialog is deleted.
  Release();
  delete dialog_;
}

AlarmTaskEditorWidget* AlarmEditors::Create(int group, QWidget* panel,
                                            const AlarmServices& services) {
  // Any group other than SMS goes to the alarm editor and is built as kGroupAvar32.
  AlarmTaskEditorWidget*& slot = group == kGroupSms ? sms_ : alarm_;
  if (slot) return slot;
  // Both editors share one context; it is set when the first of them is made.
  if (!alarm_ && !sms_) services_ = services;
  slot = new AlarmTaskEditorWidget(services_.ctx, group == kGroupSms ? kGroupSms : kGroupAvar32,
                                   services_, dialog_, panel);
  if (panel->layout()) panel->layout()->addWidget(slot);
  return slot;
}

void AlarmEditors::Release() {
  for (AlarmTaskEditorWidget** e : {&alarm_, &sms_}) {
    if (!*e) continue;
    // Pending edits are settled first, as the save button would.
    (*e)->Session().Settle();
    delete *e;
    *e = nullptr;
  }
}

bool AlarmEditors::SettleAll() {
  // The SMS editor is settled first and the loop stops at the first failure, leaving the alarm
  // editor unsettled.
  for (AlarmTaskEditorWidget* e : {sms_, alarm_})
    if (e && !e->Settle()) return false;
  return true;
}

void AlarmEditors::SetNetHex(bool hex) {
  for (AlarmTaskEditorWidget* e : {alarm_, sms_})
    if (e) e->SetNetHex(hex);
  // The sessions switch first, then the shared context's base; RefreshTexts then redraws the slot
  // texts in the new base.
  services_.ctx.netHex = hex;
  for (AlarmTaskEditorWidget* e : {alarm_, sms_})
    if (e) e->RefreshTexts();
}

bool AlarmEditors::WriteHistory(const std::string& configPath, std::string* error) const {
  // Nothing assigned and no earlier file: nothing is written and the call succeeds.
  if (history_->Entries().empty() && !FileExists(SignalAssociations::HistoryPath(configPath)))
    return true;
  return history_->Write(configPath, error);
}

void AlarmEditors::ReadHistory(const std::string& configPath) {
  SignalAssociations read;
  // A failed read leaves the history unchanged; an entry joins only when neither its number nor
  // its path is already present.
  if (!read.Read(configPath)) return;
  for (const auto& e : read.Entries())
    if (history_->FindNet(e.net) < 0 && history_->FindPath(e.path) < 0)
      history_->Assign(e.path, e.net);
}

}  // namespace ctl::editors
