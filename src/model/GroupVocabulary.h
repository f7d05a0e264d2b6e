// The group vocabulary: the numbered groups of settings and tasks, their sections in the
// reference file (R31sprav.ini), the parameter descriptions read from those sections, the
// per-group task codes and counts, the list of values to be written to a controller, and the
// replacement tables of the reference file.
//
// The reference file names a section prefix per controller type in [Names]; a section for a
// type is prefix + suffix when the type has its own, else the common prefix + suffix.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/IniFile.h"

namespace ctl {

class Task_CL;
class TSpisAlg;

// ---- groups -------------------------------------------------------------------------

constexpr int kGroupCount = 21;
constexpr int kFirstTaskGroup = 10;

// "system", "Can", … "O17"; empty outside 0..20.
const char* GroupKey(int group);
// "L" + key for the task groups 10 to 20, empty otherwise.
std::string GroupListKey(int group);
// The group a count key counts ("KOLAU" → 10, case ignored), or −1.
int CountKeyGroup(std::string_view key);
inline bool IsTaskGroup(int group) { return group >= kFirstTaskGroup && group < kGroupCount; }

// ---- the reference file -------------------------------------------------------------

// One device of the RS channel's device list.
struct DeviceEntry {
  std::string section;  // the device's own section (defaults and notes)
  std::string caption;  // the text after "_" in TIP_Pr
  int32_t code = -1;    // the number before "_" in TIP_Pr, −1 when there is none
  bool named = false;   // its TIP_Pr value has a "_" (only such devices have a caption)
};

// A ZamenaOb replacement for one module.
struct LinkReplacement {
  uint16_t parameter = 0;  // characters 6 to 9 of the key
  std::string match;       // the rest of the key after the parameter and a "_"
  std::string value;       // the value to write instead
};

// The reference file and its section rule.
class ReferenceFile {
 public:
  ReferenceFile() = default;
  explicit ReferenceFile(IniFile ini) : ini_(std::move(ini)) {}
  // Reads the file (Windows-1251 on disk); a missing file reads as empty.
  static ReferenceFile Load(const std::string& path) { return ReferenceFile(IniFile(path)); }

  const IniFile& Ini() const { return ini_; }
  bool Exists() const { return ini_.SectionExists("Names"); }

  // Keys of [Names] in file order, "All" included.
  std::vector<std::string> NamesKeys() const;
  // The common prefix: the value of "All".
  std::string CommonPrefix() const;
  // The prefix of the type whose [Names] key begins with the first four characters of
  // typeKey; the common prefix when there is none (or its value is empty).
  std::string TypePrefix(std::string_view typeKey) const;
  // The same for a type code (four upper-case hexadecimal digits).
  std::string TypePrefixOfCode(uint16_t code) const;
  // True when the type has a [Names] key of its own.
  bool HasType(std::string_view typeKey) const;
  // The section rule: typePrefix + suffix when that section exists, else commonPrefix + suffix.
  std::string ChooseSection(std::string_view typePrefix, std::string_view suffix) const;
  // The section of a type (by [Names] key or type code text) for a purpose.
  std::string TypeSection(std::string_view typeKey, std::string_view suffix) const;

  // [IspMOD]: the execution name of a type code, or any value looked up by its text key.
  std::string IspMOD(std::string_view key) const;
  // [CSDUDP_notSup]: 1 CSD not supported, 2 UDP not supported, 0 both supported.
  int CsdUdpNotSupported(uint16_t code) const;

  // [ZamenaHP]: the value written in addition for a parameter missing from a configuration:
  // key module_param, then param alone (four hexadecimal digits each). False when none.
  bool ZamenaHP(uint16_t module, uint16_t parameter, std::string& value) const;
  // [ZamenaOb]: the replacements whose key contains module + "_".
  std::vector<LinkReplacement> ZamenaOb(uint16_t module) const;

  // The RS channel's device list of a type prefix: section "17_" + prefix, keys "0", "1", …
  // naming device sections, captions from [TIP_Pr].
  std::vector<DeviceEntry> Devices(std::string_view typePrefix) const;

 private:
  IniFile ini_;
};

// ---- parameter descriptions -----------------------------------------------------------

struct ParamDescription {
  int32_t group = 0;
  int32_t number = 0;     // slot of the control
  int32_t algorithm = 0;  // task groups: algorithm number, or the task number for copies
  int32_t parameter = 0;  // controller parameter; internal number in the second list; the
                          // counted group for a count description
  uint8_t valueType = 0;
  int32_t elementCount = 0;
  std::string valueText;  // default at first, later the value as text
  bool isCount = false;
  bool present = false;
  bool writable = true;
  int32_t mode = 0;  // initial state of the control: −11, −10, −1, 0, 1, 10, 11
};

// Reads one key of a group section into a description (without the configuration's part).
// False for comments, "ALG", values without ";" and keys that do not parse.
bool ParseDescription(int group, bool taskSection, int32_t algorithm, std::string_view key,
                      std::string_view value, ParamDescription& out);

// ---- the values to be written to a controller ---------------------------------------

// One value of a write entry (also one element of a settings values file).
struct WriteValue {
  uint16_t index = 0;
  std::array<uint8_t, 4> bytes{};
  bool valid = false;
};

// One parameter to be written (also one record of a settings values file).
struct WriteEntry {
  uint16_t parameter = 0;
  uint16_t elementCount = 0;
  uint8_t valueType = 0;
  int32_t first = 0;  // index of the first value in the value list
  int32_t last = -1;  // index of the last value
  int32_t spare = 0;
};

// The slot-wise view of a group's descriptions for a binder or an editor.
struct GroupSlots {
  std::vector<uint8_t> valueTypes;
  std::vector<int32_t> numbers;
  std::vector<std::string> texts;
  std::vector<int32_t> parameters;  // negated for a count
  std::vector<int32_t> elementCounts;
  std::vector<int32_t> modes;
};

// ---- the vocabulary -----------------------------------------------------------------

class GroupVocabulary {
 public:
  // Loads the descriptions of a type (by its [Names] key) for a configuration. With a
  // configuration of none only the reference file is read: every description is kept, as
  // given in the file (for checking the file itself).
  void LoadGroupDescriptions(const ReferenceFile& ref, std::string_view typeKey,
                             const Task_CL* config);

  std::vector<ParamDescription>& First() { return first_; }
  const std::vector<ParamDescription>& First() const { return first_; }
  std::vector<ParamDescription>& Second() { return second_; }
  const std::vector<ParamDescription>& Second() const { return second_; }

  int32_t GroupTaskCode(int group) const {
    return group >= 0 && group < kGroupCount ? taskCode_[group] : -1;
  }
  int32_t GroupTaskCount(int group) const {
    return group >= 0 && group < kGroupCount ? taskCount_[group] : 0;
  }
  void SetGroupTaskCount(int group, int32_t count) {
    if (group >= 0 && group < kGroupCount) taskCount_[group] = count;
  }
  void SetGroupTaskCode(int group, int32_t code) {
    if (group >= 0 && group < kGroupCount) taskCode_[group] = code;
  }

  // Device captions of the loaded type (step 5 of the load).
  const std::vector<std::string>& DeviceNames() const { return deviceNames_; }

  // Descriptions of a group in the first list: count, first and last index (−1 when none).
  int CountGroupDescriptions(int group, int& firstIndex, int& lastIndex) const;
  // From the start index, up to max descriptions of the group in list order.
  GroupSlots GroupDescriptions(int group, int startIndex, int max) const;
  // First description (not a count) of the group with the parameter; −1 when none.
  int FindDescription(int group, int32_t parameter, std::string* valueText = nullptr) const;
  // Sets the value text of the descriptions (not counts) with the parameter: of the group,
  // or of group2 when above 0; without group2 only the first one found.
  void SetDescriptionText(int group, int group2, int32_t parameter, std::string_view text,
                          int startIndex = 0);
  void SetSlotText(int group, int32_t slot, std::string_view text);
  // Next description (not a count) with that group and slot from index; index moves past
  // it (−1 when none). Returns its value type or −1.
  int NextSlotDescription(int group, int32_t slot, int& index, std::string* text) const;
  int32_t SlotParameter(int group, int32_t slot, bool secondList = false) const;
  // Removes the descriptions of the group whose algorithm field is the task number.
  void RemoveTaskDescriptions(int group, int32_t taskNumber);

  // ---- write list ----
  std::vector<WriteEntry>& Entries() { return entries_; }
  const std::vector<WriteEntry>& Entries() const { return entries_; }
  std::vector<WriteValue>& Values() { return values_; }
  const std::vector<WriteValue>& Values() const { return values_; }
  void ClearWriteList() {
    entries_.clear();
    values_.clear();
  }
  // Appends a write entry with max(count, 1) values filled with the fill byte; with a text
  // every value is the text parsed by the type. Returns the entry's index.
  int AddWriteValue(uint16_t parameter, uint8_t type, uint16_t count, uint8_t fill,
                    const std::string* text);
  // Index of the write entry of a parameter, or −1.
  int FindWriteEntry(uint16_t parameter) const;
  // The value of a write entry as text (types 136 and 140 up to the first zero byte;
  // otherwise the elements joined by blanks).
  std::string WriteEntryText(const WriteEntry& e) const;
  // Builds the write list from the descriptions (group −1: without copying texts).
  void BuildWriteList(int group, uint16_t moduleNumber);

  // Marks are indexed by group (only 10 to 20 are looked at).
  void RemoveGroupTasks(Task_CL& config, const std::array<bool, kGroupCount>& marks);

 private:
  void ReadSection(const IniFile& ini, const std::string& section, int group, bool task,
                   const Task_CL* config);

  std::vector<ParamDescription> first_, second_;
  std::array<int32_t, kGroupCount> taskCode_{};
  std::array<int32_t, kGroupCount> taskCount_{};
  std::vector<std::string> deviceNames_;
  std::vector<WriteEntry> entries_;
  std::vector<WriteValue> values_;
};

// Cuts a value text into max(count, 1) value texts as the write list does.
std::vector<std::string> SplitValueText(std::string_view text, uint8_t type, int count);

// Adds a task of the new algorithm in place of an old one, carrying over the matching
// reference entries; −1 when nothing could be carried over.
int ChangeTaskAlgorithm(Task_CL& config, int32_t taskNumber, uint16_t newAlgorithm,
                        GroupVocabulary* vocabulary);

// 0 when every user task's algorithm exists in the new module; otherwise non-zero with the
// texts that say which do not.
int CheckModuleChange(Task_CL& config, uint16_t newModule, TSpisAlg& algorithms,
                      const std::string& taskFolder, const std::string& modFolder,
                      const std::string& algFolder, std::vector<std::string>& texts);

}  // namespace ctl
