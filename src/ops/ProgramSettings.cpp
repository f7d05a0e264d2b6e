/*
 * Loads, shows and stores the program's settings: library location, user and log folders, display
 * options, network numbers and the current link. StartUp runs once, fixing the folders and the
 * reference file name before ReadProgramSettings fills the form and builds the link in config_.
 * The form's net fields hold text in the base named by netShownHex, and the free helpers convert
 * them between bases. StoreProgramSettings writes the form back, then ApplyLink rebuilds the link
 * from it and saves the link section to the same file.
 */
#include "ops/ProgramSettings.h"

#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/IniFile.h"
#include "platform/Text.h"

namespace ctl {
namespace {

constexpr const char* kParams = "Parametrs";
constexpr const char* kLinkSection = "Link";
// The controller family this program serves: it names the reference file and the log
// folder.
constexpr const char* kFamilyKey = "R31";
constexpr const char* kFamilyPairKey = "R31_R41";

// Position of v among the first n entries, or -1 when absent.
int IndexOf(const int32_t* list, size_t n, int32_t v) {
  for (size_t i = 0; i < n; ++i)
    if (list[i] == v) return static_cast<int>(i);
  return -1;
}

// Characters from..from+count-1 (counted from 0) of UTF-8 text; bytes of a character are
// never split, so a port typed with Cyrillic look-alikes of "COM" still yields its digits.
std::string_view Utf8Chars(std::string_view s, size_t from, size_t count) {
  // Byte offset of a character count: each step moves past one lead byte and its continuation
  // bytes (10xxxxxx), stopping at the end of the text.
  auto offset = [&s](size_t chars) {
    size_t i = 0;
    for (; i < s.size() && chars > 0; --chars) {
      ++i;
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    return i;
  };
  // "COM12" with from 3 and count 3 gives "12"; with a two-byte Cyrillic look-alike prefix the
  // start is byte 6, not 3.
  size_t a = offset(from);
  size_t b = offset(from + count);
  return s.substr(a, b - a);
}

}  // namespace

std::string CannotMakeFolderMessage(const std::string& path) {
  return "Невозможно создать каталог \"" + path + "\"";
}

// ---- network numbers ------------------------------------------------------------------

int32_t ParseNetNumber(std::string_view text, bool hex) {
  std::string t = Trim(text);
  // Empty or unparsable text gives -1, which callers treat as no number; hexadecimal text is
  // marked with '$' first.
  if (t.empty()) return -1;
  if (hex) t.insert(0, "$");
  int32_t v;
  return TryStrToInt(t, v) ? v : -1;
}

std::string FormatNetNumber(int32_t value, bool hex) {
  return hex ? IntToHex(value, 2) : std::to_string(value);
}

// Reparses the field in the base it is shown in and rewrites it in the requested one, e.g. "1F"
// from hex to decimal becomes "31"; a bad value becomes 0, and the length limit follows the new
// base.
void ReformatNetField(std::string& text, bool shownHex, bool hex, int& maxLength) {
  int32_t v = ParseNetNumber(text, shownHex);
  if (v < 0) v = 0;
  text = FormatNetNumber(v, hex);
  maxLength = hex ? 2 : 3;
}

std::string MarkNetCaption(std::string_view caption, bool hex) {
  std::string s(caption);
  const char* marker = hex ? "(Hex)" : "(Dec)";
  // Whichever marker comes first is replaced; npos is the largest size_t, so min picks the one
  // found, and with neither the marker is appended.
  size_t a = s.find("(Hex)"), b = s.find("(Dec)");
  size_t at = std::min(a, b);
  if (at == std::string::npos)
    s += marker;
  else
    s.replace(at, 5, marker);
  return s;
}

// Stored always as '$' plus hexadecimal, whatever base the field shows, e.g. decimal "31" becomes
// "$1F"; an unparsable field stores an empty string.
std::string StoredNetNumber(std::string_view text, bool hex) {
  int32_t v = ParseNetNumber(text, hex);
  if (v < 0) return {};
  return "$" + IntToHex(v, 2);
}

// ---- ProgramSettings ------------------------------------------------------------------

ProgramSettings::ProgramSettings(Host& host)
    : host_(host), programDir_(ProgramDataDir()), programFile_(ProgramFileName()) {}

ProgramSettings::~ProgramSettings() = default;

void ProgramSettings::SetProgramLocation(std::string programDir, std::string programFileName) {
  programDir_ = IncludeTrailingSeparator(programDir);
  programFile_ = std::move(programFileName);
}

void ProgramSettings::Message(const std::string& text) {
  host_.Ask(text, QuestionKind::Error, {Answer::Ok});
}

void ProgramSettings::SetStatus(ProgramSettingsForm& form, std::string_view text,
                                StatusColor color) {
  form.status = std::string(text);
  form.statusColor = color;
  host_.Status(text, color);
}

void ProgramSettings::StartUp(ProgramSettingsForm& form) {
  // The started_ flag keeps later calls from re-reading the settings over the form.
  if (started_) return;
  started_ = true;
  userDataFolder_ = PerUserDataDir();
  ForceDirectories(userDataFolder_);
  std::string program = programFile_.empty() ? std::string("ctlconf") : programFile_;
  std::string settings = userDataFolder_ + ChangeFileExt(program, ".ini");
  referenceFile_ = programDir_ + kFamilyKey + "sprav.ini";
  // The log folder must be known before ReadProgramSettings, which disables disk logging when it
  // is empty.
  logFolder_ = userDataFolder_ + "Logs" + kFamilyPairKey + "/";
  ForceDirectories(logFolder_);
  if (!DirectoryExists(logFolder_)) {
    Message(CannotMakeFolderMessage(logFolder_));
    logFolder_.clear();
  }
  config_ = std::make_unique<TConfiguration>();
  ReadProgramSettings(settings, form);
  if (!form.userFolder.empty() && DirectoryExists(form.userFolder))
    form.dialogFolder = form.userFolder;
  settingsFile_ = settings;
}

void ProgramSettings::ApplyNetDisplayMode(ProgramSettingsForm& form) {
  // Fields are reparsed in the base they are shown in before netShownHex is updated; swapping the
  // two steps would read them in the new base.
  for (std::string* f : {&form.setNCAN, &form.setNCAN_1, &form.setNEth, &form.canOwnNNum})
    ReformatNetField(*f, form.netShownHex, form.decHexSetN, form.netMaxLength);
  form.netShownHex = form.decHexSetN;
  form.canCaption = MarkNetCaption(form.canCaption, form.decHexSetN);
  form.rsCaption = MarkNetCaption(form.rsCaption, form.decHexSetN);
}

void ProgramSettings::ApplyLinkKind(ProgramSettingsForm& form) {
  switch (form.linkKind) {
    case LinkKindChoice::CanBus:
      form.visibleLinkPage = 0;
      break;
    case LinkKindChoice::RS232:
      form.visibleLinkPage = 1;
      break;
    case LinkKindChoice::USB:
      form.visibleLinkPage = -1;
      break;
  }
  if (form.linkKind == LinkKindChoice::RS232)
    SetStatus(form, kMsgRs232Only, StatusColor::Error);
  else
    SetStatus(form, "", StatusColor::Neutral);
}

void ProgramSettings::ReadProgramSettings(const std::string& path, ProgramSettingsForm& form) {
  IniFile ini(path);
  if (!config_) config_ = std::make_unique<TConfiguration>();

  // 1. The library named in the settings.
  std::string wayBD = ini.ReadString(kParams, "Way_BD", "");
  // The library kind defaults to the directory kind when the key is absent.
  int32_t typeBD = ini.ReadInteger(kParams, "Type_BD", kLibraryDir);
  LibraryFiles& lib = SharedLibrary();
  if (!lib.Open(typeBD, wayBD)) {
    // A kind other than 0 or 1 leaves the object as it was; it must not stay valid.
    if (typeBD != kLibraryZip && typeBD != kLibraryDir) lib.Open(kLibraryDir, "");
  }

  // 2-3. The user folder.
  std::string defUser;
  // A default user folder is offered only when the stored library path exists.
  if (!wayBD.empty() && DirectoryExists(wayBD)) defUser = DefaultUserFolder();
  form.userFolder = ini.ReadString(kParams, "Way_prm", "");
  if (form.userFolder.empty()) form.userFolder = defUser;

  // 4. Disk logging needs the log folder.
  if (!logFolder_.empty()) {
    form.report = ini.ReadBool(kParams, "Report", false);
    form.reportVisible = true;
  } else {
    form.report = false;
    form.reportVisible = false;
  }
  form.exchangeLogVisible = form.report;
  form.exchangeLogOn = form.report;

  // 5.
  bool decHexPort = ini.ReadBool(kParams, "DecHexPort", false);
  form.findCan = ini.ReadBool(kParams, "Find_Can", false);
  form.canLowerBoundVisible = form.findCan;

  // 6. Network numbers: read in any form, shown in hexadecimal until the display mode
  // below applies.
  ReformatNetField(form.canOwnNNum, form.netShownHex, true, form.netMaxLength);
  // Stored values carry the '$' written by StoredNetNumber and parse as hexadecimal, an unparsable
  // one as 0; all fields are shown in hexadecimal here until ApplyNetDisplayMode converts them.
  for (auto [key, field] : {std::pair{"SetNCAN", &form.setNCAN},
                            {"SetNCAN_1", &form.setNCAN_1},
                            {"SetNEth", &form.setNEth}}) {
    std::string text = ini.ReadString(kParams, key, *field);
    *field = FormatNetNumber(StrToIntDef(Trim(text), 0), true);
  }
  form.netShownHex = true;
  form.netMaxLength = 2;
  form.canCaption = MarkNetCaption(form.canCaption, form.decHexSetN);
  form.rsCaption = MarkNetCaption(form.rsCaption, form.decHexSetN);

  // 7.
  form.permEth = ini.ReadBool(kParams, "Perm_Eth", false);
  form.decHexSetN = ini.ReadBool(kParams, "DecHexSetN", false);
  // Runs after decHexSetN is read, converting the hexadecimal fields to the chosen base.
  ApplyNetDisplayMode(form);
  allowUserEdit_ = ini.ReadBool(kParams, "AllowUserEdit", false);
  autoNumerate_ = ini.ReadBool(kParams, "AutoNumerate", true);
  {
    std::string warning;
    serviceCode_ = ReadServiceCode(ini, &warning);
    if (!warning.empty()) host_.Log(warning, kLogConnection);
  }

  // 8. The current link.
  bool isUSB = ini.ReadBool(kLinkSection, "isUSB", false);
  // A failing link load is reported, but the rest of the form is still filled from whatever link
  // config_ holds.
  try {
    config_->LoadFromIni(TLinkIni(std::move(ini)), kLinkSection);
  } catch (const std::exception& e) {
    Message(e.what());
  }
  if (!config_->LoadWarning().empty()) Message(config_->LoadWarning());

  // 9. The link kind from the loaded link.
  const TCustomLink* link = config_->Link.get();
  TLinkType type = link ? link->Type : ltUnknown;
  auto* rs = dynamic_cast<const TRSLink*>(link);
  // A serial link shows as USB when the stored flag says so, otherwise as RS232 with its baud
  // rate's index, falling back to the index of 9600 for a rate not in the list.
  if (type == lt232 && rs) {
    form.port = "COM" + std::to_string(rs->COM);
    if (isUSB) {
      form.linkKind = LinkKindChoice::USB;
    } else {
      form.linkKind = LinkKindChoice::RS232;
      int i = IndexOf(kRsBaudRates, std::size(kRsBaudRates), rs->Speed);
      form.baudIndex = i >= 0 ? i : IndexOf(kRsBaudRates, std::size(kRsBaudRates), 9600);
    }
  } else if (type == ltCANbus && rs) {
    form.linkKind = LinkKindChoice::CanBus;
    form.canOwnNNum = FormatNetNumber(rs->NNum, form.netShownHex);
    form.port = "COM" + std::to_string(rs->COM);
    int i = IndexOf(kCanSpeeds, std::size(kCanSpeeds), rs->Speed);
    form.canSpeedIndex = i >= 0 ? i : 0;
  } else if (type == ltTCP || type == ltUDP) {
    form.linkKind = LinkKindChoice::RS232;
  } else {
    form.linkKind = LinkKindChoice::CanBus;
  }
  if (link) {
    form.timeout = std::to_string(link->Timeout);
    form.repeats = std::to_string(link->Repeats);
  }
  ApplyLinkKind(form);

  // 10.
  form.decHexPort = decHexPort;
}

bool ProgramSettings::StoreProgramSettings(const std::string& path, ProgramSettingsForm& form) {
  IniFile ini(path);
  LibraryFiles& lib = SharedLibrary();
  // Library keys are written only while the library is valid, so an invalid one leaves the old
  // keys in place.
  if (lib.Valid()) {
    ini.WriteString(kParams, "Way_BD", lib.Path());
    ini.WriteInteger(kParams, "Type_BD", lib.Kind());
  }
  ini.WriteString(kParams, "Way_prm", form.userFolder);
  ini.WriteBool(kParams, "Report", form.report);
  ini.WriteBool(kParams, "DecHexPort", form.decHexPort);
  ini.WriteBool(kParams, "DecHexSetN", form.decHexSetN);
  ini.WriteBool(kParams, "Find_Can", form.findCan);
  ini.WriteString(kParams, "SetNCAN", StoredNetNumber(form.setNCAN, form.netShownHex));
  ini.WriteString(kParams, "SetNCAN_1", StoredNetNumber(form.setNCAN_1, form.netShownHex));
  ini.WriteString(kParams, "SetNEth", StoredNetNumber(form.setNEth, form.netShownHex));
  ini.WriteBool(kParams, "AllowUserEdit", allowUserEdit_);
  ini.WriteBool(kParams, "AutoNumerate", autoNumerate_);
  // Kept protected; a plain value read from the file is replaced here.
  if (serviceCode_) {
    std::string perr;
    if (!WriteServiceCode(ini, *serviceCode_, &perr))
      host_.Log("Сервисный код не сохранен: " + perr, kLogConnection);
  }
  std::string err;
  // The parameters are flushed before ApplyLink reopens the same file for the link section; a
  // failed flush skips the link store.
  if (!ini.UpdateFile(&err)) {
    Message("Не удалось сохранить настройки программы: " + err);
    return false;
  }
  return ApplyLink(path, form);
}

// Returns 1 with a message when no valid library is open, else 0; the cached paths are cleared
// first so a failed check leaves none from an earlier call.
int ProgramSettings::CheckLibrary(ProgramSettingsForm& form, std::string& message) {
  message.clear();
  libraryRoot_.clear();
  libraryArchive_.clear();
  isArchive_ = false;
  LibraryFiles& lib = SharedLibrary();
  if (!lib.Valid()) {
    message = kMsgNoLibraryPath;
    return 1;
  }
  if (lib.Kind() == kLibraryDir) {
    libraryRoot_ = IncludeTrailingSeparator(lib.Path());
  } else {
    libraryArchive_ = IncludeTrailingSeparator(lib.Path());
    isArchive_ = true;
  }
  // Files are loaded when the cached count differs from the library's file count.
  if (lib.CachedCount() != lib.FileCount()) lib.LoadAll();

  // An empty or missing user folder is replaced by the default one, created if needed; when that
  // fails the old value stays and a message is shown.
  if (form.userFolder.empty() || !DirectoryExists(form.userFolder)) {
    std::string def = DefaultUserFolder();
    if (ForceDirectories(def) && DirectoryExists(def))
      form.userFolder = def;
    else
      Message(CannotMakeFolderMessage(def));
  }
  if (!form.userFolder.empty() && DirectoryExists(form.userFolder))
    form.dialogFolder = form.userFolder;
  return 0;
}

bool ProgramSettings::ApplyLink(const std::string& path, ProgramSettingsForm& form) {
  if (!config_) config_ = std::make_unique<TConfiguration>();
  config_->Clear();
  int32_t timeout, repeats;
  if (!TryStrToInt(Trim(form.timeout), timeout)) timeout = 1;
  if (!TryStrToInt(Trim(form.repeats), repeats)) repeats = 1;

  // The port number is characters 4 to 6 of the field, what follows "COM".
  form.portFocused = false;
  int32_t com = 0;
  // An empty or non-numeric port stops with a status message and focus on the port field, before
  // any link is built.
  if (form.port.empty() || !TryStrToInt(Trim(Utf8Chars(form.port, 3, 3)), com)) {
    SetStatus(form, form.port.empty() ? kMsgNoPort : kMsgBadPort, StatusColor::Error);
    form.portFocused = true;
    return false;
  }

  std::unique_ptr<TCustomLink> link;
  if (form.linkKind == LinkKindChoice::CanBus) {
    auto can = std::make_unique<TCANbusLink>();
    int32_t n = ParseNetNumber(form.canOwnNNum, form.netShownHex);
    // An unparsable own net number is stored as 0 and the field reset to "0".
    if (n < 0) {
      n = 0;
      form.canOwnNNum = "0";
    }
    can->NNum = n;
    can->Protocol = epCANbus;
    bool selected =
        form.canSpeedIndex >= 0 && form.canSpeedIndex < static_cast<int>(std::size(kCanSpeeds));
    can->Speed = kCanSpeeds[selected ? form.canSpeedIndex : 0];
    can->COM = com;
    link = std::move(can);
  } else {
    auto rs = std::make_unique<TRS232Link>();
    rs->Protocol = epFT12;
    bool selected =
        form.baudIndex >= 0 && form.baudIndex < static_cast<int>(std::size(kRsBaudRates));
    // USB always uses 9600; RS232 falls back to 9600 for an out-of-range baud index.
    rs->Speed =
        form.linkKind == LinkKindChoice::USB || !selected ? 9600 : kRsBaudRates[form.baudIndex];
    rs->StopBits = sb10;
    rs->Sposob = 2;
    rs->COM = com;
    link = std::move(rs);
  }
  link->Timeout = timeout;
  link->Repeats = repeats;
  config_->SetLink(std::move(link));

  if (path.empty()) return true;
  // One atomic store of the link section and its USB flag.
  TLinkIni ini(path);
  // A load error skips the save and is reported like a save failure; exceptions from saving are
  // caught the same way.
  std::string err = ini.LoadError();
  if (err.empty()) {
    try {
      config_->SaveToIni(ini, kLinkSection);
      ini.WriteBool(kLinkSection, "isUSB", form.linkKind == LinkKindChoice::USB);
      ini.UpdateFile(&err);
    } catch (const std::exception& e) {
      err = e.what();
    }
  }
  if (!err.empty()) {
    Message("Не удалось сохранить настройки связи: " + err);
    return false;
  }
  return true;
}

void ProgramSettings::ReleaseCore() {
  config_.reset();
  ReleaseSharedLibrary();
}

}  // namespace ctl
