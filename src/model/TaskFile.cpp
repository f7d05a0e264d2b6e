/*
 * Reads and writes task files: a fixed header, then for each task one task record followed by its
 * parameter records, where a text value is spread over several copies of its parameter record,
 * four bytes each. ReadTaskFileBytes fills a Task_CL from such bytes, taking the header fields
 * unless a template is read without its own header; ReadTaskFile first fetches the bytes from the
 * shared library or from disk. TaskFileBytes builds the bytes back, computing the checksum first
 * when the configuration has one, and WriteTaskFile names and writes them, with an optional
 * companion text file. ChangeModule rebuilds a configuration for another module number by way of a
 * temporary task file.
 */
#include "model/TaskFile.h"


#include "library/LibraryFiles.h"
#include "model/MemoryImage.h"
#include "model/TaskQueue.h"
#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace ctl {

using namespace tsk;

namespace {

// Only the low 16 bits are printed, as four hex digits, so 0x1A2B3 is printed from 0xA2B3.
std::string Hex4(uint32_t v) {
  return IntToHex(v & 0xFFFF, 4);
}

std::string BrokenFile(const std::string& name) {
  return std::string(kMsgBrokenFile) + "\"" + name + "\"";
}

// Text fields in the file are in code page 1251; the configuration keeps them as UTF-8.
std::string Utf8Field(const uint8_t* field, size_t size) {
  return Cp1251ToUtf8(GetText(field, size));
}

// zeroEnd is handed on to PutText unchanged; SIZE_MAX is the value used when the caller gives
// none.
void PutUtf8(uint8_t* field, size_t size, const std::string& utf8, size_t zeroEnd = SIZE_MAX) {
  PutText(field, size, Utf8ToCp1251(utf8), zeroEnd);
}

// The library is located from the given path only while it is not yet valid, so the first path
// that makes it valid decides.
void EnsureLibrary(const std::string& path) {
  LibraryFiles& lib = SharedLibrary();
  if (!lib.Valid()) lib.LocateFrom(path);
}

}  // namespace

// ParseTaskFile calls this to learn how many characters a parameter's text value holds. It looks
// up the task's algorithm and the parameter by internal number, and gives 0 when either is unknown
// or the parameter is not text. The lambda captures config by reference and must not outlive it.
tsk::TextLengthFn TextLengthOf(const Task_CL& config) {
  return [&config](const TaskBytes& t, const ParamBytes& p) -> int {
    const TAlgoritms* a = config.module.Algorithm(LeU16(&t[kTskAlgorithm]));
    if (!a) return 0;
    const TAlgParam* d = a->Param(a->FindParam(LeU16(&p[kPrmInternal])));
    return d && IsTextValue(*d) ? d->count : 0;
  };
}

// Returns the header's task count, which can differ from the tasks actually read (tasksRead).
// Returns -1 when the bytes are shorter than a header.
int ReadTaskFileBytes(Task_CL& config, const std::string& bytes, const std::string& name,
                      TaskFileMode mode, bool ownHeader, int* tasksRead) {
  if (tasksRead) *tasksRead = 0;
  // Nothing in config changes except that the file is reported as broken.
  if (bytes.size() < kHeaderSize) {
    config.messages.push_back(BrokenFile(name));
    return -1;
  }
  HeaderBytes hdr;
  std::memcpy(hdr.data(), bytes.data(), kHeaderSize);
  const int T = LeU16(&hdr[kHdrTaskCount]);
  std::array<uint32_t, kAreaWords> areas;
  for (int i = 0; i < kAreaWords; ++i)
    areas[static_cast<size_t>(i)] = LeU32(&hdr[kHdrAreas + 4 * i]);

  // A template read without its own header keeps the configuration's header fields; only its area
  // words are taken, at the step below.
  if (mode != TaskFileMode::Template || ownHeader) {
    config.headerRaw = hdr;
    config.name = Utf8Field(&hdr[kHdrName], kHdrNameSize);
    config.checksumMarker = static_cast<int16_t>(LeU16(&hdr[kHdrMarker]));
    config.shortText = Utf8Field(&hdr[kHdrShort], 9);
    config.word60 = LeU16(&hdr[kHdrWord60]);
    config.word62 = static_cast<int16_t>(LeU16(&hdr[kHdrWord62]));
    config.moduleNumber = LeU16(&hdr[kHdrModule]);
    config.areaWords = areas;
    config.taskCountField = static_cast<uint16_t>(T);
  }
  if (mode == TaskFileMode::Header) {
    // A low nibble of 0xF in the marker means the first area word holds the checksum, low half
    // first: an area word of 0x12345678 gives {0x5678, 0x1234}.
    if ((config.checksumMarker & 0xF) == 0xF) {
      config.checksum = {static_cast<uint16_t>(config.areaWords[0]),
                         static_cast<uint16_t>(config.areaWords[0] >> 16)};
    }
    return T;
  }
  if (mode == TaskFileMode::Template) config.areaWords = areas;

  TaskFileLayout layout = ParseTaskFile(bytes, TextLengthOf(config));
  int k = 0;
  for (const TaskRecords& tr : layout.tasks) {
    TTaskRecord rec;
    rec.name = Utf8Field(&tr.rec[kTskName], kTskNameSize);
    rec.shortName = Utf8Field(&tr.rec[kTskShort], kTskShortSize);
    rec.number = LeU16(&tr.rec[kTskNumber]);
    rec.algorithm = LeU16(&tr.rec[kTskAlgorithm]);
    rec.word64 = LeU16(&tr.rec[kTskWord64]);
    rec.flags = tr.rec[kTskFlags];
    rec.reserved67 = tr.rec[kTskReserved67];
    rec.word68 = LeU16(&tr.rec[kTskWord68]);
    rec.dword72 = LeU32(&tr.rec[kTskWord72]);
    rec.word76 = LeU16(&tr.rec[kTskWord76]);
    rec.paramCount = LeU16(&tr.rec[kTskParamCount]);
    // Template tasks lose the user bit, so every one of them takes the counted-down number below.
    if (mode == TaskFileMode::Template) rec.flags &= static_cast<uint8_t>(~kTaskUserBit);
    // User tasks are numbered by their position k; the others count down from 0xFFFE, so a
    // non-user task at k = 2 gets 0xFFFC.
    int32_t number = (rec.flags & kTaskUserBit) ? k : 0xFFFE - k;
    TParam* task = config.AppendTaskFromRecord(rec, number);
    bool first = true;
    for (const ParamRecords& pr : tr.params) {
      TParamRecord p;
      p.name = Utf8Field(&pr.rec[kPrmName], kPrmNameSize);
      p.shortName = Utf8Field(&pr.rec[kPrmShort], kPrmShortSize);
      p.value0 = LeU16(&pr.rec[kPrmValue0]);
      p.value1 = LeU16(&pr.rec[kPrmValue1]);
      p.typeWord = LeU16(&pr.rec[kPrmTypeWord]);
      p.internalNumber = LeU16(&pr.rec[kPrmInternal]);
      // first is true only for the first parameter record of each task. A positive result is the
      // text length of a text parameter.
      int len = config.AddParamRecord(*task, p, first);
      first = false;
      if (len > 0) {
        std::string text = TextValueBytes(pr);
        // The text comes in four-byte pieces and is cut to its length: length 10 read from three
        // records (12 bytes) keeps 10.
        text.resize(static_cast<size_t>(len), '\0');  // always long enough when complete
        config.SetText(*task, Cp1251ToUtf8(text), task->FindEntry(p.internalNumber));
      }
    }
    config.FinishTask(*task);
    ++k;
  }
  if (tasksRead) *tasksRead = k;
  // On an incomplete file the tasks parsed so far stay in config, and the header count is still
  // returned.
  if (!layout.complete) config.messages.push_back(BrokenFile(name));
  return T;
}

int ReadTaskFile(Task_CL& config, const std::string& path, TaskFileMode mode, bool ownHeader,
                 int* tasksRead) {
  if (tasksRead) *tasksRead = 0;
  EnsureLibrary(path);
  LibraryFiles& lib = SharedLibrary();
  // A path without an extension gets .tsk.
  std::string name = ExtractFileExt(path).empty() ? path + ".tsk" : path;
  std::string bytes, error;
  bool have = false;
  // A template is taken only from a stream already open in the library; other names that are not
  // library names are read from disk.
  if (mode == TaskFileMode::Template) {
    if (MemoryStream* s = lib.GetStreamIfOpen(name)) bytes = s->Data(), have = true;
  } else if (!lib.IsLibraryFileName(name)) {
    if (auto s = LibraryFiles::ReadExternalFile(name, &error))
      bytes = std::move(s->Data()), have = true;
  } else {
    if (MemoryStream* s = lib.GetStreamIfOpen(name)) bytes = s->Data(), have = true;
    // A user's file that merely looks like a library file.
    else if (auto e = LibraryFiles::ReadExternalFile(name, &error))
      bytes = std::move(e->Data()), have = true;
  }
  // A file that is there but cannot be taken (a device, a pipe, far too large) is named;
  // a missing one is the caller's to report.
  if (!have && !error.empty()) config.messages.push_back(error);
  if (!have) return -1;
  return ReadTaskFileBytes(config, bytes, name, mode, ownHeader, tasksRead);
}

// Changes config as it builds: area words are zeroed, and the marker is set to 15 with the
// checksum in the first area word, or to 0. The image is built before the checksum because the
// checksum is computed over it.
std::string TaskFileBytes(Task_CL& config) {
  config.areaWords.fill(0);
  if (config.hasChecksum) {
    BuildImage(config, true);
    config.ComputeChecksum();
    config.checksumMarker = 15;
    config.areaWords[0] = config.ChecksumWord();
  } else {
    config.checksumMarker = 0;
  }
  // Only user tasks are written unless allTasks is set.
  std::vector<const TParam*> written;
  for (int i = 0; i < config.TaskCount(); ++i)
    if (config.allTasks || config.Task(i)->IsUser()) written.push_back(config.Task(i));

  // Starting from the raw header keeps its bytes that no field below overwrites.
  HeaderBytes hdr = config.headerRaw;
  PutUtf8(&hdr[kHdrName], kHdrNameSize, config.name, kHdrNameZeroEnd);
  PutLeU16(&hdr[kHdrMarker], static_cast<uint16_t>(config.checksumMarker));
  PutUtf8(&hdr[kHdrShort], 9, config.shortText, kHdrShortZeroEnd - kHdrShort);
  PutLeU16(&hdr[kHdrWord60], config.word60);
  PutLeU16(&hdr[kHdrWord62], static_cast<uint16_t>(config.word62));
  PutLeU16(&hdr[kHdrModule], config.moduleNumber);
  for (int i = 0; i < kAreaWords; ++i)
    PutLeU32(&hdr[kHdrAreas + 4 * i], config.areaWords[static_cast<size_t>(i)]);
  // The count is the number of tasks written, not TaskCount.
  PutLeU16(&hdr[kHdrTaskCount], static_cast<uint16_t>(written.size()));

  // One record per entry is counted, but a text value takes several, so the reservation is only a
  // lower bound.
  size_t size = kHeaderSize;
  for (auto* t : written) size += kTaskRecordSize + kParamRecordSize * t->entries.size();
  std::string out;
  out.reserve(size);
  auto put = [&out](const uint8_t* p, size_t n) {
    out.append(reinterpret_cast<const char*>(p), n);
  };
  put(hdr.data(), kHeaderSize);

  for (const TParam* t : written) {
    TaskBytes r{};
    PutUtf8(&r[kTskName], kTskNameSize, t->name);
    PutUtf8(&r[kTskShort], kTskShortSize, t->shortName);
    PutLeU16(&r[kTskNumber], static_cast<uint16_t>(t->number));
    PutLeU16(&r[kTskAlgorithm], t->algorithm);
    PutLeU16(&r[kTskWord64], t->word64);
    r[kTskFlags] = t->flags;
    PutLeU16(&r[kTskWord68], t->word68);
    PutLeU32(&r[kTskWord72], t->dword72);
    PutLeU16(&r[kTskWord76], t->word76);
    PutLeU16(&r[kTskParamCount], static_cast<uint16_t>(t->entries.size()));
    put(r.data(), kTaskRecordSize);
    for (const TTaskEntry& e : t->entries) {
      ParamBytes p{};
      PutLeU16(&p[kPrmTaskNumber], static_cast<uint16_t>(t->number));
      PutUtf8(&p[kPrmName], kPrmNameSize, e.name);
      PutUtf8(&p[kPrmShort], kPrmShortSize, e.shortName);
      PutLeU16(&p[kPrmValue0], e.value0);
      PutLeU16(&p[kPrmValue1], e.value1);
      PutLeU16(&p[kPrmTypeWord], e.typeWord);
      PutLeU16(&p[kPrmInternal], e.internalNumber);
      PutLeU32(&p[kPrmPosition], static_cast<uint32_t>(e.position));
      const TAlgParam* d = t->ParamOf(e);
      PutLeU32(&p[kPrmGroup], d ? d->group : 0);
      p[kPrmOne] = 1;
      // The text is padded with spaces to count and then with zeros to a multiple of four. Each
      // four-byte piece goes into a copy of the same record. With count 10, "abc" becomes 10
      // characters, then 12 bytes, so three records.
      if (d && IsTextValue(*d) && d->count > 0) {
        std::string text = Utf8ToCp1251(t->TextOf(e));
        text.resize(d->count, ' ');
        size_t records = (text.size() + 3) / 4;
        text.resize(records * 4, '\0');
        for (size_t i = 0; i < records; ++i) {
          std::memcpy(&p[kPrmValue0], text.data() + 4 * i, 4);
          put(p.data(), kParamRecordSize);
        }
      } else {
        put(p.data(), kParamRecordSize);
      }
    }
  }
  return out;
}

std::string TaskFileNameFor(const Task_CL& config, const std::string& path, bool addSuffix) {
  // A path holding .TSK anywhere, in any case, is kept as it is. Otherwise the extension is
  // replaced: "dir/q.cfg" with word60 0x12 and addSuffix gives "dir/q_0012.tsk".
  if (UpperUtf8(path).find(".TSK") != std::string::npos) return path;
  std::string base = ChangeFileExt(ExtractFileName(path), "");
  std::string dir = ExtractFileDir(path);
  std::string name = base;
  if (addSuffix && config.word60 != 0) name += "_" + Hex4(config.word60);
  name += ".tsk";
  return dir.empty() ? name : IncludeTrailingSeparator(dir) + name;
}

bool WriteTaskFile(Task_CL& config, const std::string& path, bool addSuffix, bool writeCompanion,
                   std::string* error, Host* host) {
  EnsureLibrary(path);
  // The refusal is shown through the host, or through NullHost when none is given.
  if (!SharedLibrary().MayWrite(path)) {
    (host ? *host : NullHost()).Ask(kMsgZipWrite, QuestionKind::Error, {Answer::Ok});
    if (error) *error = kMsgZipWrite;
    return false;
  }
  std::string fileName = TaskFileNameFor(config, path, addSuffix);
  std::string dir = ExtractFileDir(fileName);
  if (!dir.empty() && !DirectoryExists(dir) && !ForceDirectories(dir)) {
    if (error) *error = "Невозможно создать каталог \"" + dir + "\"";
    return false;
  }
  std::string bytes = TaskFileBytes(config);
  std::string why;
  if (!WriteFileAtomic(fileName, bytes, &why)) {
    if (error) *error = why;
    return false;
  }
  // fileNames is set to the task file before the companion is written, so a failed companion write
  // leaves it set while modified stays unchanged.
  config.fileNames.assign(1, fileName);
  if (!config.companionLines.empty() && writeCompanion) {
    std::string companion = ChangeFileExt(fileName, ".txt");
    std::string text;
    for (auto& line : config.companionLines) text += Utf8ToCp1251(line) + "\r\n";
    if (!WriteFileAtomic(companion, text, &why)) {
      if (error) *error = why;
      return false;
    }
    bool replaced = false;
    // Every name containing .txt becomes the companion; when there is none, the companion is
    // appended.
    for (auto& n : config.fileNames)
      if (n.find(".txt") != std::string::npos) n = companion, replaced = true;
    if (!replaced) config.fileNames.push_back(companion);
  }
  // modified is cleared only after every write has succeeded.
  config.modified = false;
  return true;
}

std::string TemporaryTaskFileName(const std::string& folder) {
  std::string base = IncludeTrailingSeparator(folder) + kTempTaskBase;
  while (FileExists(base + ".tsk")) base += "1";
  return base + ".tsk";
}

// Writes config with the new module number to a temporary file, then Create rebuilds config from
// that file when the module's .mod and template .tsk streams are open in the library. Without a
// temporary folder the remembered file is used as it stands. True when no message arose.
bool ChangeModule(Task_CL& config, uint16_t newModule, const std::string& tempFolder,
                  const std::string& taskDir, const std::string& modDir, std::string& message) {
  message.clear();
  config.messages.clear();
  std::string remembered = config.fileNames.empty() ? std::string() : config.fileNames.front();
  std::string file = remembered;
  std::string temp;
  const std::vector<std::string> companion = config.companionLines;
  // Put back when the configuration is not made again: the temporary write sets the new
  // module number into the header and clears the modified flag.
  const uint16_t oldModule = config.moduleNumber;
  const bool wasModified = config.modified;
  bool recreated = false;
  if (!tempFolder.empty()) {
    temp = TemporaryTaskFileName(tempFolder);
    config.moduleNumber = newModule;
    std::string why;
    if (!WriteTaskFile(config, temp, false, true, &why)) {
      message = why;
      temp.clear();
      file.clear();
    } else {
      file = temp;
    }
  }
  const std::string hex = Hex4(newModule);
  if (file.empty()) {
    // A failed temporary write keeps its own reason.
    if (message.empty()) message = kMsgNoQueuePath;
  } else {
    LibraryFiles& lib = SharedLibrary();
    if (lib.GetStreamIfOpen(IncludeTrailingSeparator(modDir) + hex + ".mod")) {
      if (lib.GetStreamIfOpen(IncludeTrailingSeparator(taskDir) + hex + ".tsk")) {
        // Create replaces config, so word62 and the companion lines are saved before it and put
        // back after it.
        int16_t w62 = config.word62;
        config.Create(newModule, file, taskDir, modDir, config.algDir);
        recreated = true;
        config.word62 = w62;
        config.companionLines = companion;
        // Messages gathered by Create are joined with "\r".
        for (auto& m : config.messages) message += (message.empty() ? "" : "\r") + m;
        config.messages.clear();
      } else {
        message = kMsgNoTemplateFile + hex + ".tsk";
      }
    } else {
      message = kMsgNoModuleFile + hex + ".mod";
    }
  }
  if (!recreated) {
    config.moduleNumber = oldModule;
    config.modified = wasModified;
  }
  if (!temp.empty()) {
    // A failed removal of the temporary file is added to the message, so the call then returns
    // false.
    if (!RemoveFileUtf8(temp)) message += std::string(kMsgFileIoError) + temp;
    // The companion we wrote beside it goes too.
    std::string tempText = ChangeFileExt(temp, ".txt");
    if (!companion.empty()) RemoveFileUtf8(tempText);
    // Names of the temporary files are dropped from fileNames, and the remembered name is put back
    // as the first entry.
    std::erase_if(config.fileNames, [&](const std::string& n) { return n == tempText; });
    if (remembered.empty())
      std::erase_if(config.fileNames, [&](const std::string& n) { return n == temp; });
    else if (config.fileNames.empty())
      config.fileNames.push_back(remembered);
    else
      config.fileNames.front() = remembered;
  }
  return message.empty();
}

TaskFileKind FileKind(int index) {
  static const char* const kFilters[] = {
      "Очередь задач (*.tsk)|*.tsk", "Конфигурация адаптера (*.prm)|*.prm",
      "Конфигурация ADP-60 (*.txt)|*.txt", "Настройки программы modBus_TCP(*.adp)|*.adp",
      "Таблица регистров Modbus (*.csv)|*.csv"};
  // Out-of-range indexes fall back to the task file filter. The extension returned is the filter's
  // last four characters, such as ".tsk".
  if (index < 0 || index > 4) index = 0;
  std::string f = kFilters[index];
  return {f + "|Прочие файлы(*.*)|*.*", f.substr(f.size() - 4)};
}

}  // namespace ctl
