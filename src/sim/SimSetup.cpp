/*
 * Builds a simulated controller's parameter store and options from its sources. SetupController
 * runs them in a fixed order: the device library's template, or a built-in set without one, then
 * the reference file, the configuration file, the settings values file, the reference extras and a
 * parameter list. A later source overwrites an earlier one, or, for defaults, fills only rows that
 * are still all zero. Each Fill function returns false when its source is not given or unusable,
 * and reports every problem in findings. DefineReferenced sizes the parameters a configuration's
 * tasks refer to, both here and after a queue is written over the wire.
 */
#include "sim/SimSetup.h"

#include <sys/stat.h>

#include <map>

#include "library/Algoritms.h"
#include "library/LibraryFiles.h"
#include "model/MemoryImage.h"
#include "model/TaskFile.h"
#include "model/TaskQueue.h"
#include "model/ValueTypes.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "sim/SimVersions.h"

namespace ctl::sim {

namespace {

std::string Hex4(uint32_t v) {
  return IntToHex(v, 4);
}

// Unlike the settings key parser, this takes any value TryStrToInt gives; callers check the range
// where they need it.
bool ParseHex(std::string_view t, uint32_t& v) {
  int32_t x;
  if (!TryStrToInt("$" + Trim(t), x)) return false;
  v = uint32_t(x);
  return true;
}

std::string LibSub(const std::string& dir, const char* sub) {
  return IncludeTrailingSeparator(dir) + sub;
}

}  // namespace

// A text type is converted to code page 1251 and cut to the whole size. Another type code goes
// through ParseValue and gives one element: the least of its type width (at least 1), elemSize and
// the parsed buffer. Without a type code the text is parsed as raw value text for the whole size.
// Blank text gives false.
bool DefaultBytes(const SimParam& p, std::string_view text, std::string& bytes) {
  text = TrimView(text);
  if (text.empty()) return false;
  if (p.typeCode && IsTextType(p.typeCode)) {
    bytes = Utf8ToCp1251(text).substr(0, p.Size());
    return true;
  }
  if (p.typeCode) {
    ValueBytes v{};
    if (ParseValue(text, p.typeCode, v) != kParseOk) return false;
    size_t n = std::min<size_t>({size_t(std::max(TypeWidth(p.typeCode), 1)), p.elemSize, v.size()});
    bytes.assign(reinterpret_cast<const char*>(v.data()), n);
    return true;
  }
  return ParseValueText(text, p.Size(), bytes);
}

// Empty when absent, which the setup steps take as "not given".
std::string DefaultLibraryDir() {
  std::string d = ProgramDataDir() + "RE-D9";
  return DirectoryExists(d) ? d : std::string();
}

std::string DefaultSprav() {
  std::string f = ProgramDataDir() + "R31sprav.ini";
  return FileExists(f) ? f : std::string();
}

void DefineBuiltIn(SimController& c) {
  c.DefineFixed();
  ParamStore& s = c.Params();
  // A few settings of every type, so that a controller without a library still answers
  // the usual reads: network number, speeds, a text and an array.
  auto def = [&](uint16_t n, uint16_t size, uint16_t count, uint8_t type, std::string_view value) {
    // An existing definition wins, so a template read before keeps its sizes and values; the value
    // fills the start of the bytes, cut to the parameter's size.
    if (s.Has(n)) return;
    SimParam& p = s.Define(n, size, count);
    p.typeCode = type;
    p.bytes.replace(0, std::min(value.size(), p.bytes.size()), value.substr(0, p.bytes.size()));
  };
  // Parameter 0x0001 starts as the low byte of the network number.
  def(0x0001, 1, 0, 0x51, std::string(1, char(c.NetworkNumber() & 0xFF)));
  def(0x0002, 1, 0, 0x51, std::string(1, '\x03'));
  def(0x0003, 2, 0, 0x52, std::string("\x2C\x01", 2));
  def(0x0040, 1, 16, 0x88, "internet.apn");
  // Five zeroed 4-byte elements; FillReferenceExtras looks for the IP filter at 0x0090 when the
  // reference file names none.
  def(0x0090, 4, 5, 0xC4, std::string(20, '\0'));
  // Modem information rows.
  def(0x0080, 4, 0, 0xC4, std::string("\x0A\x00\x00\x05", 4));
  def(0x0081, 1, 0, 0x51, std::string(1, char(21)));
  def(0x0082, 2, 0, 0x52, std::string("\x03\x00", 2));
  def(0x0083, 1, 16, 0x88, "SIM800 ctlsim");
  def(0x0084, 1, 8, 0x88, "1.08");
  def(0x0085, 1, 15, 0x88, "356938035643809");
  def(0x0086, 1, 8, 0x88, "ctlsim");
  def(0x0087, 4, 0, 0x14, std::string("\x05\x00\x00\x00", 4));
}

// Defines every parameter the configuration's tasks refer to, sized by their algorithm.
static void DefineReferenced(SimController& c, const Task_CL& config) {
  for (int t = 0; t < config.TaskCount(); ++t) {
    const TParam* task = config.Task(t);
    for (const TTaskEntry& e : task->entries) {
      const TAlgParam* ap = task->ParamOf(e);
      if (!ap || !ap->reference) continue;
      uint16_t number = e.value0;
      SimParam* p = c.Params().Find(number);
      // The identity parameters take their size from the template too (the version
      // parameter of an older type may be a single byte), the other fixed ones keep theirs.
      bool templateSized = number == kParSerial || number == kParVersion || number == kParFeatures;
      // Only an already defined parameter from 0xF000 up, other than the password and the three
      // identity rows, keeps its size. Every other parameter is defined when missing or when its
      // element size or count differs from the algorithm's; a size of 0 counts as 1.
      bool fixed = number >= 0xF000 && number != kParPassword && p && !templateSized;
      if (!fixed) {
        uint16_t elem = ap->size ? ap->size : 1;
        uint16_t count = ap->count;
        if (!p || p->elemSize != elem || p->count != count)
          p = &c.Params().Define(number, elem, count);
        // A settings parameter whose entry marks it read-only (bits 8-11 of the type word
        // 0 or 3, as the configurator decides it) is information the controller keeps, such
        // as the modem's; the configurator never writes it.
        uint16_t access = e.typeWord & 0x0F00;
        // A type word of 0x1200 has access 0x0200 and stays writable; 0x0000 or 0x0300 makes the
        // row never writable.
        if (number < 0xF000 && (access == 0 || access == 0x0300)) p->writeLevel = kLevelNever;
      }
      // A type code already set, as by the built-in set, is kept.
      if (!p->typeCode) p->typeCode = ap->typeCode;
    }
  }
}

// Builds the type's template and feeds back into it the group starts and tables the controller now
// holds. It then defines the parameters the resulting tasks refer to. Any message added during the
// read-back means the queue does not read back; it is reported and nothing is defined.
bool TakeQueueTasks(SimController& c, const std::string& libraryDir,
                    std::vector<std::string>* findings) {
  if (libraryDir.empty()) return false;
  TSpisAlg algorithms;
  Task_CL config(c.Options().identity.type, false, &algorithms, "", LibSub(libraryDir, "TASK"),
                 LibSub(libraryDir, "MOD"), LibSub(libraryDir, "ALG"));
  if (config.TaskCount() == 0) return false;
  BeginReadBack(config);
  const size_t firstMessage = config.messages.size();
  const ParamStore& s = c.Params();
  // Each group start is 2 bytes from parameter kParGroup5 + kind, zero-padded when shorter.
  for (int kind = kReadGroup5; kind <= kReadGroup1; ++kind) {
    std::string b = s.Get(uint16_t(kParGroup5 + kind));
    b.resize(2, '\0');
    ReadBackCell(config, kind, reinterpret_cast<const uint8_t*>(b.data()), 2);
  }
  for (auto [kind, number] : {std::pair{int(kReadQueue), kParQueue},
                              std::pair{int(kReadParams), kParParamTable},
                              std::pair{int(kReadFlex), kParDescriptors}}) {
    const std::string b = s.Get(number);
    bool more = true;
    // Tables go in 4-byte cells until ReadBackCell returns false or fewer than four bytes remain.
    for (size_t at = 0; more && at + 4 <= b.size(); at += 4)
      more = ReadBackCell(config, kind, reinterpret_cast<const uint8_t*>(b.data() + at), 4);
  }
  if (config.messages.size() > firstMessage) {
    if (findings)
      for (size_t i = firstMessage; i < config.messages.size(); ++i)
        findings->push_back("written queue: " + config.messages[i]);
    return false;
  }
  DefineReferenced(c, config);
  return true;
}

bool FillFromLibrary(SimController& c, const std::string& libraryDir,
                     std::vector<std::string>& findings) {
  if (libraryDir.empty()) return false;
  uint16_t type = c.Options().identity.type;
  LibraryFiles& lib = SharedLibrary();
  std::string message;
  // The shared library is opened only when not yet valid; later calls reuse it whatever libraryDir
  // they give.
  if (!lib.Valid() && !lib.Open(kLibraryDir, libraryDir, message)) {
    findings.push_back("device library " + libraryDir + " does not open" +
                       (message.empty() ? "" : ": " + message));
    return false;
  }
  TSpisAlg algorithms;
  Task_CL config(type, false, &algorithms, "", LibSub(libraryDir, "TASK"),
                 LibSub(libraryDir, "MOD"), LibSub(libraryDir, "ALG"));
  if (config.TaskCount() == 0) {
    findings.push_back("the device library has no template for type " + Hex4(type));
    for (const auto& m : config.Messages()) findings.push_back(m);
    return false;
  }
  const TModul& mod = config.module;
  // Module area sizes of 0 fall back to 1024, 2048 and 1024 for the queue, parameter table and
  // descriptors.
  auto size = [&](int i, uint16_t def) { return mod.AreaSize(i) ? mod.AreaSize(i) : def; };
  int shortSize = config.ReferencedElementSize(kParShortNames, 1);
  int shortCount = config.ReferencedElementCount(kParShortNames, 0);
  // Without a count from the template the short names get 512 bytes: 512 elements of 1 byte, or 64
  // of 8.
  if (shortCount <= 0) shortCount = 8 * 64 / std::max(shortSize, 1);
  // The queue tables and the short names follow the module and its template.
  for (uint16_t n : {kParQueue, kParParamTable, kParDescriptors, kParShortNames})
    c.Params().Remove(n);
  c.DefineFixed(size(0, 1024), size(1, 2048), size(2, 1024), uint16_t(shortSize),
                uint16_t(shortCount));
  DefineReferenced(c, config);
  c.ApplyIdentity();
  return true;
}

// A file given to the simulator that is missing, not a regular file or too large for its
// kind is named in the findings and not used.
bool UsableFile(const std::string& what, const std::string& path, uint64_t maxSize,
                std::vector<std::string>& findings) {
  // stat tells a missing path apart from other errors; the bounded read only checks the file, and
  // its bytes are dropped.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    findings.push_back(what + " " + path + " not found");
    return false;
  }
  std::string bytes, error;
  if (!ReadFileBytes(path, bytes, &error, maxSize)) {
    findings.push_back(what + ": " + error);
    return false;
  }
  return true;
}

bool FillFromReference(SimController& c, const std::string& sprav,
                       std::vector<std::string>& findings) {
  if (sprav.empty()) return false;
  if (!UsableFile("reference file", sprav, kMaxSettingsFileSize, findings)) return false;
  IniFile ini(sprav);
  SimControllerOptions& opt = c.MutableOptions();
  std::string type = Hex4(opt.identity.type);
  std::string all = ini.ReadString("Names", "All", "");
  std::string prefix = ini.ReadString("Names", type, all);
  auto section = [&](const std::string& suffix) {
    return ini.SectionExists(prefix + suffix) ? prefix + suffix : all + suffix;
  };
  // Time synchronisation: the request/status, date and time parameters of the type.
  std::string sync = ini.ReadString("SyncTime_Sup", type, "");
  if (!sync.empty()) {
    // Any section name other than SyncType2 means variant 1.
    opt.syncVariant = sync == "SyncType2" ? 2 : 1;
    for (const auto& [key, value] : ini.ReadSectionValues(sync)) {
      if (key.find('#') != std::string::npos) continue;
      uint32_t n;
      if (!ParseHex(key, n)) continue;
      std::string marker;
      size_t a = value.find(';');
      // The marker is the trimmed text after the second ";", so "x;y;N" marks the request row; a
      // value with fewer separators has none.
      size_t b = a == std::string::npos ? a : value.find(';', a + 1);
      if (b != std::string::npos) marker = Trim(value.substr(b + 1));
      if (marker == "N") opt.syncRequest = uint16_t(n);
      if (marker == "D") opt.syncDate = uint16_t(n);
      if (marker == "T") opt.syncTime = uint16_t(n);
    }
    // Defined again now that the sync numbers are known.
    c.DefineFixed();
  }
  // Defaults of the settings groups for parameters that hold nothing yet.
  static const char* const kGroups[] = {"system", "Can",  "Rs",       "Filtr", "Gprs",
                                        "Csd",    "Coil", "Discrete", "Input", "Holding"};
  for (const char* g : kGroups) {
    for (const auto& [key, value] : ini.ReadSectionValues(section(g))) {
      if (key.empty() || key[0] == '#') continue;
      uint32_t n;
      if (!ParseHex(key, n) || n > 0xFFFF) continue;
      SimParam* p = c.Params().Find(uint16_t(n));
      // Defaults go only to defined parameters outside the password and the fixed range, and only
      // while all their bytes are zero; the default is the text between the first and second ";".
      if (!p || n == kParPassword || n >= 0xF000) continue;
      if (p->bytes.find_first_not_of('\0') != std::string::npos) continue;
      size_t a = value.find(';');
      if (a == std::string::npos) continue;
      size_t b = value.find(';', a + 1);
      std::string def = value.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
      std::string bytes;
      if (DefaultBytes(*p, def, bytes)) c.Params().Set(uint16_t(n), bytes);
    }
  }
  // The network-number parameter holds the controller's own number.
  uint32_t setN;
  if (ParseHex(ini.ReadString("IspMOD", type + "_setN", ""), setN) &&
      c.Params().Has(uint16_t(setN)))
    c.Params().SetUInt(uint16_t(setN), c.NetworkNumber());
  // Modem information rows that the library does not describe get a plausible value.
  for (const auto& [key, value] : ini.ReadSectionValues(section("Modem"))) {
    uint32_t n;
    if (key.find('#') != std::string::npos || !ParseHex(key, n) || c.Params().Has(uint16_t(n)))
      continue;
    // One 4-byte value whose first byte is 1.
    c.Params().Define(uint16_t(n), 4, 0).bytes = std::string("\x01\x00\x00\x00", 4);
  }
  return true;
}

uint16_t TaskFileModule(const std::string& path) {
  std::string bytes;
  // The module number is the little-endian word at offsets 64-65; an unreadable file or one under
  // 66 bytes gives 0.
  if (!ReadFileBytes(path, bytes, nullptr, kMaxTaskFileSize) || bytes.size() < 66) return 0;
  return uint16_t(uint8_t(bytes[64]) | (uint8_t(bytes[65]) << 8));
}

bool FillFromTaskFile(SimController& c, const std::string& path, const std::string& libraryDir,
                      std::vector<std::string>& findings) {
  if (path.empty()) return false;
  if (!UsableFile("configuration file", path, kMaxTaskFileSize, findings)) return false;
  if (libraryDir.empty()) {
    findings.push_back("a configuration file needs the device library (--library)");
    return false;
  }
  TSpisAlg algorithms;
  Task_CL config(0, false, &algorithms, path, LibSub(libraryDir, "TASK"), LibSub(libraryDir, "MOD"),
                 LibSub(libraryDir, "ALG"));
  for (const auto& m : config.Messages()) findings.push_back(path + ": " + m);
  // A type mismatch is only noted; loading goes on.
  if (config.moduleNumber != c.Options().identity.type) {
    findings.push_back(path + ": the configuration is for type " + Hex4(config.moduleNumber) +
                       ", the controller is " + Hex4(c.Options().identity.type));
  }
  std::string text;
  // A rejected image stops here, before any parameter is defined or written.
  if (!CheckImage(config, text)) {
    findings.push_back(path + ": " + text);
    return false;
  }
  // The configuration's own tasks refer to parameters the template may lack (their
  // flexible parameters); the controller holds them, zeroed until written.
  DefineReferenced(c, config);
  ParamStore& s = c.Params();
  // Writes only into an existing parameter, from its start and cut to its size; a parameter the
  // controller lacks is skipped.
  auto put = [&](uint16_t number, const std::string& bytes) {
    SimParam* p = s.Find(number);
    if (!p) return;
    p->bytes.replace(0, std::min(bytes.size(), p->bytes.size()), bytes.substr(0, p->bytes.size()));
  };
  put(kParQueue, CellBytes(config.image.queue));
  put(kParParamTable, CellBytes(config.image.params));
  put(kParDescriptors, CellBytes(config.image.flex));
  // Reverse order: group 5's start goes to kParGroup5, group 1's to kParGroup5 + 4.
  for (int g = 1; g <= 5; ++g) {
    uint16_t v = config.groupStarts[size_t(g - 1)];
    s.SetUInt(uint16_t(kParGroup5 + 5 - g), v);
  }
  // The checksum is computed before its cells are taken; the cell count follows the queue identity
  // parameter's element count.
  config.ComputeChecksum();
  if (SimParam* id = s.Find(kParQueueId))
    put(kParQueueId, CellBytes(config.ChecksumCells(id->Elements())));
  if (SimParam* names = s.Find(kParShortNames)) {
    std::string all;
    // User tasks from FirstUserTask on, each name cut or space-padded to 8 bytes: two tasks give
    // 16 bytes, and the whole is cut to the parameter's size.
    for (int t = config.FirstUserTask(); t >= 0 && t < config.TaskCount(); ++t) {
      std::string name = Utf8ToCp1251(config.TaskShortName(t)).substr(0, 8);
      name.resize(8, ' ');
      all += name;
    }
    names->bytes.replace(0, std::min(all.size(), names->bytes.size()),
                         all.substr(0, names->bytes.size()));
  }
  return true;
}

bool FillFromListText(SimController& c, const std::string& utf8Text,
                      std::vector<std::string>& findings) {
  // The text arrives as UTF-8 and becomes code page 1251 before IniFile parses it.
  IniFile ini = IniFile::FromBytes(Utf8ToCp1251(utf8Text));
  SimControllerOptions& opt = c.MutableOptions();
  // An absent key leaves the option as it is. A value that is not hexadecimal is noted. A parsed
  // value is cast to the option's own type, so a wider value loses its high bits.
  auto hex = [&](const char* key, auto& target) {
    std::string v = ini.ReadString("Controller", key, "");
    if (v.empty()) return;
    uint32_t x;
    if (ParseHex(v, x)) {
      target = static_cast<std::remove_reference_t<decltype(target)>>(x);
    } else {
      findings.push_back(std::string("[Controller] ") + key + " is not hexadecimal: " + v);
    }
  };
  hex("Type", opt.identity.type);
  hex("Serial", opt.identity.serial);
  hex("Version", opt.identity.version);
  hex("Features", opt.identity.features);
  hex("Series", opt.identity.series);
  hex("SyncRequest", opt.syncRequest);
  hex("SyncDate", opt.syncDate);
  hex("SyncTime", opt.syncTime);
  opt.syncVariant = ini.ReadInteger("Controller", "SyncVariant", opt.syncVariant);
  std::string outcome = ini.ReadString("Controller", "Sync", "");
  if (!outcome.empty() && !ParseSyncOutcome(outcome, opt.syncOutcome))
    findings.push_back("[Controller] Sync is ok, fail or unsupported: " + outcome);
  opt.syncResult = uint8_t(ini.ReadInteger("Controller", "SyncResult", opt.syncResult));
  opt.lockHidesSettings = ini.ReadBool("Controller", "LockReads", opt.lockHidesSettings);
  std::string code = ini.ReadString("Controller", "ServiceCode", "");
  std::string bytes;
  if (!code.empty()) {
    if (ParseValueText(code, 4, bytes) && bytes.size() == 4) {
      for (int i = 0; i < 4; ++i) opt.serviceCode[size_t(i)] = uint8_t(bytes[size_t(i)]);
    } else {
      findings.push_back("[Controller] ServiceCode must be 8 hexadecimal digits");
    }
  }
  // Defined after the sync numbers are read and before the password is set, so the password row
  // exists.
  c.DefineFixed();
  std::string pw = ini.ReadString("Controller", "Password", "");
  if (!pw.empty()) {
    if (ParseValueText(pw, 4, bytes) && bytes.size() == 4) {
      c.Params().Set(kParPassword, bytes);
    } else {
      findings.push_back("[Controller] Password must be 8 hexadecimal digits");
    }
  }
  std::string mode = ini.ReadString("Controller", "Mode", "");
  // "run" stores 0 and "stop" 0x81, in any letter case; any other text leaves the mode.
  if (SameText(mode, "run")) c.Params().SetUInt(kParMode, 0);
  if (SameText(mode, "stop")) c.Params().SetUInt(kParMode, 0x81);
  auto more = c.Params().LoadList(ini.ReadSectionValues("Params"));
  findings.insert(findings.end(), more.begin(), more.end());
  c.ApplyIdentity();
  return true;
}

bool FillFromList(SimController& c, const std::string& path, std::vector<std::string>& findings) {
  if (path.empty()) return false;
  std::string bytes, error;
  if (!ReadFileBytes(path, bytes, &error, kMaxSettingsFileSize)) {
    findings.push_back("parameter list " + path + ": " + error);
    return false;
  }
  // The file is read as code page 1251 and converted to the UTF-8 that FillFromListText takes.
  return FillFromListText(c, Cp1251ToUtf8(bytes), findings);
}

std::vector<std::string> SetupController(SimController& c, const SimSetup& setup) {
  std::vector<std::string> findings;
  // The synchronisation parameters must be known before the fixed ones are defined.
  if (!setup.sprav.empty() && FileExists(setup.sprav)) {
    IniFile ini(setup.sprav);
    SimControllerOptions& opt = c.MutableOptions();
    std::string sync = ini.ReadString("SyncTime_Sup", IntToHex(opt.identity.type, 4), "");
    if (!sync.empty()) opt.syncVariant = sync == "SyncType2" ? 2 : 1;
  }
  // When there is no library, or it fails for the type, the built-in set stands in.
  if (!FillFromLibrary(c, setup.libraryDir, findings)) DefineBuiltIn(c);
  FillFromReference(c, setup.sprav, findings);
  FillFromTaskFile(c, setup.taskFile, setup.libraryDir, findings);
  // The configuration's settings values, then what the reference file and the options add
  // to rows that still hold nothing.
  FillFromPrm(c, setup.prmFile.empty() ? PrmBeside(setup.taskFile) : setup.prmFile, findings);
  FillReferenceExtras(c, setup.sprav, setup.extras, findings);
  FillFromList(c, setup.paramList, findings);
  // A queue written over the wire brings its tasks' parameters, as a real controller's does.
  if (!setup.libraryDir.empty()) {
    // The hook keeps its own copy of the directory; its result is dropped and no findings are
    // gathered.
    c.onQueueWritten = [dir = setup.libraryDir](SimController& sc) { TakeQueueTasks(sc, dir); };
  }
  // Fixed parameters and identity are settled again after every source, since a parameter list may
  // have changed the identity options.
  c.DefineFixed();
  c.ApplyIdentity();
  // Last, so that the version a parameter list gives counts.
  ApplyVersionRules(c);
  return findings;
}

}  // namespace ctl::sim
