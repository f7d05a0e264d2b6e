// TAAutoriz: the GPRS authorization editor embedded borderless in the page "Авторизация в
// режиме GPRS". A view of AuthEditorModel: the recipient tree, its pop-up menu, the field
// panel (a FormView of the declared fields) and the buttons. The logic is the model's.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "ops/GprsForms.h"

class QLabel;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace ctl::shell {
class FormView;
}

namespace ctl::editors {

class TAAutoriz : public QWidget {
  Q_OBJECT
 public:
  // ctx is copied; the editor keeps its own (display options change with the window's).
  TAAutoriz(const EditContext& ctx, Host& host, int maxTasks, const std::string& notes,
            QWidget* parent = nullptr);
  ~TAAutoriz() override;

  AuthEditorModel& Model() { return *model_; }
  const EditContext& Context() const { return ctx_; }
  QTreeWidget* Tree() const { return tree_; }
  QMenu* Menu() const { return menu_; }
  shell::FormView* Fields() const { return view_; }
  QWidget* FieldSide() const { return fieldSide_; }

  // The window's check and save of pending edits.
  int CheckPending(const std::string& title) { return model_->CheckPending(title); }
  int SavePending();
  // The window's display options.
  void SetPortHex(bool hex);
  void SetNetHex(bool hex);

  // Buttons and menu, as the user would use them (tests call them too).
  void AddClicked();
  void SaveClicked();
  void CancelClicked();
  // Fills the pop-up menu for the item under the mouse (nullptr: empty space).
  void PrepareMenu(QTreeWidgetItem* over);

  // Shows the model's state: the tree, the fields, the buttons and the lines.
  void Refresh();
  // Hidden and shown again: the list is reloaded from the configuration (adding mode, or
  // the first recipient selected); unsaved edits are dropped, the caller settles them first.
  void Reshow();

  // A field was edited by the user (the window marks the configuration edited).
  std::function<void()> onFieldEdited;

 private:
  void CurrentChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);

  EditContext ctx_;
  std::unique_ptr<AuthEditorModel> model_;
  QTreeWidget* tree_ = nullptr;
  QMenu* menu_ = nullptr;
  QLabel* heading_ = nullptr;
  QLabel* limit_ = nullptr;
  QLabel* mode_ = nullptr;
  QLabel* notesMark_ = nullptr;
  QLabel* notes_ = nullptr;
  QWidget* notesArea_ = nullptr;
  QWidget* listSide_ = nullptr;
  QWidget* fieldSide_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* cancel_ = nullptr;
  shell::FormView* view_ = nullptr;
  bool refreshing_ = false;
  int32_t menuTask_ = -1;
};

}  // namespace ctl::editors
