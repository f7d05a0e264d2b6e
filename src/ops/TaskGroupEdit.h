// What the task editors share: the tasks of a task group (10 to 20) with their parameter
// values, kept as the group's per-task descriptions (the settings values of the
// configuration); adding a task only while the configuration still fits the controller's
// memory; deleting tasks with their values; the field checks of the editors' fields with
// the settings binder's messages; and the change notification that carries the task counts
// to the window.
//
// Plain C++ on the model: the window's editors and ctlconf-cli are fronts over it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/GroupVocabulary.h"
#include "model/TaskQueue.h"
#include "platform/Host.h"

namespace ctl {

// Task groups of the editors.
constexpr int kGroupAu = 10;
constexpr int kGroupAvar32 = 12;
constexpr int kGroupAvarSB = 13;
constexpr int kGroupSms = 14;
constexpr int kGroupGprs = 4;
constexpr int kGroupCsd = 5;
// The count parameter of the task groups (the "KOL..." keys) and of the modem groups.
constexpr int kCountParam = 221;
constexpr int kAuthCountParam = 21;

inline constexpr const char* kMsgCannotAdd = "Нельзя добавить ";
inline constexpr const char* kMsgRemoveExtraTasks =
    "для продолжения работы - удалите лишние задачи";

// The memory-fill evaluation of the configuration: result −1 when it gave none, 0 when the
// queue fits, 1 when it does not; text holds the overflow lines.
struct FillResult {
  int result = -1;
  std::string text;
};
// The window passes its panel's evaluation; extraText follows an overflow text on a new line
// and, with show, the whole is shown in a message box.
using MemoryFillFn =
    std::function<FillResult(Task_CL& config, const std::string& extraText, bool show)>;
// Our evaluation of the image against the module (the tables and the memory areas).
FillResult EvaluateQueueFill(Host& host, Task_CL& config, const std::string& extraText, bool show);

// The change notification of the window: (group, parameter, text).
using ChangeNotifyFn = std::function<void(int group, int parameter, const std::string& text)>;

// What an editor works on.
struct EditContext {
  Task_CL* config = nullptr;
  GroupVocabulary* vocab = nullptr;
  Host* host = &NullHost();
  MemoryFillFn fill;      // none: EvaluateQueueFill
  ChangeNotifyFn notify;  // none: the counts only reach the vocabulary
  bool newSet = true;     // the newer settings set of the type
  bool netHex = true;     // network numbers shown in hexadecimal
  bool portHex = true;    // port numbers shown in hexadecimal

  FillResult Fill(const std::string& extraText, bool show) const;
  // Reports a count: sets GroupTaskCount of a task group and forwards the notification.
  void Notify(int group, int parameter, int value) const;
};

// Indexes of the configuration's tasks running the group's algorithm, in queue order.
std::vector<int> GroupTasks(const EditContext& ctx, int group);
// The index of the task with that number, or −1.
int TaskIndexOfNumber(const EditContext& ctx, int32_t number);

// The group's descriptions in the second list (one per parameter slot), as defaults.
struct SlotDefault {
  int32_t slot = 0;
  int32_t internal = 0;
  uint8_t valueType = 0;
  int32_t elementCount = 0;
  std::string text;
};
std::vector<SlotDefault> GroupDefaults(const EditContext& ctx, int group);
std::string GroupDefault(const EditContext& ctx, int group, int32_t slot);

// The value text of a task's parameter slot (the task's description), or def when the task
// has none.
std::string TaskSlotText(const EditContext& ctx, int group, int32_t taskNumber, int32_t slot,
                         const std::string& def = {});
// Stores the value text of a task's parameter slot into its description and the settings
// values; false when the task has no such parameter.
bool StoreTaskSlot(EditContext& ctx, int group, int32_t taskNumber, int32_t slot,
                   const std::string& text);

// Adds a task of the group's algorithm with its parameter entries (each reference on a new
// flexible parameter number) and the descriptions of its parameters taken from the group's
// defaults; short name as given. Only while the configuration fits the memory (evaluated
// before the task is added): otherwise the refusal kMsgCannotAdd + taskPhrase + "\r" +
// kMsgRemoveExtraTasks is shown (with the overflow lines) and returned in *message; −1.
// Returns the new task's index.
int CanAddTask(EditContext& ctx, int group, const std::string& shortName,
               const std::string& taskPhrase, std::string* message);
// Removes a task with its descriptions and settings values; false when there is none.
bool DeleteGroupTask(EditContext& ctx, int group, int32_t taskNumber);

// ---- field checks -----------------------------------------------------------------------
// Each returns an empty text when the value is good (the normalised value in *value), else
// the binder's message: "Параметр \"" + caption + "\" " + reason.
std::string FieldError(std::string_view caption, std::string_view reason);
// A CAN or FT1.2 network number 0..255, hexadecimal or decimal by the display option.
std::string CheckNetNumber(std::string_view caption, std::string_view text, bool hex, int* value);
// A number greater than 0 that fits width bytes (decimal).
std::string CheckPositive(std::string_view caption, std::string_view text, int width, int* value);
// A phone number: digits with an optional leading "+"; "8..." and "..." become "+7...";
// at least 10 and at most maxChars characters.
std::string CheckPhone(std::string_view caption, std::string_view text, int maxChars,
                       std::string* value);
// A text of 1..maxChars characters (Windows-1251).
std::string CheckText(std::string_view caption, std::string_view text, int maxChars,
                      std::string* value);
// A dotted IP address a.b.c.d; 0.0.0.0 and 255.255.255.255 count as not given. *value gets
// the stored form (four decimal numbers separated by blanks).
std::string CheckIpAddress(std::string_view caption, std::string_view text, std::string* value);
// A port 1..65534, hexadecimal or decimal by the display option.
std::string CheckPort(std::string_view caption, std::string_view text, bool hex, int* value);

}  // namespace ctl
