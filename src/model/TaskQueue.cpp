/*
 * Holds a configuration as tasks (TParam) with parameter entries and texts, together with its
 * header fields and messages. Create builds it by reading the configuration's header, then the
 * module template's tasks, then the user tasks, through ReadTaskFile. ReadTaskFile calls back into
 * AppendTaskFromRecord, AddParamRecord and FinishTask. The lookups find tasks by number or
 * algorithm, and entries that reference a number. The edits keep templateCount and taskCountField
 * equal to the current task counts and set modified. The checksum combines the user tasks'
 * algorithms with image.params cells.
 */
#include "model/TaskQueue.h"

#include <algorithm>

#include "library/LibraryFiles.h"
#include "model/TaskFile.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace ctl {

namespace {

// A UTF-8 text cut to n Windows-1251 characters. Every character has one byte in
// Windows-1251 (those without a form become '?'), so counting code points is enough.
std::string CutChars(const std::string& utf8, size_t n) {
  // A text of at most n bytes has at most n code points, so it needs no scan.
  if (utf8.size() <= n) return utf8;
  size_t chars = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<uint8_t>(utf8[i]) & 0xC0) == 0x80) continue;  // continuation byte
    // When the (n+1)-th code point starts, the text is cut before it; e.g. n = 2 on "абв" (6
    // bytes) cuts at byte 4.
    if (chars++ == n) return utf8.substr(0, i);
  }
  return utf8;
}

std::string Hex4(uint32_t v) {
  // Only the low 16 bits are printed, with width 4.
  return IntToHex(v & 0xFFFF, 4);
}

}  // namespace

// ---- TParam ----------------------------------------------------------------------------

int TParam::FindEntry(uint16_t internalNumber) const {
  // Returns the first match, so a duplicate internal number is found at its first position only.
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].internalNumber == internalNumber) return static_cast<int>(i);
  return -1;
}

const TAlgParam* TParam::ParamOf(const TTaskEntry& e) const {
  // Without an algorithm no entry can be resolved.
  if (!alg) return nullptr;
  return alg->Param(alg->FindParam(e.internalNumber));
}

std::string TParam::TextOf(const TTaskEntry& e) const {
  // The text slot index is split over the low bytes of the two value words; value0 0x05 and value1
  // 0x01 give slot 261. Out of range yields an empty text. SetText stores the index the same way.
  size_t pos = (e.value0 & 0xFF) | ((e.value1 & 0xFF) << 8);
  return pos < texts.size() ? texts[pos] : std::string();
}

// ---- Task_CL: creation -------------------------------------------------------------------

Task_CL::Task_CL(uint16_t moduleNumber, bool allTasksFlag, TSpisAlg* algs,
                 const std::string& configPath, const std::string& taskFolder,
                 const std::string& modFolder, const std::string& algFolder)
    : module(algs), algorithms(algs), allTasks(allTasksFlag) {
  // Construction goes straight through Create, which starts with Reset.
  Create(moduleNumber, configPath, taskFolder, modFolder, algFolder);
}

void Task_CL::Reset() {
  name.clear();
  checksumMarker = 0;
  shortText.clear();
  word60 = 0;
  word62 = 0;
  moduleNumber = 0;
  areaWords.fill(0);
  taskCountField = 0;
  tasks_.clear();
  image = {};
  // The reserves only size the vectors; they stay empty.
  image.queue.reserve(256);
  image.params.reserve(256);
  image.flex.reserve(256);
  bitCounters.fill(0);
  checksum.fill(0);
  checksumElement = 0;
  checksumType = 132;
  templateCount = 0;
  groupStarts.fill(0);
  errorText.clear();
  expectedParamBytes = 0;
  expectedFlexCells = 0;
  hasShortNames = false;
  hasChecksum = false;
  fileNames.clear();
  messages.clear();
  fits = {true, true, true, true};
  usedAreaBytes.fill(0);
  modified = false;
  companionLines.clear();
  headerRaw.fill(0);
}

void Task_CL::Create(uint16_t number, const std::string& configPath, const std::string& taskFolder,
                     const std::string& modFolder, const std::string& algFolder) {
  // Create can be called again on the same object, so everything is reset first.
  Reset();
  taskDir = taskFolder;
  modDir = modFolder;
  algDir = algFolder;

  LibraryFiles& lib = SharedLibrary();
  // The shared library is located and loaded once here, before modules and templates are read.
  if (!lib.Valid()) lib.LocateFrom(algFolder);
  if (lib.Valid() && lib.CachedCount() != lib.FileCount()) lib.LoadAll();

  auto templateOf = [&](uint16_t n) {
    return IncludeTrailingSeparator(taskFolder) + Hex4(n) + ".tsk";
  };
  bool done = false;
  if (!configPath.empty()) {
    // Header mode reads only the configuration's own header, which supplies the module number used
    // to pick the template.
    int t = ReadTaskFile(*this, configPath, TaskFileMode::Header, true);
    if (t >= 0 && moduleNumber != 0) {
      const uint16_t mn = moduleNumber;
      module.Load(mn, modFolder, algFolder);
      std::string tmpl = templateOf(mn);
      int read = 0;
      // Template tasks first; the header stays the configuration's own.
      ReadTaskFile(*this, tmpl, TaskFileMode::Template, false, &read);
      templateCount = read;
      // The configuration is itself the module template when its file name equals the template's
      // and it sits in a folder named TASK; its tasks have then been read already, and reading
      // them in Full mode would append them a second time.
      bool isTemplate =
          SameText(ExtractFileName(configPath), ExtractFileName(tmpl)) &&
          SameText(ExtractFileName(ExcludeTrailingSeparator(ExtractFileDir(configPath))), "TASK");
      if (!isTemplate) {
        int userRead = 0;
        ReadTaskFile(*this, configPath, TaskFileMode::Full, true, &userRead);
        // The count field covers template tasks plus user tasks read from the configuration.
        taskCountField = static_cast<uint16_t>(userRead + templateCount);
        fileNames.push_back(ExtractFileExt(configPath).empty() ? configPath + ".tsk" : configPath);
      } else {
        taskCountField = static_cast<uint16_t>(templateCount);
      }
      done = true;
    }
  }
  // Reached when no path was given, the file had no header (-1), or its header named module 0.
  if (!done) {
    // Without a (readable) configuration file: the module's template with its header.
    module.Load(number, modFolder, algFolder);
    moduleNumber = number;
    std::string tmpl = templateOf(number);
    int read = 0;
    ReadTaskFile(*this, tmpl, TaskFileMode::Template, true, &read);
    // The template header, read with ownHeader set, may overwrite moduleNumber; a zero there falls
    // back to the requested number.
    if (moduleNumber == 0) moduleNumber = number;
    templateCount = read;
    taskCountField = static_cast<uint16_t>(read);
  }

  // Findings: the module's first, then those of the file reading, then the user tasks'.
  std::vector<std::string> found = module.Messages();
  module.ClearMessages();
  found.insert(found.end(), messages.begin(), messages.end());
  // Only user tasks with findings get a heading line (name, short name, algorithm) followed by
  // their own messages.
  for (auto& t : tasks_) {
    if (!t->IsUser() || t->messages.empty()) continue;
    found.push_back(kMsgTask + t->name + " / " + t->shortName + " алгоритм " + Hex4(t->algorithm) +
                    " " + (t->alg ? t->alg->Name() : std::string()));
    for (auto& m : t->messages) found.push_back(m);
  }
  messages = std::move(found);

  int ti, ei;
  // A configuration has short names or a checksum when any reference entry points at these
  // parameter numbers; ti and ei keep the checksum's location.
  hasShortNames = FindReference(kParamShortNames, -1, 0, 0, ti, ei);
  hasChecksum = FindReference(kParamChecksum, -1, 0, 0, ti, ei);
  if (hasChecksum) {
    const TParam* t = Task(ti);
    if (const TAlgParam* p = t->ParamOf(t->entries[ei])) {
      // A parameter with count 0 gets checksumElement -1; ChecksumCells then places the checksum
      // in cell 0.
      checksumElement = p->count == 0 ? -1 : 0;
      checksumType = p->typeCode;
    }
  }
}

// ---- Task_CL: lookups --------------------------------------------------------------------

TParam* Task_CL::Task(int i) {
  return i >= 0 && i < TaskCount() ? tasks_[static_cast<size_t>(i)].get() : nullptr;
}
const TParam* Task_CL::Task(int i) const {
  return i >= 0 && i < TaskCount() ? tasks_[static_cast<size_t>(i)].get() : nullptr;
}
std::string Task_CL::TaskName(int i) const {
  auto* t = Task(i);
  return t ? t->name : std::string();
}
std::string Task_CL::TaskShortName(int i) const {
  auto* t = Task(i);
  return t ? t->shortName : std::string();
}
int32_t Task_CL::TaskNumber(int i) const {
  auto* t = Task(i);
  return t ? t->number : 0;
}
uint16_t Task_CL::TaskAlgorithm(int i) const {
  auto* t = Task(i);
  return t ? t->algorithm : 0;
}

int Task_CL::FindTaskByNumber(int32_t number) const {
  for (int i = 0; i < TaskCount(); ++i)
    if (tasks_[static_cast<size_t>(i)]->number == number) return i;
  return -1;
}

int Task_CL::FindTaskByAlgorithm(const std::vector<uint16_t>& numbers, int& start,
                                 int* which) const {
  // start is both input and output: it is set to the found task, so a caller passing start + 1
  // again walks to the next match; which receives the index into numbers.
  for (int i = std::max(start, 0); i < TaskCount(); ++i) {
    for (size_t k = 0; k < numbers.size(); ++k) {
      if (tasks_[static_cast<size_t>(i)]->algorithm == numbers[k]) {
        start = i;
        if (which) *which = static_cast<int>(k);
        return i;
      }
    }
  }
  return -1;
}

int Task_CL::FirstUserTask() const {
  for (int i = 0; i < TaskCount(); ++i)
    if (tasks_[static_cast<size_t>(i)]->IsUser()) return i;
  return -1;
}

bool Task_CL::FindReference(uint16_t number, int filter, int startTask, int startEntry,
                            int& taskIndex, int& entryIndex) const {
  taskIndex = -1;
  entryIndex = -1;
  // A filter of -100 or below selects by task number and internal number instead: filter -105
  // finds the first task with this number that has an entry of internal number 5.
  if (filter <= -100) {
    const int internal = -filter - 100;
    for (int i = std::max(startTask, 0); i < TaskCount(); ++i) {
      const TParam& t = *tasks_[static_cast<size_t>(i)];
      if (t.number != number) continue;
      int e = t.FindEntry(static_cast<uint16_t>(internal));
      if (e >= 0) {
        taskIndex = i;
        entryIndex = e;
        return true;
      }
    }
    return false;
  }
  for (int i = std::max(startTask, 0); i < TaskCount(); ++i) {
    const TParam& t = *tasks_[static_cast<size_t>(i)];
    // startEntry applies only to the task at startTask; later tasks are searched from their first
    // entry.
    size_t e0 = i == startTask ? static_cast<size_t>(std::max(startEntry, 0)) : 0;
    for (size_t e = e0; e < t.entries.size(); ++e) {
      const TTaskEntry& en = t.entries[e];
      if (en.value0 != number) continue;
      const TAlgParam* p = t.ParamOf(en);
      if (!p || !p->reference) continue;
      // Filters: -3 skips marked parameters, -4 keeps only marked ones, -2 keeps only group 0, a
      // filter of 0 or above skips entries of that group; -1 takes any reference.
      if (filter == -3 && p->markA) continue;
      if (filter == -4 && !p->markA) continue;
      if (filter == -2 && p->group != 0) continue;
      if (filter >= 0 && p->group == filter) continue;
      taskIndex = i;
      entryIndex = static_cast<int>(e);
      return true;
    }
  }
  return false;
}

int Task_CL::FindReferenceEntry(uint16_t number, int markA, int startTask, int& entryIndex) const {
  entryIndex = -1;
  for (int i = std::max(startTask, 0); i < TaskCount(); ++i) {
    const TParam& t = *tasks_[static_cast<size_t>(i)];
    for (size_t e = 0; e < t.entries.size(); ++e) {
      const TTaskEntry& en = t.entries[e];
      if (en.value0 != number) continue;
      const TAlgParam* p = t.ParamOf(en);
      if (!p || !p->reference) continue;
      // markA 1 keeps only marked parameters, 0 only unmarked ones; any other value takes both.
      if (markA == 1 && !p->markA) continue;
      if (markA == 0 && p->markA) continue;
      entryIndex = static_cast<int>(e);
      return i;
    }
  }
  return -1;
}

bool Task_CL::SizeAllowed(uint16_t typeWord, int size, bool nonReference) {
  // Bits 12 and 13 of the type word choose the allowed sizes; e.g. 0x2000 gives case 2 (8, 4 or 2
  // bytes). With both bits clear only size 8 passes, and only for a non-reference.
  switch ((typeWord >> 12) & 3) {
    case 1:
      return size == 8 || size == 4 || size == 2 || size == 1;
    case 2:
      return size == 8 || size == 4 || size == 2;
    case 3:
      return size == 8 || size == 4;
    default:
      return size == 8 && nonReference;
  }
}

// One view per algorithm parameter, in algorithm order.
void Task_CL::ParamViews(uint16_t algorithm, int taskIndex, bool onlyReferences, bool keepAll,
                         int size, std::vector<TParamView>& out) const {
  const TAlgoritms* a = module.Algorithm(algorithm);
  if (!a) return;
  const TParam* task = Task(taskIndex);
  for (int i = 0; i < a->ParamCount(); ++i) {
    const TAlgParam& p = *a->Param(i);
    if (onlyReferences && !p.reference) continue;
    TParamView v;
    v.position = i;
    v.internalNumber = static_cast<uint8_t>(p.internalNumber);
    v.typeCode = p.typeCode;
    v.markA = p.markA;
    v.notReference = !p.reference;
    v.count = p.count;
    v.size = p.size;
    v.group = p.group;
    v.taskIndex = taskIndex;
    v.typeWord = p.TypeWord();
    if (task) {
      v.entryIndex = task->FindEntry(p.internalNumber);
      // The task's stored type word replaces the algorithm's default.
      if (v.entryIndex >= 0) v.typeWord = task->entries[static_cast<size_t>(v.entryIndex)].typeWord;
      // With keepAll, or without a task, every parameter (references only, when asked) is listed,
      // present in the task or not; otherwise missing entries and, for size > 0, disallowed sizes
      // are dropped.
      if (!keepAll) {
        if (v.entryIndex < 0) continue;
        if (size > 0 && !SizeAllowed(v.typeWord, size, !onlyReferences)) continue;
      }
    }
    out.push_back(v);
  }
}

int Task_CL::ReferencedElementSize(uint16_t number, int def) const {
  int e;
  // Uses the first reference entry to this number in any task, marked or not.
  int t = FindReferenceEntry(number, -1, 0, e);
  if (t < 0) return def;
  const TParam* task = Task(t);
  const TAlgParam* p = task->ParamOf(task->entries[static_cast<size_t>(e)]);
  return p ? p->size : def;
}

int Task_CL::ReferencedElementCount(uint16_t number, int def) const {
  int e;
  int t = FindReferenceEntry(number, -1, 0, e);
  if (t < 0) return def;
  const TParam* task = Task(t);
  const TAlgParam* p = task->ParamOf(task->entries[static_cast<size_t>(e)]);
  return p ? p->count : def;
}

// ---- Task_CL: edits ----------------------------------------------------------------------

int32_t Task_CL::NextUserNumber() const {
  int32_t best = 0;
  bool any = false;
  for (auto& t : tasks_)
    if (t->IsUser()) {
      // The first user task seeds the maximum, so negative numbers count too; with no user task
      // the result is 1.
      best = any ? std::max(best, t->number) : t->number;
      any = true;
    }
  return any ? best + 1 : 1;
}

TParam* Task_CL::AppendTaskFromRecord(const TTaskRecord& rec, int32_t number) {
  auto t = std::make_unique<TParam>();
  // Names are cut to the configuration limits in characters, not bytes.
  t->name = CutChars(rec.name, kTaskNameMax);
  t->shortName = CutChars(rec.shortName, kShortNameMax);
  t->number = number;
  t->algorithm = rec.algorithm;
  t->word64 = rec.word64;
  t->flags = rec.flags;
  t->reserved67 = rec.reserved67;
  t->word68 = rec.word68;
  t->dword72 = rec.dword72;
  t->word76 = rec.word76;
  t->declaredCount = rec.paramCount;
  t->alg = module.Algorithm(rec.algorithm);
  if (!t->alg) {
    t->messages.push_back(kMsgNoAlgorithm + Hex4(rec.algorithm));
  } else if (t->IsUser() && rec.paramCount != t->alg->ParamCount()) {
    t->messages.push_back(kMsgCountMismatch);
  }
  tasks_.push_back(std::move(t));
  return tasks_.back().get();
}

int Task_CL::AddParamRecord(TParam& task, const TParamRecord& rec, bool firstOfTask) {
  if (firstOfTask) {
    // The first record of a task discards entries and texts left from before.
    task.entries.clear();
    task.texts.clear();
  }
  if (!task.alg) return -1;
  int idx = task.alg->FindParam(rec.internalNumber);
  if (idx < 0) {
    if (task.IsUser())
      task.messages.push_back(kMsgUnknownParam + rec.name + kMsgInternalNumber +
                              std::to_string(rec.internalNumber) + kMsgNotInAlgorithm);
    return -1;
  }
  const TAlgParam& p = *task.alg->Param(idx);
  int e = task.FindEntry(rec.internalNumber);
  // A second record with the same internal number overwrites the existing entry instead of adding
  // one.
  if (e < 0) {
    task.entries.emplace_back();
    e = static_cast<int>(task.entries.size()) - 1;
  }
  TTaskEntry& en = task.entries[static_cast<size_t>(e)];
  en.name = CutChars(rec.name, kTaskNameMax);
  en.shortName = CutChars(rec.shortName, kShortNameMax);
  en.value0 = rec.value0;
  en.value1 = rec.value1;
  en.typeWord = rec.typeWord;
  en.internalNumber = rec.internalNumber;
  en.position = idx;
  // Returns the parameter's count for a text value, -1 otherwise and on every failure.
  return IsTextValue(p) ? p.count : -1;
}

void Task_CL::FinishTask(TParam& task) {
  if (!task.alg || !task.IsUser() || task.declaredCount <= 0) return;
  // Missing parameters are reported only when the entry count equals the declared count; other
  // cases return without a message.
  if (static_cast<int>(task.entries.size()) != task.declaredCount) return;
  for (auto& p : task.alg->Params())
    if (task.FindEntry(p.internalNumber) < 0)
      task.messages.push_back(kMsgMissingParam + p.name + kMsgInternalNumber +
                              std::to_string(p.internalNumber));
}

int Task_CL::AddTask(uint16_t algorithm, uint8_t flags, int position) {
  // Fails with -1 when the module lacks the algorithm.
  const TAlgoritms* a = module.HasAlgorithm(algorithm) ? module.Algorithm(algorithm) : nullptr;
  if (!a) return -1;
  auto t = std::make_unique<TParam>();
  t->name = CutChars(a->Name(), kTaskNameMax);
  t->number = NextUserNumber();
  t->word64 = 0xFFFF;
  t->word68 = 0xFFFF;
  t->dword72 = 0;
  // word76 starts as the new task's number, cut to 16 bits.
  t->word76 = static_cast<uint16_t>(t->number);
  t->flags = flags;
  t->algorithm = algorithm;
  t->alg = a;
  t->declaredCount = a->ParamCount();
  tasks_.push_back(std::move(t));
  int index = TaskCount() - 1;
  // Position 0, negative, or at or past the end leaves the task last; with five tasks, position 2
  // moves the new one from index 5 to index 2.
  if (position > 0 && position < index) {
    auto moved = std::move(tasks_.back());
    tasks_.pop_back();
    tasks_.insert(tasks_.begin() + position, std::move(moved));
    index = position;
  }
  // The template count counts the tasks without the user bit.
  if (!(flags & kTaskUserBit)) ++templateCount;
  taskCountField = static_cast<uint16_t>(TaskCount());
  modified = true;
  return index;
}

void Task_CL::SetParam(int taskIndex, int position, uint16_t value0, uint16_t value1,
                       uint16_t typeWord, const std::string& pname, const std::string& pshort,
                       int32_t) {
  TParam* t = Task(taskIndex);
  if (!t || !t->alg) return;
  const TAlgParam* p = t->alg->Param(position);
  if (!p) return;
  TParamRecord rec;
  rec.name = pname.empty() ? p->name : pname;
  rec.shortName = pshort.empty() ? p->shortName : pshort;
  rec.value0 = value0;
  rec.value1 = value1;
  if (p->reference && value1 == 0xFFFF) rec.value1 = p->defaultArea;
  rec.typeWord = typeWord == 0xFFFF ? p->TypeWord() : typeWord;
  rec.internalNumber = p->internalNumber;
  AddParamRecord(*t, rec, false);
  modified = true;
}

int Task_CL::SetText(TParam& task, const std::string& text, int entryIndex) {
  size_t pos = task.texts.size();
  for (size_t i = 0; i < task.texts.size(); ++i)
    if (task.texts[i] == kFreeTextSlot) {
      pos = i;
      break;
    }
  if (pos == task.texts.size())
    task.texts.push_back(text);
  else
    task.texts[pos] = text;
  if (entryIndex >= 0 && static_cast<size_t>(entryIndex) < task.entries.size()) {
    task.entries[static_cast<size_t>(entryIndex)].value0 = static_cast<uint16_t>(pos & 0xFF);
    task.entries[static_cast<size_t>(entryIndex)].value1 = static_cast<uint16_t>((pos >> 8) & 0xFF);
  }
  return static_cast<int>(pos);
}

void Task_CL::DeleteTask(int index) {
  const TParam* t = Task(index);
  if (!t) return;
  // The template count is lowered for tasks without the user bit, never below 0.
  if (!t->IsUser() && templateCount > 0) --templateCount;
  tasks_.erase(tasks_.begin() + index);
  taskCountField = static_cast<uint16_t>(TaskCount());
  modified = true;
}

void Task_CL::DeleteTaskByNumber(int32_t number) {
  DeleteTask(FindTaskByNumber(number));
}

void Task_CL::DeleteUserTasks() {
  std::erase_if(tasks_, [](const std::unique_ptr<TParam>& t) { return t->IsUser(); });
  // Only user tasks are removed, so templateCount cannot exceed what remains; the image, group
  // starts and used area bytes are cleared with them.
  templateCount = std::min(templateCount, TaskCount());
  taskCountField = static_cast<uint16_t>(TaskCount());
  image = {};
  groupStarts.fill(0);
  usedAreaBytes.fill(0);
  modified = true;
}

bool Task_CL::CheckModuleHas(uint16_t algorithm, std::string& text, bool testOnly) const {
  bool ok = module.HasAlgorithm(algorithm);
  if (ok && !testOnly) {
    int start = 0;
    // On success text receives the index of the first task with this algorithm; when testOnly,
    // text is left alone on success.
    int i = FindTaskByAlgorithm({algorithm}, start);
    if (i < 0)
      ok = false;
    else
      text = std::to_string(i);
  }
  // On failure the message is prefixed to whatever text held, e.g. the task index when the module
  // has the algorithm but no task uses it.
  if (!ok) text = kMsgModuleType + ("\"" + module.Name() + "\"") + kMsgNoSuchAlgorithm + text;
  return ok;
}

void Task_CL::SetName(const std::string& text) {
  name = CutChars(CutChars(text, 48), kConfigNameMax);
}

// ---- checksum ----------------------------------------------------------------------------

void Task_CL::ComputeChecksum() {
  uint16_t w1 = 0, w2 = 0;
  uint16_t k = 0;
  for (auto& t : tasks_)
    if (t->IsUser()) w1 = static_cast<uint16_t>(w1 + static_cast<uint16_t>(++k) * t->algorithm);
  uint16_t m = 1;
  for (auto& c : image.params) {
    uint16_t a = static_cast<uint16_t>(c[0] | (c[1] << 8));
    uint16_t b = static_cast<uint16_t>(c[2] | (c[3] << 8));
    // Each 4-byte cell is two little-endian words a and b with weights m and m + 1, m stepping 1,
    // 3, 5 ...: cells (1,2) and (3,4) give 1*1 + 2*2 + 3*3 + 4*4 = 30.
    w2 = static_cast<uint16_t>(w2 + m * a + (m + 1) * b);
    m = static_cast<uint16_t>(m + 2);
  }
  checksum = {w1, w2};
}

std::string Task_CL::ChecksumText() const {
  // Each word is printed low byte first: checksum[0] = 0x1234 gives "3412".
  return IntToHex(checksum[0] & 0xFF, 2) + IntToHex(checksum[0] >> 8, 2) +
         IntToHex(checksum[1] & 0xFF, 2) + IntToHex(checksum[1] >> 8, 2);
}

std::vector<std::array<uint8_t, 4>> Task_CL::ChecksumCells(int n) const {
  // Returns n zeroed cells, n below 0 counting as 0; only with a checksum parameter does one cell
  // get the two words, low bytes first.
  std::vector<std::array<uint8_t, 4>> cells(static_cast<size_t>(std::max(n, 0)));
  if (!hasChecksum || cells.empty()) return cells;
  // An element index outside the cells, including -1, falls back to cell 0.
  size_t at = checksumElement >= 0 && static_cast<size_t>(checksumElement) < cells.size()
                  ? static_cast<size_t>(checksumElement)
                  : 0;
  cells[at] = {static_cast<uint8_t>(checksum[0]), static_cast<uint8_t>(checksum[0] >> 8),
               static_cast<uint8_t>(checksum[1]), static_cast<uint8_t>(checksum[1] >> 8)};
  return cells;
}

}  // namespace ctl
