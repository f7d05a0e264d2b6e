// The alarm and SMS task editors and the alarm signals dialog as data and as a state
// machine, without widgets:
// - the field panels of the editors (groups 12/13 and 14) and of the dialog, declared like
//   the settings forms, so that the window builds its widgets from the same declarations;
// - AlarmEditSession: the adding/editing mode of an editor, its selection (task, slot),
//   pending field edits, auto-advance, the menu state and the confirmations, on the
//   control tree of its field panel and on AlarmTaskEditor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ops/AlarmTasks.h"
#include "ops/SettingsBinder.h"
#include "ops/SettingsForms.h"

namespace ctl {

// objectNames of the declared controls the logic refers to.
namespace alarmform {
inline constexpr const char* kTitle = "LabelTaskTitle";
inline constexpr const char* kMode = "LabelTaskMode";
inline constexpr const char* kError = "LabelTaskError";
inline constexpr const char* kSave = "ButtonTaskSave";
inline constexpr const char* kCancel = "ButtonTaskCancel";
inline constexpr const char* kAdd = "ButtonTaskAdd";
inline constexpr const char* kNotes = "LabelTaskNotes";
// The dialog.
inline constexpr const char* kDialogMessage = "LabelSignalsMessage";
inline constexpr const char* kDialogSmsFrame = "PanelSignalsSms";
}  // namespace alarmform

// Captions of the editors' buttons and menu items.
inline constexpr const char* kCapSave = "Сохранить";
inline constexpr const char* kCapCancel = "Отменить";
inline constexpr const char* kCapAdd = "Добавить";
inline constexpr const char* kItemFromFile = "Добавить аварийные сигналы из файла конфигурации Orvel";
inline constexpr const char* kItemAddCollection = "Добавление аварийного сигнала вручную";
inline constexpr const char* kItemAddSingle = "Добавление сборного аварийного сигнала вручную";
inline constexpr const char* kItemAddSms = "Добавить SMS-сообщение об аварии";
inline constexpr const char* kItemClearSlot = "Очистить параметр задачи";
inline constexpr const char* kItemClearAll = "Очистить все параметры задачи";
inline constexpr const char* kItemDeleteTask = "Удалить задачу";
inline constexpr const char* kItemDeleteAll = "Удалить все задачи";
// Titles of the editors' panels (the window's check-and-store titles too).
inline constexpr const char* kAlarmEditorTitle = "Настройка аварийных ситуаций";
inline constexpr const char* kSmsEditorTitle = "Отправка SMS-сообщений";

// The field panels: group 12 (alarm editor), 14 (SMS editor).
const FormDecl& AlarmTaskForm();
const FormDecl& SmsTaskForm();
// The signals dialog's field panel (parameters 10 and 12; 13 and 14 in its SMS frame).
const FormDecl& AlarmSignalsForm();
// Their kind tables: the editors' (10, 17, 0), (13, 13, −1); the dialog's (10, 17, 0),
// (12, 19, 0), (13, 14, −1), (14, 9, −1).
std::span<const KindEntry> TaskEditorKinds();
std::span<const KindEntry> SignalsDialogKinds();

// The kinds of a task editor's binder: the last description of the group gets kind 1 with
// its element count; parameter 10 and those above 12 are looked up in the kind table (an
// element count above 0 becomes the aux, kind 1 without a row); every other parameter,
// among them 11 and 12, binds a single value (−1, −1).
std::pair<int, int> TaskEditorKind(const std::vector<BinderEntry>& entries, size_t i);

// The settings binder of a task editor's field panel: fills the fields of a sub-kind's group
// from the group's descriptions with the values to show, checks them with the binder's
// rules and texts, and hands back the checked values of the slot.
class TaskFieldsBinder {
 public:
  TaskFieldsBinder(const EditContext& ctx, Control& root, const FormDecl& form);
  TaskFieldsBinder(const TaskFieldsBinder&) = delete;
  TaskFieldsBinder& operator=(const TaskFieldsBinder&) = delete;

  TBase_SE& Binder() { return binder_; }
  // (Re)creates the fields of the sub-kind's group showing these values; unchanged after.
  void Load(int subKind, const AlarmFields& values);
  // Checks the fields in a binder mode: check::kBeforeWrite stops at the first error;
  // check::kOnClose first asks title + "\rСохранить изменения?". alarmRule: the delay must
  // be at least 4 s. 0 checked (the values in *out), 1 the user declined, −1 an error (the
  // error label shows it, *faulty names the parameter and its field takes the focus).
  int Check(Host& host, int mode, const std::string& title, bool alarmRule, AlarmValues* out,
            int* faulty = nullptr);
  // The key rule of a field (0 drops the key).
  char32_t FilterKey(int tag, char32_t key) { return binder_.FilterKey(tag, key); }
  // Network numbers shown in another base: the field is rewritten.
  void SetNetHex(bool hex);

 private:
  const EditContext& ctx_;
  Control& root_;
  DisplayOptions options_;
  TBase_SE binder_;
  int subKind_ = kSubCollection;
};

// Reads the fields of a task editor's or the dialog's tree (parameters 10 to 14).
AlarmFields FieldsOf(Control& root);
void SetFields(Control& root, const AlarmFields& f);

// One entry of the menu over the tree.
struct AlarmMenuState {
  bool fromFileEnabled = false;  // the file item and the manual-add items
  bool clearVisible = false;     // the two clear items
  std::string clearSlotText;     // "Удалить параметр ..." when visible
  bool deleteTaskVisible = false;
  std::string deleteTaskText;
  bool deleteAllVisible = false;
};

class AlarmEditSession {
 public:
  // editorGroup: 12 alarm editor, 14 SMS editor.
  AlarmEditSession(EditContext& ctx, int editorGroup);

  AlarmTaskEditor& Editor() { return editor_; }
  const AlarmTaskEditor& Editor() const { return editor_; }
  Control& Form() { return *form_; }
  bool IsAlarm() const { return editor_.IsAlarmEditor(); }
  const char* PanelTitle() const { return IsAlarm() ? kAlarmEditorTitle : kSmsEditorTitle; }

  // ---- state ----
  bool Adding() const { return adding_; }
  int SubKind() const { return subKind_; }
  int32_t SelectedTask() const { return task_; }
  int SelectedSlot() const { return slot_; }
  bool Pending() const { return pending_; }
  bool AutoAdvance() const { return autoAdvance_; }
  bool SaveEnabled() const { return saveEnabled_; }

  // The level-1 nodes of the tree in their order: (task, slot).
  std::vector<std::pair<int32_t, int>> Nodes() const;
  // For the SMS editor: the phone nodes, each with the tasks under it.
  struct PhoneNode {
    std::string text;
    std::vector<int32_t> tasks;
  };
  std::vector<PhoneNode> PhoneNodes() const;

  // Rebuilds the list and selects (task, slot); task −2 selects the last node, −1 (or one
  // not found) the first; an empty list starts adding.
  void ShowTasks(int32_t task = -1, int slot = 0);
  // Selecting a node; refused while the fields hold unsaved edits (the error label says so).
  bool Select(int32_t task, int slot);
  // A field was changed by the user.
  void Edited();
  // The key rule of a field, the binder's (0 drops the key).
  char32_t FilterKey(int tag, char32_t key) { return fields_->FilterKey(tag, key); }
  // "Сохранить": checks and stores; false while the check fails (edits stay pending).
  bool Save();
  // "Отменить".
  void Cancel();
  // Settling pending edits before another command: editing mode asks
  // title + "\rСохранить изменения?"; adding mode saves without asking. False stops the
  // command.
  bool Settle();
  // Adding by hand (menu items, "Добавить"): settles first.
  bool StartAdding(int subKind);

  // The menu over the tree, the clear and delete actions (with their confirmations).
  AlarmMenuState Menu() const;
  bool ClearSelected(bool all);
  bool DeleteSelectedTask();
  bool DeleteAll();

  // The window's network-number display option is about to change to hex: the field's
  // number is rewritten in the new base (the context still holds the old one).
  void SetNetHex(bool hex);

  // The configuration changed (stored slot, new or deleted task).
  std::function<void()> onModified;

 private:
  void LoadFields(int32_t task);
  void ShowMode();
  void SetError(const std::string& text, int faultyParameter = -1);
  // Checks the fields through the binder (mode as TaskFieldsBinder::Check) and stores the
  // values: a new task in adding mode, the selected slot in editing mode.
  bool CheckAndSave(int mode);
  std::string Title() const;
  void Modified();

  EditContext& ctx_;
  AlarmTaskEditor editor_;
  std::unique_ptr<Control> form_;
  std::unique_ptr<TaskFieldsBinder> fields_;
  bool adding_ = true;
  int subKind_ = 0;
  int32_t task_ = -1;
  int slot_ = 0;
  bool pending_ = false;
  bool autoAdvance_ = false;
  bool saveEnabled_ = true;
};

}  // namespace ctl
