// The alarm signals editor without its widgets (TAAvar_Sign): takes bit parameters out of
// the configuration file of an Orvel device on the controller's CAN-BUS and puts them, as
// slots (network number, parameter number, delay), into the alarm or SMS tasks of the
// controller configuration. Also the network-number associations of the Orvel files and
// their history file beside the configuration ("_hist.ini", section "Way_Tsk").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "library/Algoritms.h"
#include "ops/AlarmTasks.h"

namespace ctl {

inline constexpr const char* kHistorySection = "Way_Tsk";
inline constexpr const char* kHistorySuffix = "_hist.ini";
// At most one association per network number.
constexpr size_t kMaxAssociations = 256;

inline constexpr const char* kCapDialogNet = "Сетевой номер Orvel по  CAN-BUS ";
inline constexpr const char* kCapDialogText = "Cообщение";
inline constexpr const char* kMsgAddedToMain =
    "Параметры были добавлены в основное окно. \rМожете продолжить добавлять параметры.\r"
    "Чтобы вернуться к основному окну, нажмите кнопку \"Выход\".";

// ---- the Orvel file's tree -------------------------------------------------------------

struct SignalParam {
  uint16_t number = 0;  // the controller parameter the device's task refers to
  int index = 0;        // position among the task's parameters
  std::string text;     // "XXXX / description"
  bool highlighted = false;
  bool checked = false;
};
struct SignalTask {
  int32_t number = 0;  // task number in the device's file
  int type = 0;        // 0 collection, 1 32-item algorithm, 2 SMS
  std::string text;    // "short name / name"
  std::vector<SignalParam> params;
};
struct DeviceSignals {
  bool loaded = false;                // the file is a configuration the library knows
  uint16_t module = 0;                // the device's module number
  std::string description;            // the device's module name
  std::vector<std::string> messages;  // what the loader found
  std::vector<SignalTask> tasks;
  size_t ParamCount() const;
};

// Opens an Orvel configuration file with the library's folders and builds the tree of the
// parameters that can serve as signals of the kind (12 alarm, 14 SMS). A file that is not a
// configuration the library knows gives an empty tree (loaded false, with the messages).
DeviceSignals LoadDeviceSignals(const std::string& path, int kindGroup, TSpisAlg& algorithms,
                                const std::string& taskDir, const std::string& modDir,
                                const std::string& algDir);

// ---- network-number associations --------------------------------------------------------

class SignalAssociations {
 public:
  struct Entry {
    std::string path;
    int net = 0;
  };
  const std::vector<Entry>& Entries() const { return entries_; }
  // Index of the entry of a path / of a network number, or −1.
  int FindPath(const std::string& path) const;
  int FindNet(int net) const;
  // Sets the number of a path (appended when new).
  void Assign(const std::string& path, int net);
  void Clear() { entries_.clear(); }

  // The history file of a configuration file: its extension replaced by "_hist.ini".
  static std::string HistoryPath(const std::string& configPath);
  // Writes the section "Way_Tsk" (erased first; other sections stay): key = network number
  // as 2 hexadecimal digits, value = file path. Atomic. False with *error.
  bool Write(const std::string& configPath, std::string* error = nullptr) const;
  // Reads the section back (keys that are not a network number, empty values, repeats and
  // anything past kMaxAssociations are skipped). A missing file reads as empty.
  bool Read(const std::string& configPath, std::string* error = nullptr);

 private:
  std::vector<Entry> entries_;
};

// ---- the dialog's run ---------------------------------------------------------------------

// One working record (S_tsk).
struct SignalRecord {
  int32_t taskId = -1;  // −1: still to be created
  int type = 0;         // 0 collection, 1 single signal, 2 SMS
  std::vector<AlarmSlot> slots;
  std::string phone, text;  // SMS parameters 13 and 14
  int slotCount = 1;
  bool modified = false;
  bool isNew = false;
};

enum class PlaceResult { OtherType, AlreadyPresent, Changed, Filled, New };

// Outcome of an apply.
struct ApplyOutcome {
  bool ok = false;
  std::string message;  // error or the green "added" text
  int added = 0, changed = 0, present = 0, otherType = 0;
  std::vector<std::string> notes;  // the "other type" messages
  int32_t lastTask = -1;
  int lastSlot = -1;
};

class AlarmSignalsRun {
 public:
  // kindGroup: 12 alarm signals, 14 SMS.
  AlarmSignalsRun(EditContext& ctx, int kindGroup, SignalAssociations& associations);

  bool IsSms() const { return kind_ == kGroupSms; }
  std::string KindWords() const;
  std::string PurposeText() const;
  std::string Caption() const { return "Отметьте номера " + KindWords(); }

  // The working list from the configuration's tasks of the kind.
  void LoadWorkingList();
  std::vector<SignalRecord>& Records() { return records_; }

  // The association message when net is assigned to a file other than `path`; empty when
  // it is free or assigned to that file.
  std::string NetConflict(int net, const std::string& path) const;
  // Highlights the parameters of a tree that already occupy a slot for net.
  void Highlight(DeviceSignals& tree, int net) const;

  // Places one signal into the working list (the questions go to the host; a Yes or No to
  // all holds for the rest of the apply).
  PlaceResult Place(int net, int param, int delay, int type);

  // Applies the checked parameters of the tree from the file `path`, with the field texts
  // (network number, delay; SMS: phone and text). The configuration changes only when the
  // result is ok; a refused task stops the writing (records written before stay).
  ApplyOutcome Apply(DeviceSignals& tree, const std::string& path, const AlarmFields& fields);

  // Writes the modified records into the configuration; false with the refusal.
  bool WriteWorkingList(std::string& message);

 private:
  std::string CheckDialogFields(const AlarmFields& f, int* net, int* delay, std::string* phone,
                                std::string* text) const;

  EditContext& ctx_;
  int kind_;
  SignalAssociations& associations_;
  std::vector<SignalRecord> records_;
  std::string fieldPhone_, fieldText_;
  Answer toAll_ = Answer::None;
  int32_t lastTask_ = -1;
  int lastSlot_ = -1;
  int lastRecord_ = -1;
};

}  // namespace ctl
