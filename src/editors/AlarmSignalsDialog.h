// The alarm signals dialog (TAAvar_Sign): alarm signals taken from the configuration file
// of an Orvel device into the alarm or SMS tasks of the controller configuration. The tree
// of the device's parameters has check boxes; the fields are a FormView over the declared
// field panel; what ticking and applying do is AlarmSignalsRun's.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <string>

#include "ops/AlarmForms.h"
#include "ops/AlarmSignals.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace ctl::shell {
class FormView;
}

namespace ctl::editors {

struct AlarmServices;

class AlarmSignalsDialog : public QDialog {
  Q_OBJECT
 public:
  AlarmSignalsDialog(SignalAssociations& associations, QWidget* parent);
  ~AlarmSignalsDialog() override;

  // Prepares a run for the calling editor: kind group (12 alarm, 14 SMS), the caption (the
  // menu item's text), the editor's current field values as defaults.
  void PrepareRun(AlarmServices& services, int kindGroup, const QString& caption,
                  const AlarmFields& defaults);
  // Shows the dialog as showing it does (file loaded, known signals highlighted) without
  // running it modally; exec() runs it.
  void Start();
  // After the run: the task and slot touched last (−1 when none).
  int32_t LastTask() const { return lastTask_; }
  int LastSlot() const { return lastSlot_; }

  // ---- the steps, for the buttons and for tests ----
  // A path chosen (typed, browsed or from the list).
  void ChoosePath(const QString& path);
  void ChooseListEntry(int index);
  void SetPathMode(bool pathMode);
  bool PathMode() const { return pathMode_; }
  // Ticks every parameter of the tree (or clears every tick).
  void TickAll(bool on);
  bool Apply();
  void CancelTicks();
  void Exit();

  QTreeWidget* Tree() const { return tree_; }
  shell::FormView* Fields() const { return view_; }
  Control& Form() { return *form_; }
  QString Message() const;
  QPushButton* ApplyButton() const { return apply_; }
  const DeviceSignals& Signals() const { return signals_; }
  QString CurrentPath() const { return path_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Load(const QString& path, int entry);
  void BuildTree();
  void Highlight();
  void NetLeft();
  void ItemChanged(QTreeWidgetItem* item, int column);
  void UpdateApply();
  void SetMessage(const QString& text, bool green);
  void ShowModeWidgets();
  int FieldNet(bool* ok) const;

  SignalAssociations& associations_;
  AlarmServices* services_ = nullptr;
  std::unique_ptr<AlarmSignalsRun> run_;
  std::unique_ptr<Control> form_;
  DeviceSignals signals_;
  int kind_ = kGroupAvar32;
  QString path_;
  int entry_ = -1;  // the list entry loaded, −1 for a new path
  bool pathMode_ = true;
  bool showing_ = false;
  bool building_ = false;
  int32_t lastTask_ = -1;
  int lastSlot_ = -1;

  QLabel* caption_ = nullptr;
  QToolButton* toggle_ = nullptr;
  QLineEdit* pathEdit_ = nullptr;
  QPushButton* browse_ = nullptr;
  QComboBox* list_ = nullptr;
  QLabel* hint_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  shell::FormView* view_ = nullptr;
  QPushButton* apply_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* exit_ = nullptr;
};

}  // namespace ctl::editors
