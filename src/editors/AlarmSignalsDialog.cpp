/*
 * A modal dialog that lists the parameters of a chosen configuration file as a tick tree and
 * applies the ticked ones, with the delay, phone and text fields, through an AlarmSignalsRun.
 * PrepareRun must come before Start: it creates the run, rebuilds the field form and its view for
 * the kind, and empties the tree. Start then picks path or list mode and loads a file. Load fills
 * signals_ and rebuilds the tree, and ItemChanged writes user ticks back into signals_. Highlight
 * marks parameters already recorded for the entered network number, and Apply hands signals_ and
 * the fields to the run. The building_ flag keeps check changes made by code from being treated as
 * user edits.
 */
#include "editors/AlarmSignalsDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "editors/AlarmTaskEditor.h"
#include "platform/Text.h"
#include "shell/FormView.h"

namespace ctl::editors {

using shell::Q;
using shell::S;

namespace {

// kTaskRole holds the task index and kParamRole the parameter number, -1 on task rows; UserRole +
// 2 holds the parameter's index inside its task.
constexpr int kTaskRole = Qt::UserRole;
constexpr int kParamRole = Qt::UserRole + 1;
constexpr const char* kHintPath = "Укажите путь к файлу конфигурации Orvel";
constexpr const char* kHintList = "Выберите файл конфигурации из списка выше";

template <class W>
W* Named(W* w, const char* id, const QString& accessible) {
  w->setObjectName(QString::fromLatin1(id));
  w->setAccessibleName(accessible);
  return w;
}

// The network-number field is the form control tagged 10; null when the form has none.
Control* NetField(Control& root) { return FindByTag(root, 10); }

}  // namespace

AlarmSignalsDialog::AlarmSignalsDialog(SignalAssociations& associations, QWidget* parent)
    : QDialog(parent), associations_(associations) {
  setObjectName(QStringLiteral("TAAvar_Sign"));
  setAccessibleName(QString::fromUtf8(kItemFromFile));
  setModal(true);
  resize(860, 560);
  auto* lay = new QVBoxLayout(this);
  caption_ = Named(new QLabel(this), "LabelSignalsCaption", QStringLiteral("Отметьте номера"));
  QFont bold = caption_->font();
  bold.setBold(true);
  caption_->setFont(bold);
  lay->addWidget(caption_);

  auto* fileRow = new QHBoxLayout;
  toggle_ = Named(new QToolButton(this), "ButtonSignalsFileMode",
                  QStringLiteral("Выбор файла: путь или список"));
  toggle_->setCheckable(true);
  toggle_->setText(QStringLiteral("Путь…"));
  pathEdit_ = Named(new QLineEdit(this), "EditSignalsPath", QString::fromUtf8(kHintPath));
  browse_ = Named(new QPushButton(QStringLiteral("Обзор…"), this), "ButtonSignalsBrowse",
                  QStringLiteral("Обзор"));
  list_ = Named(new QComboBox(this), "ComboSignalsFiles",
                QStringLiteral("Файлы конфигурации Orvel"));
  list_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  list_->setMinimumContentsLength(40);
  fileRow->addWidget(toggle_);
  fileRow->addWidget(pathEdit_, 1);
  fileRow->addWidget(browse_);
  fileRow->addWidget(list_, 1);
  lay->addLayout(fileRow);
  hint_ = Named(new QLabel(this), "LabelSignalsFileHint", QStringLiteral("Подсказка"));
  hint_->setStyleSheet(QStringLiteral("color: #808080;"));
  lay->addWidget(hint_);

  auto* middle = new QHBoxLayout;
  tree_ = Named(new QTreeWidget(this), "TreeSignals", QStringLiteral("Параметры Orvel"));
  tree_->setHeaderHidden(true);
  tree_->setColumnCount(1);
  tree_->setUniformRowHeights(true);
  middle->addWidget(tree_, 3);
  auto* right = new QVBoxLayout;
  auto* fieldsHost = new QWidget(this);
  fieldsHost->setObjectName(QStringLiteral("HolderSignalsFields"));
  fieldsHost->setAccessibleName(QStringLiteral("Поля"));
  fieldsHost->setMinimumWidth(340);
  // The layout is parented to fieldsHost; PrepareRun later adds the form view into it.
  new QVBoxLayout(fieldsHost);
  fieldsHost->layout()->setContentsMargins(0, 0, 0, 0);
  right->addWidget(fieldsHost);
  right->addStretch();
  middle->addLayout(right, 2);
  lay->addLayout(middle, 1);

  auto* buttons = new QHBoxLayout;
  apply_ = Named(new QPushButton(QStringLiteral("Применить"), this), "ButtonSignalsApply",
                 QStringLiteral("Применить"));
  cancel_ = Named(new QPushButton(QStringLiteral("Отменить"), this), "ButtonSignalsCancel",
                  QStringLiteral("Отменить"));
  exit_ = Named(new QPushButton(QStringLiteral("Выход"), this), "ButtonSignalsExit",
                QStringLiteral("Выход"));
  buttons->addStretch();
  buttons->addWidget(apply_);
  buttons->addWidget(cancel_);
  buttons->addWidget(exit_);
  lay->addLayout(buttons);
  // Return in the path or number field must not press a button (the browse dialog above
  // all).
  for (QPushButton* b : {browse_, apply_, cancel_, exit_}) {
    b->setDefault(false);
    b->setAutoDefault(false);
  }

  // clicked carries the new checked state, so the button switches between path and list mode.
  connect(toggle_, &QToolButton::clicked, this, [this](bool on) { SetPathMode(on); });
  connect(browse_, &QPushButton::clicked, this, [this] {
    // Without an openFile service the browse button does nothing.
    if (!services_ || !services_->openFile) return;
    const QString p = services_->openFile();
    if (!p.isEmpty()) ChoosePath(p);
  });
  connect(pathEdit_, &QLineEdit::returnPressed, this, [this] {
    // Return loads only a non-empty trimmed path.
    if (!pathEdit_->text().trimmed().isEmpty()) ChoosePath(pathEdit_->text().trimmed());
  });
  // activated comes from user choices, and the refill in ShowModeWidgets blocks the list's
  // signals, so refilling loads nothing.
  connect(list_, &QComboBox::activated, this, [this](int i) { ChooseListEntry(i); });
  connect(tree_, &QTreeWidget::itemChanged, this, &AlarmSignalsDialog::ItemChanged);
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
    // The values of the record holding this parameter for the current number.
    if (!item->parent() || !run_) return;
    // Only parameter rows act, and nothing happens without a valid number in the field.
    bool ok = false;
    const int net = FieldNet(&ok);
    const int param = item->data(0, kParamRole).toInt();
    if (!ok) return;
    // Only the first slotCount slots count, bounded by the vector's size. The first slot matching
    // both the number and the parameter fills the delay, plus phone and text for SMS, and the
    // handler returns.
    for (const SignalRecord& r : run_->Records())
      for (int s = 0; s < r.slotCount && s < static_cast<int>(r.slots.size()); ++s)
        if (r.slots[static_cast<size_t>(s)].net == net &&
            r.slots[static_cast<size_t>(s)].param == param) {
          AlarmFields f = FieldsOf(*form_);
          f.delay = std::to_string(r.slots[static_cast<size_t>(s)].delay);
          if (run_->IsSms()) {
            f.phone = r.phone;
            f.text = r.text;
          }
          SetFields(*form_, f);
          view_->Sync();
          return;
        }
  });
  connect(apply_, &QPushButton::clicked, this, [this] { Apply(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { CancelTicks(); });
  connect(exit_, &QPushButton::clicked, this, [this] { Exit(); });
}

AlarmSignalsDialog::~AlarmSignalsDialog() {
  // Only view_ is deleted here, as the one member held by raw pointer.
  delete view_;
}

void AlarmSignalsDialog::PrepareRun(AlarmServices& services, int kindGroup, const QString& caption,
                                    const AlarmFields& defaults) {
  services_ = &services;
  // Any group other than SMS falls back to kGroupAvar32.
  kind_ = kindGroup == kGroupSms ? kGroupSms : kGroupAvar32;
  run_ = std::make_unique<AlarmSignalsRun>(services.ctx, kind_, associations_);
  run_->LoadWorkingList();
  setWindowTitle(caption);
  caption_->setText(Q(run_->Caption()));
  caption_->setAccessibleName(caption_->text());
  // The field panel for the run's kind: the SMS frame only for SMS.
  QWidget* host = findChild<QWidget*>(QStringLiteral("HolderSignalsFields"));
  // The previous view and its widget are deleted before a new form is built, so repeated runs do
  // not stack field panels.
  if (view_) {
    delete view_->Widget();
    delete view_;
    view_ = nullptr;
  }
  form_ = BuildForm(AlarmSignalsForm());
  if (Control* frame = FindById(*form_, alarmform::kDialogSmsFrame))
    frame->visible = run_->IsSms();
  AlarmFields f = defaults;
  // Phone and text defaults are cleared for kinds other than SMS.
  if (!run_->IsSms()) f.phone = f.text = {};
  SetFields(*form_, f);
  // The number field allows 2 characters in hex, 3 in decimal.
  if (Control* net = NetField(*form_)) net->maxLength = services.ctx.netHex ? 2 : 3;
  view_ = new shell::FormView(form_.get(), host);
  host->layout()->addWidget(view_->Widget());
  // The message runs to several lines (the green note, a file's findings): room for them.
  view_->Widget()->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  if (QWidget* m = view_->WidgetById(alarmform::kDialogMessage))
    m->setMinimumHeight(m->fontMetrics().lineSpacing() * 6);
  // Leaving the network field checks for a number conflict and redoes the highlighting.
  view_->onExit = [this](Control& c) {
    if (c.tag == 10) NetLeft();
  };
  view_->onEdited = [this](Control&) {};
  // No task or slot has been applied yet in this run.
  lastTask_ = -1;
  lastSlot_ = -1;
  signals_ = {};
  tree_->clear();
}

void AlarmSignalsDialog::Start() {
  // showing_ marks the start-up load: it keeps SetPathMode from opening a file dialog and keeps
  // Load from clearing the message.
  showing_ = true;
  SetMessage({}, false);
  // With no saved associations only path mode is possible; otherwise the first list entry is
  // loaded.
  pathMode_ = associations_.Entries().empty();
  if (pathMode_) {
    const QString p = pathEdit_->text().trimmed();
    path_ = p;
    entry_ = -1;
    if (!p.isEmpty()) Load(p, -1);
  } else {
    ChooseListEntry(0);
  }
  ShowModeWidgets();
  Highlight();
  // Apply starts disabled, even if Load enabled it, until the user ticks something.
  apply_->setEnabled(false);
  showing_ = false;
}

QString AlarmSignalsDialog::Message() const {
  const Control* c = form_ ? FindById(*form_, alarmform::kDialogMessage) : nullptr;
  return c ? Q(c->caption) : QString();
}

void AlarmSignalsDialog::SetMessage(const QString& text, bool green) {
  if (!form_) return;
  if (Control* c = FindById(*form_, alarmform::kDialogMessage)) {
    c->caption = S(text);
    // hint mirrors the text only for success messages, like the tooltip below.
    c->hint = green ? S(text) : std::string();
  }
  if (view_) {
    if (QWidget* w = view_->WidgetById(alarmform::kDialogMessage)) {
      // Green for success, red otherwise.
      w->setStyleSheet(green ? QStringLiteral("color: #008000;") : QStringLiteral("color: #c00000;"));
      w->setToolTip(green ? text : QString());
    }
    view_->Sync();
  }
}

void AlarmSignalsDialog::ShowModeWidgets() {
  // Blocked so that setting the check state does not call SetPathMode again.
  const QSignalBlocker b(toggle_);
  toggle_->setChecked(pathMode_);
  pathEdit_->setVisible(pathMode_);
  browse_->setVisible(pathMode_);
  list_->setVisible(!pathMode_);
  const QString hint = QString::fromUtf8(pathMode_ ? kHintPath : kHintList);
  hint_->setText(hint);
  toggle_->setToolTip(hint);
  const QSignalBlocker lb(list_);
  // Refilled from the associations each time, so entries added by Apply appear. Signals are
  // blocked so the refill loads nothing.
  list_->clear();
  for (const auto& e : associations_.Entries()) list_->addItem(Q(e.path));
  if (!pathMode_ && entry_ >= 0) list_->setCurrentIndex(entry_);
}

void AlarmSignalsDialog::SetPathMode(bool pathMode) {
  // List mode needs at least one entry; otherwise path mode is forced.
  if (!pathMode && associations_.Entries().empty()) pathMode = true;
  pathMode_ = pathMode;
  ShowModeWidgets();
  // Switching to path mode asks for a file at once, except during Start.
  if (pathMode && !showing_ && services_ && services_->openFile) {
    const QString p = services_->openFile();
    if (!p.isEmpty()) ChoosePath(p);
  } else if (!pathMode) {
    // Returning to list mode loads the current entry, or the first when none is current.
    ChooseListEntry(std::max(0, list_->currentIndex()));
  }
}

void AlarmSignalsDialog::ChoosePath(const QString& path) {
  // A path already in the associations is handled as that list entry, so its stored number is
  // used.
  const int index = associations_.FindPath(S(path));
  if (index >= 0) {
    ChooseListEntry(index);
    return;
  }
  pathMode_ = true;
  pathEdit_->setText(path);
  // A new file starts with an empty number field.
  if (Control* net = NetField(*form_)) net->text.clear();
  ShowModeWidgets();
  Load(path, -1);
}

void AlarmSignalsDialog::ChooseListEntry(int index) {
  // An index outside the associations is ignored.
  if (index < 0 || index >= static_cast<int>(associations_.Entries().size())) return;
  pathMode_ = false;
  entry_ = index;
  ShowModeWidgets();
  Load(Q(associations_.Entries()[static_cast<size_t>(index)].path), index);
}

int AlarmSignalsDialog::FieldNet(bool* ok) const {
  int net = 0;
  const Control* c = form_ ? FindByTag(*form_, 10) : nullptr;
  // Without services the number is read as hex.
  const bool hex = services_ ? services_->ctx.netHex : true;
  *ok = c && !Trim(c->text).empty() && CheckNetNumber(kCapDialogNet, c->text, hex, &net).empty();
  return net;
}

void AlarmSignalsDialog::Load(const QString& path, int entry) {
  path_ = path;
  entry_ = entry;
  const bool hex = services_ ? services_->ctx.netHex : true;
  if (Control* net = NetField(*form_)) {
    // For a list entry the stored number is shown and locked. For a free path a valid typed number
    // is rewritten in normal form, two hex digits or plain decimal, and stays editable.
    if (entry >= 0) {
      const int n = associations_.Entries()[static_cast<size_t>(entry)].net;
      net->text = hex ? IntToHex(n, 2) : std::to_string(n);
    } else {
      int n = 0;
      if (!Trim(net->text).empty() && CheckNetNumber(kCapDialogNet, net->text, hex, &n).empty())
        net->text = hex ? IntToHex(n, 2) : std::to_string(n);
    }
    net->readOnly = entry >= 0;
  }
  if (QWidget* w = view_ ? view_->WidgetOf(NetField(*form_)) : nullptr)
    w->setStyleSheet(entry >= 0 ? QStringLiteral("color: #a0a0a0;") : QString());
  // The wait cursor covers the file load and the tree rebuild.
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  tree_->clear();
  if (services_ && services_->algorithms)
    signals_ = LoadDeviceSignals(S(path), kind_, *services_->algorithms, services_->taskDir,
                                 services_->modDir, services_->algDir);
  else
    signals_ = {};
  BuildTree();
  QGuiApplication::restoreOverrideCursor();
  if (!signals_.loaded) {
    // Not a configuration the library knows: an empty tree, and what the loader found.
    QString text;
    for (const std::string& m : signals_.messages) text += (text.isEmpty() ? "" : "\n") + Q(m);
    SetMessage(text, false);
  } else if (!showing_) {
    SetMessage({}, false);
  }
  Highlight();
  // For a free path the focus goes to the number field, since no stored number exists.
  if (entry < 0 && view_) {
    form_->focusRequest = "EditSignalsNet";
    ++form_->focusRequests;
  }
  if (view_) view_->Sync();
  UpdateApply();
}

void AlarmSignalsDialog::BuildTree() {
  // building_ keeps ItemChanged from acting on the check states set while the tree is filled.
  building_ = true;
  tree_->setUpdatesEnabled(false);
  tree_->clear();
  QList<QTreeWidgetItem*> tops;
  tops.reserve(static_cast<qsizetype>(signals_.tasks.size()));
  for (size_t t = 0; t < signals_.tasks.size(); ++t) {
    const SignalTask& task = signals_.tasks[t];
    auto* top = new QTreeWidgetItem(QStringList(Q(task.text)));
    top->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable |
                  Qt::ItemIsAutoTristate);
    top->setCheckState(0, Qt::Unchecked);
    top->setData(0, kTaskRole, static_cast<int>(t));
    top->setData(0, kParamRole, -1);
    QList<QTreeWidgetItem*> children;
    children.reserve(static_cast<qsizetype>(task.params.size()));
    for (size_t p = 0; p < task.params.size(); ++p) {
      auto* item = new QTreeWidgetItem(QStringList(Q(task.params[p].text)));
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
      // Children start with the checked flags the loader set.
      item->setCheckState(0, task.params[p].checked ? Qt::Checked : Qt::Unchecked);
      item->setData(0, kTaskRole, static_cast<int>(t));
      item->setData(0, kParamRole, static_cast<int>(task.params[p].number));
      // ItemChanged uses this index within the task to find the matching SignalParam.
      item->setData(0, Qt::UserRole + 2, static_cast<int>(p));
      children.push_back(item);
    }
    top->addChildren(children);
    tops.push_back(top);
  }
  tree_->addTopLevelItems(tops);
  tree_->setUpdatesEnabled(true);
  building_ = false;
}

void AlarmSignalsDialog::ItemChanged(QTreeWidgetItem* item, int) {
  // Changes made while building are ignored. A task-row change only updates Apply. A parameter row
  // writes its state into signals_, and its auto-tristate parent then reports its own change,
  // which updates Apply.
  if (building_ || !item->parent()) {
    if (!building_) UpdateApply();
    return;
  }
  const int t = item->data(0, kTaskRole).toInt();
  const int p = item->data(0, Qt::UserRole + 2).toInt();
  // Indices are checked against signals_ before writing.
  if (t >= 0 && t < static_cast<int>(signals_.tasks.size()) && p >= 0 &&
      p < static_cast<int>(signals_.tasks[static_cast<size_t>(t)].params.size()))
    signals_.tasks[static_cast<size_t>(t)].params[static_cast<size_t>(p)].checked =
        item->checkState(0) == Qt::Checked;
}

void AlarmSignalsDialog::UpdateApply() {
  bool any = false;
  // Apply is enabled when any task row is checked or partly checked.
  for (int i = 0; !any && i < tree_->topLevelItemCount(); ++i)
    any = tree_->topLevelItem(i)->checkState(0) != Qt::Unchecked;
  apply_->setEnabled(any);
}

void AlarmSignalsDialog::TickAll(bool on) {
  tree_->setUpdatesEnabled(false);
  // Setting task rows carries down to their children through auto-tristate, and each child change
  // reaches ItemChanged.
  for (int i = 0; i < tree_->topLevelItemCount(); ++i)
    tree_->topLevelItem(i)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
  tree_->setUpdatesEnabled(true);
  UpdateApply();
}

void AlarmSignalsDialog::CancelTicks() {
  TickAll(false);
  apply_->setEnabled(false);
}

void AlarmSignalsDialog::Highlight() {
  if (!run_) return;
  bool ok = false;
  const int net = FieldNet(&ok);
  // Without a valid number every highlight is cleared.
  if (ok)
    run_->Highlight(signals_, net);
  else
    for (SignalTask& t : signals_.tasks)
      for (SignalParam& p : t.params) p.highlighted = false;
  const QBrush blue(QColor(0, 0, 255));
  const QBrush normal = tree_->palette().text();
  bool first = true;
  // building_ keeps the colour changes below from counting as edits.
  building_ = true;
  tree_->setUpdatesEnabled(false);
  for (int i = 0; i < tree_->topLevelItemCount() && i < static_cast<int>(signals_.tasks.size());
       ++i) {
    QTreeWidgetItem* top = tree_->topLevelItem(i);
    const SignalTask& task = signals_.tasks[static_cast<size_t>(i)];
    bool any = false;
    for (int k = 0; k < top->childCount() && k < static_cast<int>(task.params.size()); ++k) {
      const SignalParam& p = task.params[static_cast<size_t>(k)];
      top->child(k)->setForeground(0, p.highlighted ? blue : normal);
      // Only the first highlighted parameter in tree order copies its record's values into the
      // fields.
      if (p.highlighted && first && ok) {
        // The first known signal shows the values of its record.
        first = false;
        for (const SignalRecord& r : run_->Records())
          for (int s = 0; s < r.slotCount && s < static_cast<int>(r.slots.size()); ++s)
            if (r.slots[static_cast<size_t>(s)].net == net &&
                r.slots[static_cast<size_t>(s)].param == p.number) {
              AlarmFields f = FieldsOf(*form_);
              f.delay = std::to_string(r.slots[static_cast<size_t>(s)].delay);
              if (run_->IsSms()) {
                f.phone = r.phone;
                f.text = r.text;
              }
              SetFields(*form_, f);
              // Setting s to slotCount ends the slot loop of this record.
              s = r.slotCount;
            }
      }
      any = any || p.highlighted;
    }
    // Tasks holding a highlighted parameter are expanded.
    if (any) top->setExpanded(true);
  }
  tree_->setUpdatesEnabled(true);
  building_ = false;
  if (view_) view_->Sync();
}

void AlarmSignalsDialog::NetLeft() {
  if (!run_) return;
  bool ok = false;
  const int net = FieldNet(&ok);
  if (ok) {
    // Identifies the file: the stored association path for a list entry, else the path shown.
    const std::string mine =
        entry_ >= 0 ? associations_.Entries()[static_cast<size_t>(entry_)].path : S(path_);
    // A non-empty text describes a conflict. It is shown and focus returns to the number field,
    // while highlighting still runs.
    const std::string conflict = run_->NetConflict(net, mine);
    if (!conflict.empty()) {
      services_->ctx.host->Ask(conflict, QuestionKind::Warning, {Answer::Ok});
      form_->focusRequest = "EditSignalsNet";
      ++form_->focusRequests;
    }
  }
  Highlight();
}

bool AlarmSignalsDialog::Apply() {
  if (!run_ || !services_) return false;
  SetMessage({}, false);
  const AlarmFields fields = FieldsOf(*form_);
  const std::string mine =
      entry_ >= 0 ? associations_.Entries()[static_cast<size_t>(entry_)].path : S(path_);
  // The task count before applying tells, on failure, whether the run still altered the
  // configuration.
  const int tasksBefore = services_->ctx.config ? services_->ctx.config->TaskCount() : 0;
  const ApplyOutcome out = run_->Apply(signals_, mine, fields);
  const bool changed =
      services_->ctx.config && (out.ok ? out.added + out.changed > 0
                                       : services_->ctx.config->TaskCount() != tasksBefore);
  if (changed && services_->modified) services_->modified();
  // The last task and slot keep their earlier values when this apply reports none.
  lastTask_ = out.lastTask >= 0 ? out.lastTask : lastTask_;
  lastSlot_ = out.lastTask >= 0 ? out.lastSlot : lastSlot_;
  // Failure without a message unlocks the number field for editing. With a message it is shown in
  // red, and focus moves to the number field when the message starts with "Сетевой номер ".
  if (!out.ok) {
    if (out.message.empty()) {
      // "No" to the number: the number may be changed here.
      if (Control* net = NetField(*form_)) net->readOnly = false;
      if (QWidget* w = view_->WidgetOf(NetField(*form_))) w->setStyleSheet(QString());
      form_->focusRequest = "EditSignalsNet";
      ++form_->focusRequests;
      view_->Sync();
    } else {
      SetMessage(Q(out.message), false);
      if (Control* n = NetField(*form_); n && out.message.rfind("Сетевой номер ", 0) == 0) {
        form_->focusRequest = n->id;
        ++form_->focusRequests;
        view_->Sync();
      }
    }
    return false;
  }
  // Each note from the run is shown as a warning.
  for (const std::string& note : out.notes)
    services_->ctx.host->Ask(note, QuestionKind::Warning, {Answer::Ok});
  building_ = true;
  // Cleared under building_, so ItemChanged touches neither signals_ nor Apply.
  for (int i = 0; i < tree_->topLevelItemCount(); ++i)
    tree_->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
  building_ = false;
  // A path just applied may now be among the associations, which switches the dialog to list mode
  // and locks the number.
  entry_ = associations_.FindPath(mine);
  pathMode_ = entry_ < 0;
  ShowModeWidgets();
  if (Control* net = NetField(*form_)) net->readOnly = entry_ >= 0;
  SetMessage(Q(out.message), true);
  Highlight();
  apply_->setEnabled(false);
  return true;
}

void AlarmSignalsDialog::Exit() {
  // With ticks pending, Exit applies first and keeps the dialog open if that fails.
  if (apply_->isEnabled() && !Apply()) return;
  // The run is dropped before the dialog closes, here and in closeEvent.
  run_.reset();
  accept();
}

void AlarmSignalsDialog::closeEvent(QCloseEvent* event) {
  run_.reset();
  QDialog::closeEvent(event);
}

}  // namespace ctl::editors
