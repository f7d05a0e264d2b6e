// The alarm and SMS task editor without its widgets (TAdd_tsk): the alarm editor works on
// the collection tasks (group 12, 32 signal slots) and the single-signal tasks (group 13,
// one slot), the SMS editor on the alarm SMS tasks (group 14, one slot with a phone number
// and a text). A slot is (CAN network number of the Orvel device, its parameter number,
// alarm delay); the three are kept per task as blank-separated lists in the task's
// parameters 10, 11 and 12.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ops/TaskGroupEdit.h"

namespace ctl {

constexpr int kAlarmSlots = 32;
constexpr int kEmptyNet = 255;
constexpr int kEmptyParam = 0xFFFF;
constexpr int kDefaultDelay = 4;
constexpr int kMinAlarmDelay = 4;
// Sub-kinds: 0 collection task (group 12), 1 single signal (13), 2 SMS (14).
constexpr int kSubCollection = 0, kSubSingle = 1, kSubSms = 2;

inline constexpr const char* kMsgDelayMin4 = "Значение должно быть не меньше 4 с";
inline constexpr const char* kMsgSaveOrCancel = "Сохраните или отмените редактирование";

// Field captions shared with the alarm signals dialog (the editors' own, with two blanks
// appended, are in their declared field panels).
inline constexpr const char* kCapDelay = "Время задержки аварии, с";
inline constexpr const char* kCapPhone = "Номер телефона (+7...)";
// Storage of the SMS texts (value type 0x89): phone 16 characters, message 64.
constexpr int kPhoneChars = 16;
constexpr int kSmsTextChars = 64;

struct AlarmSlot {
  int net = kEmptyNet;
  int param = kEmptyParam;
  int delay = kDefaultDelay;
  bool Empty() const { return net == kEmptyNet; }
};

// One task of an editor's list.
struct AlarmTaskItem {
  int32_t number = 0;  // task number (the id)
  int group = 0;       // 12, 13 or 14
  int subKind = 0;
  std::string shortName;
  std::vector<AlarmSlot> slots;
  std::string phone, text;  // SMS
};

// Values typed into the fields.
struct AlarmFields {
  std::string net, param, delay, phone, text;
};

// Checked values of one slot (and of an SMS task's texts).
struct AlarmValues {
  AlarmSlot slot;
  std::string phone, text;
};

// The three slot rows of a task as stored: one value per slot, each followed by a blank.
std::string JoinNets(const std::vector<AlarmSlot>& slots);
std::string JoinParams(const std::vector<AlarmSlot>& slots);
std::string JoinDelays(const std::vector<AlarmSlot>& slots);
// Splits stored rows into slots, completing them to count with the rows' defaults (a value
// that does not parse takes the row's empty value). newSet: "255" is empty too.
std::vector<AlarmSlot> SplitSlots(const std::string& nets, const std::string& params,
                                  const std::string& delays, int count, bool newSet,
                                  bool* completed = nullptr);

// The group of a sub-kind and back; slots of a sub-kind.
int SubKindGroup(int subKind);
int SlotCountOf(int subKind);
// "Сбор битовых аварийных сигналов", ... (the task kind names).
std::string TaskKindName(int subKind);
// The name of a new task: increments GroupTaskCount of its group; "Авария" + the sum over
// groups 12 and 13, or "SMS " + the SMS count.
std::string DefaultTaskName(EditContext& ctx, int subKind);

class AlarmTaskEditor {
 public:
  // editorGroup: 12 for the alarm editor (groups 12 and 13), 14 for the SMS editor.
  AlarmTaskEditor(EditContext& ctx, int editorGroup);

  // Rebuilds the list from the configuration: incomplete slot lists are completed and stored
  // back; the counts are reported through the change notification.
  void ShowTasks();
  const std::vector<AlarmTaskItem>& Tasks() const { return tasks_; }
  const AlarmTaskItem* Find(int32_t number) const;
  int Count(int subKind) const;
  int EditorGroup() const { return group_; }
  bool IsAlarmEditor() const { return group_ != kGroupSms; }

  // Texts of the tree and the title.
  std::string TaskNodeText(const AlarmTaskItem& t) const;
  std::string SlotNodeText(const AlarmTaskItem& t, int slot) const;
  std::string Title(int subKind, int slot) const;
  // Menu items whose captions + "?" are the confirmations.
  std::string DeleteTaskItem(int32_t number) const;
  std::string ClearSlotItem(int32_t number, int slot) const;
  static std::string ModeLine(bool adding);
  // Whether tasks may be added (the queue still fits the memory).
  bool AddingAllowed() const;

  // Checks the fields of a sub-kind through the editor's settings binder and the delay rule;
  // empty text when good (the values in *slot, *phone, *text). faulty: the failing parameter.
  std::string CheckFields(int subKind, const AlarmFields& f, AlarmSlot* slot, std::string* phone,
                          std::string* text, int* faulty = nullptr) const;

  // Adding mode: a new task of the sub-kind whose slot `slot` takes the fields (the other
  // slots stay empty). The new task's number, or −1 with the message (field error or
  // refusal; the configuration then stays as it was).
  int32_t AddTask(int subKind, const AlarmFields& f, int slot, std::string& message);
  // The same with values the binder checked already.
  int32_t AddTask(int subKind, const AlarmValues& v, int slot, std::string& message);
  // Editing: the fields into slot `slot` of a task (and the SMS texts).
  bool StoreSlot(int32_t number, int slot, const AlarmFields& f, std::string& message);
  bool StoreSlot(int32_t number, int slot, const AlarmValues& v);
  // Clears one slot (slot ≥ 0) or all slots (−1) of a collection task: "FF", "FFFF", "4".
  bool ClearSlots(int32_t number, int slot);
  bool DeleteTask(int32_t number);
  void DeleteAllTasks();

 private:
  void StoreRows(const AlarmTaskItem& t);
  void ReportCounts();

  EditContext& ctx_;
  int group_;
  std::vector<AlarmTaskItem> tasks_;
};

}  // namespace ctl
