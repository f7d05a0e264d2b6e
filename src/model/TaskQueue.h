// One controller configuration in memory (Task_CL): its header, the module (controller type)
// it is made for, and its tasks (TParam), template tasks of the module first, then the
// user's tasks. Also holds the memory-image tables that MemoryImage.h builds from the tasks.
//
// Texts are UTF-8 in memory; their limits (50 characters for a name, 8 for a short name...)
// count Windows-1251 characters, as the files and the controller store them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "library/Algoritms.h"
#include "library/Modul.h"

namespace ctl {

// Fixed controller parameters of the task queue.
constexpr uint16_t kParamModuleNumber = 0xF000;
constexpr uint16_t kParamQueueImage = 0xF004;
constexpr uint16_t kParamGroup5Start = 0xF005;
constexpr uint16_t kParamGroup1Start = 0xF009;
constexpr uint16_t kParamParamTable = 0xF00A;
constexpr uint16_t kParamFlexTable = 0xF00B;
constexpr uint16_t kParamChecksum = 0xF028;
constexpr uint16_t kParamShortNames = 0xF029;

constexpr uint8_t kTaskUserBit = 0x01;
constexpr size_t kTaskNameMax = 50;
constexpr size_t kShortNameMax = 8;
constexpr size_t kConfigNameMax = 47;
constexpr size_t kShortTextMax = 8;

// Texts of the findings.
inline constexpr const char* kMsgTask = "Задача ";
inline constexpr const char* kMsgNoAlgorithm = "В VE_Z9 отсутствует описание алгоритма ";
inline constexpr const char* kMsgCountMismatch =
    "Количество параметров в задаче и алгоритме не совпадают";
inline constexpr const char* kMsgUnknownParam = "В задаче присутствует параметр ";
inline constexpr const char* kMsgMissingParam = "В задаче отсутствует параметр ";
inline constexpr const char* kMsgInternalNumber = " внутренний номер ";
inline constexpr const char* kMsgNotInAlgorithm = " который отсутствует в описании алгоритма ";
inline constexpr const char* kMsgModuleType = "Для модуля типа ";
inline constexpr const char* kMsgNoSuchAlgorithm = " не существует алгоритма ";

// The free-slot marker of a task's text list.
inline constexpr const char* kFreeTextSlot = "*";

// One parameter entry of a task.
struct TTaskEntry {
  std::string name;       // up to 50 characters
  std::string shortName;  // up to 8
  // Reference: word 0 the controller parameter referred to, word 1 its memory area (0..3).
  // Text: the position of the text in the task's text list (low byte, high byte).
  // Other: the value's four bytes.
  uint16_t value0 = 0;
  uint16_t value1 = 0;
  uint16_t typeWord = 0;
  uint16_t internalNumber = 0;
  int32_t position = 0;  // of the parameter in the algorithm's list
};

// The 80-byte task record as a task is built from it (and written back to).
struct TTaskRecord {
  std::string name;
  std::string shortName;
  uint16_t number = 0;
  uint16_t algorithm = 0;
  uint16_t word64 = 0xFFFF;
  uint8_t flags = 0;
  uint8_t reserved67 = 0;
  uint16_t word68 = 0xFFFF;
  uint32_t dword72 = 0;
  uint16_t word76 = 0;
  uint16_t paramCount = 0;
};

// The 84-byte parameter record as an entry is built from it.
struct TParamRecord {
  std::string name;
  std::string shortName;
  uint16_t value0 = 0;
  uint16_t value1 = 0;
  uint16_t typeWord = 0;
  uint16_t internalNumber = 0;
};

// One task.
class TParam {
 public:
  uint8_t reserved67 = 0;
  uint16_t word68 = 0xFFFF;
  uint32_t dword72 = 0;
  uint16_t word76 = 0;
  uint16_t word64 = 0xFFFF;
  std::string name;
  std::string shortName;
  int32_t number = 0;
  uint16_t algorithm = 0;
  uint8_t flags = 0;
  const TAlgoritms* alg = nullptr;  // from the module; not owned
  std::vector<TTaskEntry> entries;
  std::vector<std::string> texts;
  std::vector<std::string> messages;
  int32_t declaredCount = 0;

  bool IsUser() const { return flags & kTaskUserBit; }
  int Group() const { return (flags >> 1) & 7; }
  // Index of the entry with this internal number, or -1.
  int FindEntry(uint16_t internalNumber) const;
  // The algorithm parameter of an entry, or nullptr.
  const TAlgParam* ParamOf(const TTaskEntry& e) const;
  // The text of a text entry (empty when its position is outside the text list).
  std::string TextOf(const TTaskEntry& e) const;
};

// Is a parameter of this description a text value (its entry holds a text position)?
inline bool IsTextValue(const TAlgParam& p) {
  return !p.reference && p.text;
}
// Bytes a non-reference parameter takes in the parameter table: size x count, or size.
inline int ParamByteLength(const TAlgParam& p) {
  return p.count > 0 ? static_cast<int>(p.size) * p.count : p.size;
}

// One view of ParamViews.
struct TParamView {
  int position = 0;
  uint8_t internalNumber = 0;
  uint8_t typeCode = 0;
  bool markA = false;
  bool notReference = false;
  uint16_t count = 0;
  uint8_t size = 0;
  uint8_t group = 0;
  int entryIndex = -1;
  int taskIndex = -1;
  uint16_t typeWord = 0;
};

// The memory image of the queue (see MemoryImage.h).
struct TQueueImage {
  std::vector<std::array<uint8_t, 4>> queue;      // 0xF004
  std::vector<std::array<uint8_t, 4>> params;     // 0xF00A
  std::vector<std::array<uint8_t, 4>> flex;       // 0xF00B (directory, or all when merged)
  std::vector<std::array<uint8_t, 4>> placement;  // descriptors when not merged
};

class Task_CL {
 public:
  // Algorithm 1 of the configuration: module by number, or the module named in the file's
  // header; template tasks from taskDir, module from modDir, library located from algDir.
  Task_CL(uint16_t moduleNumber, bool allTasks, TSpisAlg* algorithms, const std::string& configPath,
          const std::string& taskDir, const std::string& modDir, const std::string& algDir);
  Task_CL(const Task_CL&) = delete;
  Task_CL& operator=(const Task_CL&) = delete;

  // Makes the configuration again (the module change): the same steps as the constructor.
  void Create(uint16_t moduleNumber, const std::string& configPath, const std::string& taskDir,
              const std::string& modDir, const std::string& algDir);

  // ---- tasks ----
  int TaskCount() const { return static_cast<int>(tasks_.size()); }
  TParam* Task(int i);
  const TParam* Task(int i) const;
  std::string TaskName(int i) const;
  std::string TaskShortName(int i) const;
  int32_t TaskNumber(int i) const;
  uint16_t TaskAlgorithm(int i) const;
  int FindTaskByNumber(int32_t number) const;
  // From *start on, the first task running one of the numbers; *start moves to it; which
  // receives the index into numbers that matched.
  int FindTaskByAlgorithm(const std::vector<uint16_t>& numbers, int& start,
                          int* which = nullptr) const;
  // Algorithm 3.
  bool FindReference(uint16_t number, int filter, int startTask, int startEntry, int& taskIndex,
                     int& entryIndex) const;
  // markA: -1 any, 1 set, 0 clear.
  int FindReferenceEntry(uint16_t number, int markA, int startTask, int& entryIndex) const;
  // Algorithm 4. Options: onlyReferences, keepAll; size is the requested size test (0 none).
  void ParamViews(uint16_t algorithm, int taskIndex, bool onlyReferences, bool keepAll, int size,
                  std::vector<TParamView>& out) const;
  static bool SizeAllowed(uint16_t typeWord, int size, bool nonReference);

  // Algorithm 2.
  int AddTask(uint16_t algorithm, uint8_t flags, int position);
  // Appends a task built from a task record (reading a file).
  TParam* AppendTaskFromRecord(const TTaskRecord& rec, int32_t number);
  // Adds or replaces one entry from a parameter record; the first record of a task first
  // empties its entries and texts. Returns the text length L of a text value, else -1.
  int AddParamRecord(TParam& task, const TParamRecord& rec, bool firstOfTask);
  // The checks of step 4 once all entries of a task are in.
  void FinishTask(TParam& task);
  void SetParam(int taskIndex, int position, uint16_t value0, uint16_t value1, uint16_t typeWord,
                const std::string& name, const std::string& shortName, int32_t number = -1);
  int SetText(TParam& task, const std::string& text, int entryIndex);
  void DeleteTask(int index);
  void DeleteTaskByNumber(int32_t number);
  void DeleteUserTasks();
  bool CheckModuleHas(uint16_t algorithm, std::string& text, bool testOnly) const;

  int UserTaskCount() const { return TaskCount() - templateCount; }
  int FirstUserTask() const;

  // ---- header ----
  std::string Name() const { return name; }
  void SetName(const std::string& text);
  std::string ModuleName() const { return module.Name(); }
  const std::vector<std::string>& Messages() const { return messages; }

  // ---- checksum (Algorithm 5) ----
  void ComputeChecksum();
  std::string ChecksumText() const;
  std::vector<std::array<uint8_t, 4>> ChecksumCells(int n) const;
  uint32_t ChecksumWord() const { return checksum[0] | (static_cast<uint32_t>(checksum[1]) << 16); }

  // Element size of the first reference entry to a controller parameter (the short-names
  // chunk size, for instance); def when there is none.
  int ReferencedElementSize(uint16_t number, int def) const;
  int ReferencedElementCount(uint16_t number, int def) const;

  // Fields, in the order of the model.
  TModul module;
  TSpisAlg* algorithms;
  std::string name;  // configuration name, up to 47 characters
  int16_t checksumMarker = 0;
  std::string shortText;  // up to 8 characters
  uint16_t word60 = 0;
  int16_t word62 = 0;
  uint16_t moduleNumber = 0;
  std::array<uint32_t, 14> areaWords{};
  uint16_t taskCountField = 0;
  std::vector<std::unique_ptr<TParam>> tasks_;
  TQueueImage image;
  std::array<uint32_t, 4> bitCounters{};
  std::array<uint16_t, 2> checksum{};
  int32_t checksumElement = 0;
  uint8_t checksumType = 132;
  int32_t templateCount = 0;
  bool allTasks = false;
  std::array<uint16_t, 5> groupStarts{};
  std::string errorText;
  int32_t expectedParamBytes = 0;
  int32_t expectedFlexCells = 0;
  bool hasShortNames = false;
  bool hasChecksum = false;
  std::vector<std::string> fileNames;
  std::vector<std::string> messages;
  uint8_t exchangeBlockMode = 13;
  std::array<bool, 4> fits{true, true, true, true};
  std::array<uint32_t, 4> usedAreaBytes{};
  bool modified = false;
  std::vector<std::string> companionLines;

  // The 128 header bytes last read into this configuration: the bytes the format leaves
  // alone (offsets 47, 59, 66, 126) are written back from here.
  std::array<uint8_t, 128> headerRaw{};
  // Folders given at creation (for the module change).
  std::string taskDir, modDir, algDir;
  // Network number of the controller the configuration was read from (controller reads).
  int networkNumber = 0;

 private:
  void Reset();
  int32_t NextUserNumber() const;
};

}  // namespace ctl
