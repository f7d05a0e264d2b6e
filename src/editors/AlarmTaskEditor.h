// The alarm task editor and the SMS task editor of the alarm page (TAdd_tsk), and the
// holder the main window keeps for both with the alarm signals dialog. The tree on the left
// shows the tasks, the field panel on the right is a FormView over the declared fields;
// the mode, the selection, the checks and the changes are AlarmEditSession's.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "ops/TaskGroupEdit.h"

class QLabel;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace ctl {
class AlarmEditSession;
class SignalAssociations;
class TSpisAlg;
struct Control;
}  // namespace ctl

namespace ctl::shell {
class FormView;
}

namespace ctl::editors {

class AlarmSignalsDialog;

// What the window hands to its alarm editors.
struct AlarmServices {
  EditContext ctx;  // configuration, vocabulary, host, memory fill, change notification
  TSpisAlg* algorithms = nullptr;
  std::string taskDir, modDir, algDir;  // the device library's folders
  // The window's open dialog for Orvel configurations; empty when cancelled.
  std::function<QString()> openFile;
  // The notes text of a task group from the reference file ("" hides the notes).
  std::function<std::string(int group)> notes;
  // The configuration was changed by an editor.
  std::function<void()> modified;
};

class AlarmTaskEditorWidget : public QWidget {
  Q_OBJECT
 public:
  AlarmTaskEditorWidget(EditContext& ctx, int group, AlarmServices& services,
                        AlarmSignalsDialog* dialog, QWidget* parent);
  ~AlarmTaskEditorWidget() override;

  AlarmEditSession& Session() { return *session_; }
  QTreeWidget* Tree() const { return tree_; }
  shell::FormView* Fields() const { return view_; }
  QMenu* Menu() const { return menu_; }

  // Rebuilds the tree from the session (after every change).
  void Rebuild();
  // Settles pending edits (true: the command may go on).
  bool Settle();
  // The menu actions.
  void AddFromFile();
  void AddByHand(int subKind);
  void ClearSlots(bool all);
  void DeleteTask();
  void DeleteAllTasks();
  // Prepares the menu's items for the selection (what opening the menu does).
  void PrepareMenu();
  void SetNetHex(bool hex);
  void RefreshTexts();

  // Runs the signals dialog; none: modally. Tests drive the dialog here.
  std::function<void(AlarmSignalsDialog&)> runDialog;

 private:
  void CurrentChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
  void Clicked(Control& c);

  EditContext& ctx_;
  AlarmServices& services_;
  AlarmSignalsDialog* dialog_;
  std::unique_ptr<AlarmEditSession> session_;
  QTreeWidget* tree_ = nullptr;
  shell::FormView* view_ = nullptr;
  QMenu* menu_ = nullptr;
  QAction* actFromFile_ = nullptr;
  QAction* actAddCollection_ = nullptr;
  QAction* actAddSingle_ = nullptr;
  QAction* actAddSms_ = nullptr;
  QAction* actClearSlot_ = nullptr;
  QAction* actClearAll_ = nullptr;
  QAction* actDeleteTask_ = nullptr;
  QAction* actDeleteAll_ = nullptr;
  bool rebuilding_ = false;
};

// The window's holder of its two task editors, the signals dialog (made once, reused) and
// the network-number associations (kept while the program runs).
class AlarmEditors {
 public:
  explicit AlarmEditors(QWidget* window);
  ~AlarmEditors();

  // CreateGroupEditor for groups 12 and 14: the editor is built in the panel once.
  AlarmTaskEditorWidget* Create(int group, QWidget* panel, const AlarmServices& services);
  // Destroys both editors (pending edits settled first).
  void Release();
  AlarmTaskEditorWidget* Editor(int group) const { return group == kGroupSms ? sms_ : alarm_; }
  AlarmSignalsDialog* Dialog() const { return dialog_; }
  SignalAssociations& History() { return *history_; }
  // Settles both editors' pending edits before a command; false stops it.
  bool SettleAll();
  void SetNetHex(bool hex);
  // Writes the history file beside a saved configuration (none when nothing was assigned
  // and there is no earlier file); false with *error.
  bool WriteHistory(const std::string& configPath, std::string* error) const;
  // Reads the history file of an opened configuration: its numbers join those assigned
  // since the program started (a number already assigned keeps its file).
  void ReadHistory(const std::string& configPath);

 private:
  QWidget* window_;
  AlarmServices services_;
  std::unique_ptr<SignalAssociations> history_;
  AlarmSignalsDialog* dialog_ = nullptr;
  AlarmTaskEditorWidget* alarm_ = nullptr;
  AlarmTaskEditorWidget* sms_ = nullptr;
};

}  // namespace ctl::editors
