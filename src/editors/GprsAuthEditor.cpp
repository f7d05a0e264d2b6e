/*
 * Builds the GPRS authorization editor as a thin view over AuthEditorModel. The page has two
 * halves of equal width. The left half holds the recipient tree and the limit line. The right half
 * holds the mode line, a FormView over the model's fields, the Add/Save/Cancel buttons and the
 * notes. Every user action is forwarded to the model and then followed by Refresh, which rebuilds
 * the tree and the button states from the model. Because of this, the model is the only state the
 * view trusts. The refreshing_ flag stops tree signals raised during a rebuild from feeding back
 * into the model.
 */
#include "editors/GprsAuthEditor.h"

#include <QAction>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "shell/FormView.h"

namespace ctl::editors {

using shell::Q;

namespace {

// Sets the object name and the accessible name, then returns the same pointer, so a widget can be
// created and named in one expression.
template <typename W>
W* Named(W* w, const char* name, const QString& accessible) {
  w->setObjectName(QString::fromLatin1(name));
  w->setAccessibleName(accessible);
  return w;
}

// Both the task node and its port child store the task number under kNumberRole. Only the port
// child also stores the port under kPortRole.
constexpr int kNumberRole = Qt::UserRole;
constexpr int kPortRole = Qt::UserRole + 1;

}  // namespace

TAAutoriz::TAAutoriz(const EditContext& ctx, Host& host, int maxTasks, const std::string& notes,
                     QWidget* parent)
    : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("TAAutoriz"));
  setAccessibleName(QStringLiteral("Авторизация в режиме GPRS"));
  // The model must exist before the FormView and the notes label, because both read from it
  // (Fields() and Notes()).
  model_ = std::make_unique<AuthEditorModel>(ctx_, host, maxTasks, notes);

  auto* top = new QHBoxLayout(this);
  top->setContentsMargins(0, 0, 0, 0);

  // The recipient list with its heading, and the field side. Both sides ignore their own
  // size wishes and share the width equally: the field panel starts at half the page, and
  // the captions, fields, separator and buttons inside it never sit further left.
  listSide_ = Named(new QWidget(this), "PanelAuthList", Q(kAuthHeading));
  fieldSide_ = Named(new QWidget(this), "PanelAuthFieldSide", QStringLiteral("Поля задачи"));
  auto* left = new QVBoxLayout(listSide_);
  left->setContentsMargins(0, 0, 0, 0);
  auto* right = new QVBoxLayout(fieldSide_);
  right->setContentsMargins(0, 0, 0, 0);
  heading_ = Named(new QLabel(Q(kAuthHeading), this), "LabelAuthHeading", Q(kAuthHeading));
  heading_->setWordWrap(true);
  QFont bold = heading_->font();
  bold.setBold(true);
  heading_->setFont(bold);
  left->addWidget(heading_);
  tree_ = Named(new QTreeWidget(this), "TreeAuthRecipients", Q(kAuthHeading));
  tree_->setHeaderHidden(true);
  tree_->setColumnCount(1);
  // CustomContextMenu makes the tree emit customContextMenuRequested instead of showing a default
  // menu. The lambda connected below fills menu_ and pops it up.
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  tree_->setMinimumWidth(260);
  left->addWidget(tree_, 1);
  limit_ = Named(new QLabel(this), "LabelAuthLimit", QStringLiteral("Ограничение количества"));
  limit_->setStyleSheet(QStringLiteral("color: #800000;"));
  limit_->setWordWrap(true);
  left->addWidget(limit_);

  // The fields, the mode line, the buttons and the notes.
  mode_ = Named(new QLabel(this), "LabelAuthMode", QStringLiteral("Режим"));
  mode_->setFont(bold);
  right->addWidget(mode_);
  view_ = new shell::FormView(&model_->Fields(), this);
  right->addWidget(view_->Widget());
  // Captions and fields keep their natural widths; the room left over stays on the right.
  if (auto* grid = qobject_cast<QGridLayout*>(view_->Widget()->layout())) {
    grid->setColumnStretch(1, 0);
    grid->setColumnStretch(3, 1);
  }
  // WidgetById may return null, so an id with no widget is simply skipped.
  for (const char* id : {"IpEditAuth", "SpinEditAuthPort", "EditAuthPeriod"})
    if (QWidget* f = view_->WidgetById(id)) f->setMinimumWidth(140);
  auto* separator = Named(new QFrame(this), "BevelAuth", QStringLiteral("Разделитель"));
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  right->addWidget(separator);
  auto* buttons = new QHBoxLayout;
  add_ = Named(new QPushButton(QStringLiteral("Добавить"), this), "ButtonAuthAdd",
               QStringLiteral("Добавить"));
  save_ = Named(new QPushButton(QStringLiteral("Сохранить"), this), "ButtonAuthSave",
                QStringLiteral("Сохранить"));
  cancel_ = Named(new QPushButton(QStringLiteral("Отменить"), this), "ButtonAuthCancel",
                  QStringLiteral("Отменить"));
  buttons->addWidget(add_);
  buttons->addWidget(save_);
  buttons->addWidget(cancel_);
  buttons->addStretch();
  right->addLayout(buttons);
  notesArea_ = Named(new QWidget(this), "PanelAuthNotes", QStringLiteral("Примечание:"));
  auto* nl = new QVBoxLayout(notesArea_);
  nl->setContentsMargins(0, 8, 0, 0);
  notesMark_ = Named(new QLabel(QStringLiteral("Примечание:"), notesArea_), "LabelAuthNotesMark",
                     QStringLiteral("Примечание:"));
  // The notes text is set only here. Refresh only shows or hides notesArea_ depending on whether
  // the model's notes are empty.
  notes_ = Named(new QLabel(Q(model_->Notes()), notesArea_), "LabelAuthNotes",
                 QStringLiteral("Примечание"));
  notes_->setWordWrap(true);
  nl->addWidget(notesMark_);
  nl->addWidget(notes_);
  right->addWidget(notesArea_);
  right->addStretch(1);
  // With an Ignored horizontal policy and stretch 1 on both sides, the layout splits the width
  // evenly whatever each side's size hint says.
  for (QWidget* side : {listSide_, fieldSide_}) {
    side->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    top->addWidget(side, 1);
  }

  menu_ = new QMenu(this);
  menu_->setObjectName(QStringLiteral("MenuAuth"));

  // Whether a key is accepted is decided by the model, keyed by the control's tag.
  view_->keyFilter = [this](Control& c, char32_t key) { return model_->FilterKey(c.tag, key); };
  // The model records the edit first, the view is redrawn second, and the outside callback fires
  // last, so the window already sees the refreshed state.
  view_->onEdited = [this](Control&) {
    model_->Edited();
    Refresh();
    if (onFieldEdited) onFieldEdited();
  };
  connect(add_, &QPushButton::clicked, this, &TAAutoriz::AddClicked);
  connect(save_, &QPushButton::clicked, this, &TAAutoriz::SaveClicked);
  connect(cancel_, &QPushButton::clicked, this, &TAAutoriz::CancelClicked);
  connect(tree_, &QTreeWidget::currentItemChanged, this, &TAAutoriz::CurrentChanged);
  // Over empty space itemAt returns null, so the menu is built without a per-item delete. The
  // point is in viewport coordinates and is mapped to global coordinates for popup.
  connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    PrepareMenu(tree_->itemAt(at));
    menu_->popup(tree_->viewport()->mapToGlobal(at));
  });

  // Show loads the model before the first Refresh. The minimum widths below are measured
  // afterwards, so the size hints reflect the filled tree and fields.
  model_->Show();
  Refresh();
  // Equal halves: each side as wide as the wider of the two needs.
  const int half =
      std::max(listSide_->minimumSizeHint().width(), fieldSide_->minimumSizeHint().width());
  listSide_->setMinimumWidth(half);
  fieldSide_->setMinimumWidth(half);
}

TAAutoriz::~TAAutoriz() = default;

void TAAutoriz::Refresh() {
  // Both clear() and setCurrentItem emit currentItemChanged. CurrentChanged ignores these while
  // the flag is set; without it, every rebuild would call Select and Refresh again recursively.
  refreshing_ = true;
  tree_->clear();
  QTreeWidgetItem* current = nullptr;
  for (const AuthItem& a : model_->Items()) {
    // Each task becomes a top-level node with exactly one port child, and both carry the task
    // number.
    auto* node = new QTreeWidgetItem(tree_, QStringList(Q(model_->NodeText(a))));
    node->setData(0, kNumberRole, a.number);
    auto* port = new QTreeWidgetItem(node, QStringList(Q(model_->PortNodeText(a))));
    port->setData(0, kNumberRole, a.number);
    port->setData(0, kPortRole, a.port);
    node->setExpanded(true);
    // In adding mode no node is made current, so the tree ends with no selection.
    if (!model_->Adding() && a.number == model_->Selected()) current = node;
  }
  tree_->setCurrentItem(current);
  if (!current) tree_->clearSelection();
  mode_->setText(Q(model_->ModeLine()));
  limit_->setText(Q(model_->LimitLine()));
  limit_->setVisible(!model_->LimitLine().empty());
  notesArea_->setVisible(!model_->Notes().empty());
  add_->setEnabled(model_->AddEnabled());
  save_->setEnabled(model_->SaveEnabled());
  cancel_->setEnabled(model_->CancelEnabled());
  // Sync pushes the model's current field values into the form widgets.
  view_->Sync();
  refreshing_ = false;
}

void TAAutoriz::Reshow() {
  hide();
  // Show reloads from the configuration and discards unsaved edits. The widget stays hidden while
  // it is rebuilt.
  model_->Show();
  Refresh();
  show();
}

void TAAutoriz::CurrentChanged(QTreeWidgetItem* current, QTreeWidgetItem*) {
  if (refreshing_ || !current) return;
  // A port node stands for its task.
  const int32_t number = current->data(0, kNumberRole).toInt();
  model_->Select(number);
  Refresh();
}

void TAAutoriz::AddClicked() {
  model_->StartAdding();
  Refresh();
}

void TAAutoriz::SaveClicked() {
  model_->Save(false);
  Refresh();
}

void TAAutoriz::CancelClicked() {
  model_->Cancel();
  Refresh();
}

// The model's result is returned only after the view has been redrawn to show the saved state.
int TAAutoriz::SavePending() {
  const int r = model_->SavePending();
  Refresh();
  return r;
}

void TAAutoriz::SetPortHex(bool hex) {
  model_->SetPortHex(hex);
  Refresh();
}

void TAAutoriz::SetNetHex(bool hex) {
  model_->SetNetHex(hex);
  Refresh();
}

void TAAutoriz::PrepareMenu(QTreeWidgetItem* over) {
  menu_->clear();
  // menuTask_ is -1 when the menu was opened over empty space.
  menuTask_ = over ? over->data(0, kNumberRole).toInt() : -1;
  QAction* add = menu_->addAction(Q(GprsAuthEditor::AddItem()));
  add->setObjectName(QStringLiteral("MenuAuthAdd"));
  // The add action is always listed, but it is enabled only when the model's list allows adding.
  add->setEnabled(model_->List().AddingAllowed());
  connect(add, &QAction::triggered, this, &TAAutoriz::AddClicked);
  if (over) {
    QAction* del = menu_->addAction(Q(model_->List().DeleteItem(menuTask_)));
    del->setObjectName(QStringLiteral("MenuAuthDelete"));
    // The number is captured by value, so the delete acts on the item that was under the mouse
    // when this menu was built.
    const int32_t number = menuTask_;
    connect(del, &QAction::triggered, this, [this, number] {
      model_->Delete(number);
      Refresh();
    });
  }
  // Delete-all is offered only while there is at least one item.
  if (!model_->Items().empty()) {
    QAction* all = menu_->addAction(Q(GprsAuthEditor::DeleteAllItem()));
    all->setObjectName(QStringLiteral("MenuAuthDeleteAll"));
    connect(all, &QAction::triggered, this, [this] {
      model_->DeleteAll();
      Refresh();
    });
  }
}

}  // namespace ctl::editors
