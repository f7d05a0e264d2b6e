/*
 * Prepares a stored configuration for writing to a controller, matches it to the controller's
 * type, and writes it. OpenConfigurationForWrite loads the configuration and its settings values
 * and gathers every problem as a finding. CompareWithController, through AdaptParameters, marks,
 * adds and replaces write entries, changes the module type and asks the host where needed.
 * WriteConfiguration runs a SettingsWriter in a fixed order: write access, the task queue and its
 * identifier, then the settings records with retry questions and read-back verification, then the
 * network number, and finally either a protocol change or a restart. EvaluateMemoryFill separately
 * turns the built memory image into seven fill gauges and overflow texts.
 */
#include "ops/WriteSettings.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "comm/Front.h"
#include "comm/ResultCodes.h"
#include "library/Modul.h"
#include "model/GroupVocabulary.h"
#include "model/MemoryImage.h"
#include "model/TaskFile.h"
#include "model/TaskQueue.h"
#include "model/ValueTypes.h"
#include "ops/ConfigurationState.h"
#include "ops/PrmFile.h"
#include "ops/ReadSettings.h"
#include "ops/Sync.h"
#include "platform/Files.h"
#include "platform/Clock.h"
#include "platform/Text.h"

namespace ctl {

namespace {

// Four hexadecimal digits, the form that parameter and type codes take in reference keys, change
// notes, the write order and messages.
std::string Hex4(int v) { return IntToHex(v, 4); }

// The special parameters of a type from [IspMOD]: "<type>_setN" and "<type>_UDP".
int SpecialParameter(const ReferenceFile& ref, uint16_t type, const char* suffix) {
  // The key is the type's four digits plus the suffix, so type 0x0123 with "_UDP" looks up
  // "0123_UDP"; an absent or blank entry gives -1.
  std::string text = Trim(ref.IspMOD(Hex4(type) + suffix));
  if (text.empty()) return -1;
  try {
    size_t used = 0;
    // Callers test the result with >= 0, so any text that is not a whole 16-bit hexadecimal number
    // must end as -1. For example, "12G" stops after two of three characters and fails the used
    // check, and "12345" exceeds 0xFFFF. The exceptions stoul throws for text without digits or
    // out of range land in the catch below.
    unsigned long v = std::stoul(text, &used, 16);
    if (used != text.size() || v > 0xFFFF) return -1;
    return static_cast<int>(v);
  } catch (...) {
    return -1;
  }
}

// The IP protocol values of parameter "UDP": 0 UDP, 1 TCP, 2 CSD.
constexpr int kProtocolUdp = 0;
// Only UDP and TCP are compared with the current link's kind, so a CSD value always counts as a
// protocol change on a TCP or UDP link.
constexpr int kProtocolTcp = 1;

// The value of a write entry as an integer (first element, little-endian), or -1.
int64_t EntryInteger(const GroupVocabulary& v, int index) {
  // A missing entry (FindWriteEntry gives a negative index) and an unusable value both come out as
  // -1, which no value of up to four bytes can produce.
  if (index < 0) return -1;
  const WriteEntry& e = v.Entries()[index];
  if (e.first < 0 || e.first > e.last || e.last >= static_cast<int>(v.Values().size())) return -1;
  const WriteValue& x = v.Values()[e.first];
  if (!x.valid) return -1;
  // Only the first element is read, taking the type's width in bytes with the last byte highest:
  // width 2 with bytes 34 12 gives 0x1234. A width of 0 or over 4 still reads 1 or 4 bytes.
  int w = std::clamp(TypeWidth(e.valueType), 1, 4);
  int64_t r = 0;
  for (int i = w - 1; i >= 0; --i) r = (r << 8) | x.bytes[i];
  return r;
}

// The RS channel's device list: the control of slot 17 in the RS group.
constexpr int kRsGroup = 2;
// SlotParameter maps this group and slot to the parameter number of the device choice, which
// AdaptParameters compares with each replacement's parameter.
constexpr int32_t kDeviceSlot = 17;

// The caption of the device whose code the device-type value holds; empty when none has it.
std::string DeviceName(const ReferenceFile& ref, uint16_t type, int64_t code) {
  // A code of -1 from EntryInteger means no readable value, so no device can match it.
  if (code < 0) return {};
  // Devices are listed under the prefix of the given type, and unnamed entries never match even
  // when their code fits.
  for (const DeviceEntry& d : ref.Devices(ref.TypePrefixOfCode(type)))
    if (d.named && d.code == code) return d.caption;
  return {};
}

// Replaces the values of a write entry by a text cut and parsed as the write list does.
void SetEntryText(GroupVocabulary& v, int index, const std::string& text) {
  // The text is split into one part per element. Each element's bytes are zeroed before parsing,
  // so a failed parse leaves zeros with valid false. Elements past the end of the split get an
  // empty part, and elements beyond the values list are left alone.
  WriteEntry& e = v.Entries()[index];
  auto parts = SplitValueText(text, e.valueType, e.elementCount);
  int k = 0;
  for (int i = e.first; i <= e.last && i < static_cast<int>(v.Values().size()); ++i, ++k) {
    WriteValue& x = v.Values()[i];
    x.bytes.fill(0);
    ValueBytes b{};
    std::string part = k < static_cast<int>(parts.size()) ? parts[k] : std::string();
    x.valid = ParseValue(part, e.valueType, b) == kParseOk;
    // Exactly four bytes are copied whatever the type's width; the readers in this file take only
    // the width they need.
    std::copy_n(b.begin(), 4, x.bytes.begin());
  }
}

// Settings parameters the tasks of a configuration refer to, with the describing algorithm
// parameter of the first reference.
std::vector<std::pair<uint16_t, TAlgParam>> ReferencedParameters(const Task_CL& config) {
  // Parameters come in order of first appearance across tasks and entries. An entry counts only
  // when its algorithm parameter is a reference and its value0 is a settings parameter. A
  // parameter seen again keeps the algorithm parameter of its first reference.
  std::vector<std::pair<uint16_t, TAlgParam>> out;
  std::set<uint16_t> seen;
  for (int t = 0; t < config.TaskCount(); ++t) {
    const TParam* task = config.Task(t);
    if (!task) continue;
    for (const TTaskEntry& e : task->entries) {
      const TAlgParam* ap = task->ParamOf(e);
      if (!ap || !ap->reference) continue;
      if (!IsSettingsParameter(e.value0)) continue;
      if (seen.insert(e.value0).second) out.emplace_back(e.value0, *ap);
    }
  }
  return out;
}

// Waits ms while the window's messages run; false when cancelled meanwhile.
bool PauseMs(Host& host, Clock& clock, int ms) {
  // Sleeps in steps of at most 20 ms, pumping the host's messages before each step, so 50 ms
  // sleeps 20, 20 and 10. Zero or negative ms returns true at once without pumping.
  const int64_t end = clock.NowMs() + ms;
  while (clock.NowMs() < end) {
    host.Pump();
    if (host.Cancelled()) return false;
    clock.SleepMs(static_cast<int>(std::min<int64_t>(20, end - clock.NowMs())));
  }
  return true;
}

// The 8 hexadecimal digits of a password, byte by byte in memory order.
std::string PasswordText(const std::array<uint8_t, 4>& b) {
  // Bytes 12 34 56 78 give "12345678": the digits follow memory order, not the value of a
  // little-endian integer.
  std::string s;
  for (uint8_t x : b) s += IntToHex(x, 2);
  return s;
}

// Both patterns count as no password: RequestWriteAccess then sends none, and WriteConfiguration
// drops such a written password from its result.
bool IsNoPassword(const std::string& s) { return s == "00000000" || s == "FFFFFFFF"; }

}  // namespace

// ---- the configuration to write ----------------------------------------------------

bool OpenConfigurationForWrite(ConfigurationState& state, const ReferenceFile& ref,
                               const std::string& path, std::vector<std::string>& findings) {
  // Findings collect every problem, and true comes back only when there are none. The
  // configuration may still be open, with its group descriptions loaded, while findings exist.
  findings.clear();
  std::vector<std::string> choices;
  std::string message;
  // The type list is read only on first use; if that read fails, its text is the only finding.
  if (state.Types().empty() && !state.ReadTypeList(choices, message)) {
    findings.push_back(message);
    return false;
  }
  PrmReadReport report;
  // The reader captures the local report by reference, so it is installed only around
  // OpenConfigurationFile and removed right after. Left in place, it would refer to a destroyed
  // report at the next read.
  state.SetSettingsValuesReader([&report](const std::string& prm, std::vector<WriteEntry>& h,
                                          std::vector<WriteValue>& v, std::string& error) {
    return ReadPrmFile(prm, h, v, &report, &error);
  });
  const int index = state.OpenConfigurationFile(path, nullptr, &message);
  state.SetSettingsValuesReader({});
  Task_CL* config = state.Configuration();
  if (index < 0 || !config) {
    // Without a message, the finding names the configuration path.
    findings.push_back(message.empty() ? std::string(kMsgNoFile) + path : message);
    return false;
  }
  for (const std::string& m : config->Messages()) findings.push_back(m);
  // The settings values file path is derived from the configuration path. Each of these adds one
  // finding: the file is missing, a read error, a cut-off record, dropped headers, trailing bytes,
  // or a type code that differs from the configuration's module number.
  const std::string prm = SettingsValuesPath(path);
  if (!FileExists(prm)) findings.push_back(std::string(kMsgNoFile) + prm);
  if (!state.SettingsValuesError().empty()) findings.push_back(state.SettingsValuesError());
  if (report.truncated) findings.push_back(prm + ": запись оборвана");
  if (report.droppedHeaders > 0)
    findings.push_back(prm + ": пропущено записей: " + std::to_string(report.droppedHeaders));
  if (report.trailingBytes > 0)
    findings.push_back(prm + ": лишние байты в конце: " + std::to_string(report.trailingBytes));
  if (report.typeCode && *report.typeCode != config->moduleNumber)
    findings.push_back(prm + ": тип " + Hex4(*report.typeCode) + " не совпадает с типом " +
                       Hex4(config->moduleNumber));
  // The index returned by OpenConfigurationFile selects the type whose key picks the group
  // descriptions.
  const std::string key = state.Types()[index].key;
  state.Vocabulary().LoadGroupDescriptions(ref, key, config);
  return findings.empty();
}

// ---- the comparison -------------------------------------------------------------------

int AdaptParameters(ConfigurationState& state, const ReferenceFile& ref, uint16_t c,
                    TLinkType /*linkKind*/, std::vector<std::string>* changes) {
  // A missing configuration, or one already of the controller's type, needs nothing and gives 0.
  // Any change below makes the result 2, and each change is noted when a list is given.
  Task_CL* config = state.Configuration();
  if (!config || config->moduleNumber == c) return 0;
  GroupVocabulary& v = state.Vocabulary();
  auto note = [&](std::string text) {
    if (changes) changes->push_back(std::move(text));
  };
  int result = 0;
  // A configuration built for type c from the same folders serves as a template: its referenced
  // settings parameters say what the controller's type has.
  Task_CL tmpl(c, false, &state.Algorithms(), "", state.TaskFolder(), state.ModFolder(),
               state.AlgFolder());
  auto mine = ReferencedParameters(*config);
  auto theirs = ReferencedParameters(tmpl);
  auto has = [](const auto& list, uint16_t p) {
    return std::any_of(list.begin(), list.end(), [&](const auto& x) { return x.first == p; });
  };
  // Parameters only the controller's type has: the value the reference file gives for them.
  for (const auto& [p, ap] : theirs) {
    if (has(mine, p)) continue;
    std::string value;
    // Only parameters with a value in the reference file are added. An existing entry for the
    // parameter is marked skipped, not removed, and the new value is appended, as an array when
    // the template gives more than one element. Parameter 0x0023 with value "5" is noted
    // "+0023=5".
    if (!ref.ZamenaHP(c, p, value)) continue;
    int old = v.FindWriteEntry(p);
    if (old >= 0) v.Entries()[old].parameter = kPrmSkipped;
    v.AddWriteValue(p, ap.typeCode, ap.count > 1 ? ap.count : 0, 0, &value);
    note("+" + Hex4(p) + "=" + value);
    result = 2;
  }
  // Parameters the controller's type does not have: neither written nor saved.
  for (const auto& [p, ap] : mine) {
    // Marked kPrmSkipped, the entry is passed over by the write loop in SettingsWriter::Run, and
    // it is noted as "-" followed by its code.
    if (has(theirs, p)) continue;
    int i = v.FindWriteEntry(p);
    if (i < 0) continue;
    v.Entries()[i].parameter = kPrmSkipped;
    note("-" + Hex4(p));
    result = 2;
  }
  // Values the controller's type cannot take, replaced by ones it can. The device chosen on
  // the RS channel is matched by its name, as the list shows it, not by its code.
  const int32_t deviceParameter = v.SlotParameter(kRsGroup, kDeviceSlot);
  for (const LinkReplacement& r : ref.ZamenaOb(c)) {
    int i = v.FindWriteEntry(r.parameter);
    if (i < 0) continue;
    // The device parameter is matched through the caption of the device its code names under the
    // configuration's current type, because ChangeModule has not run yet. Other parameters are
    // compared by their text as the write list shows it. Both sides are trimmed, and a match
    // replaces all elements with the replacement text.
    const std::string current = r.parameter == deviceParameter
                                    ? DeviceName(ref, config->moduleNumber, EntryInteger(v, i))
                                    : v.WriteEntryText(v.Entries()[i]);
    if (Trim(current) != Trim(r.match)) continue;
    SetEntryText(v, i, r.value);
    note(Hex4(r.parameter) + ": " + r.match + " -> " + r.value);
    result = 2;
  }
  return result;
}

CompareResult CompareWithController(Host& host, ConfigurationState& state,
                                    const ReferenceFile& ref, const CompareRequest& req) {
  CompareResult out;
  host.Status("", StatusColor::Neutral);
  Task_CL* config = state.Configuration();
  if (!config) {
    // Without a configuration, both codes are kCompareNoTypeChange and the host is asked nothing.
    out.outcome = out.computed = kCompareNoTypeChange;
    return out;
  }
  const uint16_t c = req.controllerType;
  const uint16_t t = config->moduleNumber;
  GroupVocabulary& v = state.Vocabulary();
  int result = 0;

  // 1. Tasks the controller's type does not have.
  std::vector<std::string> texts;
  // A nonzero answer means the configuration has tasks that type c lacks; its texts are logged,
  // and the result then blocks steps 2 to 5.
  if (CheckModuleChange(*config, c, state.Algorithms(), state.TaskFolder(), state.ModFolder(),
                        state.AlgFolder(), texts) != 0) {
    for (auto& x : texts) host.Log(x, kLogConnection);
    host.Log(kMsgRemoveUnknownTasks, kLogConnection);
    result = kCompareUnknownTasks;
  }
  // 2. Authorization tasks.
  int targetIndex = req.controllerTypeIndex >= 0 ? req.controllerTypeIndex : state.FindType(c, false);
  if (result == 0) {
    AuthorizationCheckInput in;
    in.gprsMode = req.gprsMode;
    in.editorExists = req.authorizationEditor;
    // The count is of tasks of the algorithm whose code group 10 gives; CheckAuthorizationCount
    // also receives the host.
    in.taskCount = CountTasksOfAlgorithm(*config, v.GroupTaskCode(10));
    in.targetTypeIndex = targetIndex;
    int ci = state.FindType(t, false);
    if (ci >= 0) in.configTypeName = state.Types()[ci].name;
    if (targetIndex >= 0) in.targetTypeName = state.Types()[targetIndex].name;
    AuthorizationCheckResult a = CheckAuthorizationCount(in, host);
    result = a.result;
  }
  // 3. The values.
  if (result == 0) result = AdaptParameters(state, ref, c, req.linkKind, &out.changes);
  for (auto& x : out.changes) host.Log(x, kLogConnection);
  // 4. UDP and CSD of the newer family.
  if (result == 0) {
    // The protocol parameter is looked up for the configuration's type t. gprsUdp holds only in
    // GPRS mode when that parameter's value is 0; a missing entry gives -1 and so false.
    int udp = SpecialParameter(ref, t, "_UDP");
    bool gprsUdp = req.gprsMode && udp >= 0 &&
                   EntryInteger(v, v.FindWriteEntry(static_cast<uint16_t>(udp))) == kProtocolUdp;
    // This step is skipped after an adaptation (result 2), so only an unadapted configuration is
    // checked for the newer family's UDP and CSD support.
    result = CheckNewerFamilySupport(t, c, gprsUdp, !req.gprsMode, host);
  }
  // 5. The family, then the type change.
  int family = 0;
  if (result == 0 || result == 2) {
    // The family mismatch is computed even when the type stays the same, and it is combined with
    // the result in step 6.
    family = CheckFamilyMismatch(t, c);
    if (t != c) {
      std::string message;
      const std::string oldName = Hex4(t);
      // A failed ChangeModule replaces the result with kCompareNoTypeChange, whatever adaptation
      // came before.
      if (!ChangeModule(*config, c, req.tempFolder, state.TaskFolder(), state.ModFolder(),
                        message)) {
        result = kCompareNoTypeChange;
        if (!message.empty()) host.Log(message, kLogConnection);
        host.Log(kMsgTypeCannotChange, kLogConnection);
      } else {
        // The name changes only when it was the default four-digit name of the old type, so "0123"
        // follows the new code while a name the user gave stays.
        if (config->Name() == oldName) config->SetName(Hex4(c));
        state.SetCurrentTypeCode(c);
        int f = v.FindWriteEntry(kPrmTypeCode);
        // The type code entry among the write values is rewritten so the settings written later
        // carry the new type; out.reshow marks the configuration as changed.
        if (f >= 0) SetEntryText(v, f, Hex4(c));
        out.reshow = true;
      }
    }
  }
  // 6. Combined.
  if (family == kCompareFamily) {
    // A family mismatch alone becomes kCompareFamily, and together with an adaptation
    // kCompareAdaptedFamily; other results keep their code.
    if (result == 0) result = kCompareFamily;
    else if (result == 2) result = kCompareAdaptedFamily;
  }
  out.computed = result;
  // 7. The status line.
  if (result != 0 && result != kCompareFamily) {
    // Codes 2, 3 and 6 share one text and 4 has another. Every other nonzero code except
    // kCompareFamily gets a third, and kCompareNoTypeChange adds a second status line.
    if (result == 2 || result == 3 || result == 6) out.statusText = kMsgParamsDiffer;
    else if (result == 4) out.statusText = kMsgSettingsUnsupported;
    else out.statusText = kMsgWrongExecution;
    host.Status(out.statusText, StatusColor::Error);
    if (result == kCompareNoTypeChange) host.Status(kMsgTypeCannotChange, StatusColor::Error);
  }
  // 8. The questions.
  switch (result) {
    case kCompareAdapted:
    case kCompareAdaptedFamily: {
      Answer a = host.Ask(kMsgAdaptedQuestion, QuestionKind::Confirmation,
                          {Answer::Yes, Answer::Cancel});
      // The result becomes kCompareFits only when the user answers Yes and the request allows
      // writing adapted settings; otherwise it is kCompareAdapted, even for kCompareAdaptedFamily.
      out.outcome = (a == Answer::Yes && req.writeAdapted) ? kCompareFits : kCompareAdapted;
      break;
    }
    case kCompareTooManyAuth:
      host.Ask(kMsgRemoveExtraAuth, QuestionKind::Warning, {Answer::Ok});
      out.outcome = result;
      break;
    // A family mismatch without other findings asks nothing and counts as fitting.
    case kCompareFamily:
      out.outcome = kCompareFits;
      break;
    default:
      out.outcome = result;
  }
  return out;
}

// ---- the write ------------------------------------------------------------------------

int RequestWriteAccess(Host& host, TFront& front, int n, const PasswordSource& password,
                       std::string& text) {
  // Returns 0 when level 2 is granted and the mode read does not forbid writing, and -1 otherwise,
  // with text holding the reason.
  text.clear();
  // A missing source, a blank answer or a no-password pattern all mean level 2 is requested
  // without a password.
  std::optional<std::string> pw = password ? password() : std::nullopt;
  if (pw && (pw->empty() || IsNoPassword(*pw))) pw.reset();
  std::string message;
  int r = front.SetAccessLevel(n, 2, pw ? &*pw : nullptr, message);
  if (r != rcOk) {
    // Codes below 2 give the plain level-2 failure; higher codes are worded as a refused password,
    // differently when one was sent.
    if (r < 2) {
      text = "Установка уровня доступа 2 " + message;
    } else if (pw) {
      text = Trim(message) + " " + kMsgWritePurpose + " выполнить нельзя" + "\r" +
             "Для выполнения требуемой операции введите " + "достоверный " + "пароль доступа ";
    } else {
      text = message + "В контроллере установлен пароль, запрещающий " + kMsgWritePurpose +
             "\r" + "Для выполнения требуемой операции введите " + "пароль доступа ";
    }
    if (host.LogLevel() > 1) host.Log(text, kLogConnection);
    return -1;
  }
  // Writing needs a stopped controller.
  ConnectedController c;
  c.networkNumber = n;
  int m = ReadOperatingMode(front, c);
  // A failed mode read only fills text for the log, and the call goes on to return 0; a read mode
  // of 0 stops the write with -1.
  if (m != rcOk) {
    text = std::string(host.LogLevel() > 0 ? "\r" : " ") + "чтении режима работы контроллера ";
  } else if (c.mode == 0) {
    text = kMsgSwitchesOn;
    if (host.LogLevel() > 1) host.Log(text, kLogConnection);
    return -1;
  }
  if (host.LogLevel() > 1 && !text.empty()) host.Log(text, kLogConnection);
  return 0;
}

const char* WriteOutcomeName(WriteOutcome o) {
  // Any value outside the four named ones maps to "failed".
  switch (o) {
    case WriteOutcome::Done: return "done";
    case WriteOutcome::ProtocolSwitched: return "protocol";
    case WriteOutcome::Failed: return "failed";
    case WriteOutcome::Cancelled: return "cancelled";
  }
  return "failed";
}

namespace {

// One element to send and to check.
struct Element {
  uint16_t parameter = 0;  // as sent (0x1B for the version-24 form of 0x23)
  int index = -1;          // element index, -1 for a whole-parameter write
  std::vector<uint8_t> bytes;
  uint16_t checkParameter = 0;  // as read back
  int checkIndex = -1;          // element of the read-back, -1 whole
};

// Carries one write run. It holds references to the caller's objects, which must outlive it. n_
// starts as the controller's network number and may change after the network number record.
// newPassword_ carries a password written during the run into later access requests.
class SettingsWriter {
 public:
  SettingsWriter(Host& host, TFront& front, ConfigurationState& state,
                 const ConnectedController& ctl, const WriteOptions& options, WriteResult& out)
      : host_(host), front_(front), state_(state), ctl_(ctl), opt_(options), out_(out),
        n_(ctl.networkNumber) {}

  WriteResult& Run();

 private:
  void Status(const std::string& text, StatusColor color) {
    out_.statusText = text;
    host_.Status(text, color);
  }
  // Sets the error status and logs it when logging is on, then returns false so callers can return
  // its value; a cancel in progress makes the outcome Cancelled.
  bool Fail(const std::string& text) {
    Status(text, StatusColor::Error);
    if (host_.LogLevel() > 0) host_.Log(text, kLogConnection);
    out_.outcome = host_.Cancelled() ? WriteOutcome::Cancelled : WriteOutcome::Failed;
    return false;
  }
  // Once a password record has been written, the access request sends that password instead of the
  // one from the options.
  int Access(std::string& text) {
    PasswordSource src = opt_.password;
    if (newPassword_) src = [pw = *newPassword_] { return std::optional<std::string>(pw); };
    return RequestWriteAccess(host_, front_, n_, src, text);
  }
  std::vector<Element> ElementsOf(const WriteEntry& e) const;
  // True only for types 0x06C0 to 0x06C2 at version 24 when the settings hold a readable value for
  // 0x23; element 3 of 0x1B then belongs to 0x23.
  bool Carries23() const {
    if (!(ctl_.typeCode >= 0x06C0 && ctl_.typeCode <= 0x06C2 && ctl_.versionByte == 24))
      return false;
    int i = state_.Vocabulary().FindWriteEntry(0x23);
    return i >= 0 && EntryInteger(state_.Vocabulary(), i) >= 0;
  }
  int Send(const Element& el, std::string& message);
  bool WriteRecord(int entryIndex, bool& stop);
  bool Verify(const std::vector<int>& records);
  bool ReadBack(const Element& el, std::vector<uint8_t>& got, std::string& message);

  Host& host_;
  TFront& front_;
  ConfigurationState& state_;
  const ConnectedController& ctl_;
  const WriteOptions& opt_;
  WriteResult& out_;
  int n_;
  std::optional<std::string> newPassword_;
  bool lastOk_ = true;
};

// Builds the elements from the state's Items, skipping invalid values. Each element takes the
// type's width in bytes, so width 2 with bytes 34 12 00 00 sends 34 12. An array element carries
// its own index, while a scalar writes the whole parameter.
std::vector<Element> SettingsWriter::ElementsOf(const WriteEntry& e) const {
  std::vector<Element> list;
  const auto& values = state_.Items();
  const int width = std::clamp(TypeWidth(e.valueType), 1, 4);
  const bool special = ctl_.typeCode >= 0x06C0 && ctl_.typeCode <= 0x06C2 &&
                       e.parameter == 0x23 && ctl_.versionByte == 24;
  for (int i = e.first; i <= e.last && i >= 0 && i < static_cast<int>(values.size()); ++i) {
    const WriteValue& x = values[i];
    if (!x.valid) continue;
    // Element 3 of 0x1B carries 0x23 in this version: its own record must not undo that.
    if (e.parameter == 0x1B && e.elementCount > 0 && x.index == 3 && Carries23()) continue;
    Element el;
    el.parameter = el.checkParameter = e.parameter;
    if (special) {
      // This version takes the value through the fourth element of 0x1B.
      el.parameter = 0x1B;
      el.index = 3;
      el.bytes = {0, 0, x.bytes[0], x.bytes[1]};
      el.bytes.resize(4);
      el.checkIndex = -1;
      el.checkParameter = 0x23;
    } else if (e.elementCount > 0) {
      el.index = el.checkIndex = x.index;
      el.bytes.assign(x.bytes.begin(), x.bytes.begin() + width);
    } else {
      el.bytes.assign(x.bytes.begin(), x.bytes.begin() + width);
    }
    list.push_back(std::move(el));
  }
  return list;
}

int SettingsWriter::Send(const Element& el, std::string& message) {
  // Every attempt counts, including retries and verification rewrites. The flag below is set for
  // element 0 and for every element of 0x1B.
  ++out_.elementsWritten;
  if (el.index >= 0)
    return front_.WriteIndexedParameter(n_, el.parameter, static_cast<uint16_t>(el.index),
                                        el.bytes, el.index == 0 || el.parameter == 0x1B, message);
  return front_.WriteParameter(n_, el.parameter, el.bytes, message);
}

// Writes one record with the retry question; false when the write is to stop.
bool SettingsWriter::WriteRecord(int entryIndex, bool& stop) {
  const WriteEntry e = state_.Headers()[entryIndex];
  std::vector<Element> els = ElementsOf(e);
  // k advances only on success or Ignore. Yes repeats the same element, except on the last element
  // of a multi-element record, where the whole record starts again. With three elements, a failure
  // on the third answered Yes sends all three anew; a failure on the second sends only the second
  // again.
  for (size_t k = 0; k < els.size();) {
    if (host_.Cancelled()) {
      stop = true;
      return Fail(kMsgUserExit);
    }
    host_.Pump();
    const Element& el = els[k];
    // The password is taken from the element before it is sent, so an access request after a
    // failed send already uses the new password.
    if (e.parameter == kParamAdjusterPassword) {
      // The next access request uses the password being written.
      std::array<uint8_t, 4> b{};
      std::copy_n(el.bytes.begin(), std::min<size_t>(4, el.bytes.size()), b.begin());
      newPassword_ = PasswordText(b);
      out_.writtenPassword = newPassword_;
    }
    std::string message;
    int r = Send(el, message);
    if (r == rcOk || r == rcAck) {
      lastOk_ = true;
      out_.order.push_back(el.index >= 0 ? Hex4(el.parameter) + "[" + std::to_string(el.index) + "]"
                                         : Hex4(el.parameter));
      ++k;
      continue;
    }
    lastOk_ = false;
    out_.lastCode = r;
    if (host_.Cancelled()) {
      stop = true;
      return Fail(kMsgUserExit);
    }
    std::string where = Hex4(e.parameter);
    if (e.elementCount > 0) where += " индекс " + std::to_string(el.index);
    Status(kMsgParameterWord + where, StatusColor::Error);
    Answer a = RetryQuestion(host_, std::string(kMsgWriteErrorAt) + where + kMsgWriteErrorTail +
                                        "\r" + message,
                             kWriteSettingsMode, kWriteSettingsSkip);
    // Any answer other than Yes or Ignore ends the whole write, not only this record.
    if (a != Answer::Yes && a != Answer::Ignore) {
      stop = true;
      return Fail(std::string(kMsgParameterWord) + where + "\r" + message);
    }
    std::string text;
    // Write access is requested again before the retry or the skip, and the result of that request
    // is not checked.
    Access(text);
    if (a == Answer::Ignore) {
      // A parameter is listed once for consecutive skips of its elements; Run reports the list and
      // marks the write failed.
      if (out_.skipped.empty() || out_.skipped.back() != e.parameter)
        out_.skipped.push_back(e.parameter);
      ++k;
    } else if (k + 1 == els.size() && els.size() > 1) {
      k = 0;  // the last element answered Yes: the whole record again
    }
  }
  // A record counts only when each of its elements was sent or skipped.
  ++out_.recordsWritten;
  return true;
}

// An indexed check reads one element of the sent width. A whole check reads 2 bytes when the
// checked parameter differs from the sent one (the 0x23 form) and the sent length otherwise. Only
// rcOk counts as read.
bool SettingsWriter::ReadBack(const Element& el, std::vector<uint8_t>& got,
                              std::string& message) {
  got.clear();
  int r;
  if (el.checkIndex >= 0) {
    r = front_.ReadArrayElement(n_, el.checkParameter, static_cast<uint16_t>(el.checkIndex),
                                static_cast<int>(el.bytes.size()), got, message);
  } else {
    int len = el.checkParameter != el.parameter ? 2 : static_cast<int>(el.bytes.size());
    r = front_.ReadParameter(n_, el.checkParameter, len, got, message);
  }
  return r == rcOk;
}

// Reads the records back and writes what differs again; false (with the status) when the
// controller still holds something else.
bool SettingsWriter::Verify(const std::vector<int>& records) {
  // With verification turned off, success is reported without reading anything.
  if (!opt_.verify) return true;
  std::vector<std::pair<int, Element>> pending;
  for (int i : records)
    for (Element& el : ElementsOf(state_.Headers()[i])) pending.emplace_back(i, std::move(el));
  // Round 0 is the first read, and at most verifyRounds rewrite passes follow, each rechecking
  // only what differed. With verifyRounds 2, an element can be read up to three times.
  for (int round = 0; round <= opt_.verifyRounds && !pending.empty(); ++round) {
    std::vector<std::pair<int, Element>> differ;
    // Arrays are read back in blocks (one exchange for up to 16 elements) where the link
    // allows it; an element whose block could not be read is read alone.
    std::map<int, std::vector<uint8_t>> blocks;
    // Block reads run only when canLink is false: once per array record with at least two
    // elements, up to 16 elements per exchange. A failed block read is simply not stored.
    if (!opt_.canLink) {
      for (auto& [i, el] : pending) {
        const WriteEntry& e = state_.Headers()[i];
        if (el.checkIndex < 0 || e.elementCount < 2 || blocks.count(i)) continue;
        if (host_.Cancelled()) return Fail(kMsgUserExit);
        host_.Pump();
        const int width = std::clamp(TypeWidth(e.valueType), 1, 4);
        std::vector<uint8_t> data;
        int count = 0;
        std::string message;
        if (front_.ReadArrayRange(n_, e.parameter, 0, e.elementCount, width, 16, data, count,
                                  message) == rcOk) {
          // The block is cut to the number of elements returned times the width.
          data.resize(std::min(data.size(), static_cast<size_t>(count) * width));
          blocks[i] = std::move(data);
        }
      }
    }
    for (auto& [i, el] : pending) {
      if (host_.Cancelled()) return Fail(kMsgUserExit);
      host_.Pump();
      std::vector<uint8_t> got;
      std::string message;
      auto b = blocks.find(i);
      // The element's bytes start at checkIndex times its length: element 5 of width 2 starts at
      // byte 10 and needs at least 12 bytes in the block, or else it is read alone.
      const size_t off = static_cast<size_t>(std::max(el.checkIndex, 0)) * el.bytes.size();
      if (b != blocks.end() && el.checkIndex >= 0 && off + el.bytes.size() <= b->second.size()) {
        got.assign(b->second.begin() + off, b->second.begin() + off + el.bytes.size());
      } else if (!ReadBack(el, got, message)) {
        // A read that failed twice is a verdict of its own: the value cannot be checked.
        if (!ReadBack(el, got, message))
          return Fail(std::string(kMsgSettingsVerifyRead) + Hex4(el.checkParameter) + "\r" +
                      message);
      }
      // For the 0x23 form, the expected value is the two bytes sent in the upper half. The read is
      // padded with zeros, so a short answer compares as zero bytes rather than running past its
      // end.
      std::vector<uint8_t> want = el.bytes;
      if (el.checkParameter != el.parameter) want = {el.bytes[2], el.bytes[3]};
      got.resize(std::max(got.size(), want.size()), 0);
      if (!std::equal(want.begin(), want.end(), got.begin())) differ.emplace_back(i, el);
    }
    if (differ.empty()) return true;
    // A mismatch after the last round fails with the first differing element.
    if (round == opt_.verifyRounds) {
      const Element& el = differ.front().second;
      std::string where = Hex4(el.checkParameter);
      if (el.checkIndex >= 0) where += " индекс " + std::to_string(el.checkIndex);
      return Fail(std::string(kMsgSettingsVerifyMismatch) + where);
    }
    // Rewrites go to the parameter and index as sent; a failed rewrite is not an error here and
    // shows up again in the next round.
    for (auto& [i, el] : differ) {
      std::string message;
      if (host_.LogLevel() > 0)
        host_.Log(std::string(kMsgRewriting) + Hex4(el.checkParameter), kLogConnection);
      int r = Send(el, message);
      if (r == rcOk || r == rcAck) ++out_.elementsRewritten;
    }
    pending = std::move(differ);
  }
  // Reached only when nothing was pending from the start or verifyRounds is negative.
  return true;
}

// Each step runs only after the previous one succeeded. Any failure ends the run with the status
// and outcome set by Fail or set directly.
WriteResult& SettingsWriter::Run() {
  Task_CL* config = state_.Configuration();
  if (!config) {
    Fail(kNoLinkText);
    return out_;
  }
  out_.networkNumber = n_;
  config->exchangeBlockMode = opt_.canLink ? 10 : 13;
  config->networkNumber = n_;

  std::string text;
  if (Access(text) != 0) {
    Fail(text);
    return out_;
  }

  // The queue and its identifier.
  host_.Progress(0, 0);
  if (host_.LogLevel() > 1) host_.Log(kMsgWritingQueue, kLogConnection);
  FrontQueueLink link(front_, n_);
  QueueWriteResult q = WriteQueue(host_, *config, kWriteAll, link, opt_.queue);
  out_.queueElements = q.elementsWritten;
  if (q.result != kQueueWriteDone) {
    host_.Log(q.resultText, kLogConnection);
    if (!q.errorText.empty()) host_.Log(q.errorText, kLogConnection);
    std::string shown = q.resultText;
    if (host_.LogLevel() == 0 && !q.errorText.empty() && q.errorText != q.resultText)
      shown += "\r" + q.errorText;
    Status(shown, StatusColor::Error);
    out_.outcome = host_.Cancelled() ? WriteOutcome::Cancelled : WriteOutcome::Failed;
    return out_;
  }
  std::string idMessage;
  // The callback lets identifier writing request access again; "F028" marks the identifier in the
  // write order.
  if (!WriteQueueIdentifier(host_, *config, link, idMessage, [&] {
        std::string t;
        Access(t);
      })) {
    Fail(idMessage);
    return out_;
  }
  out_.order.push_back("F028");

  // The special records.
  ReferenceFile loaded;
  // Without a reference file in the options, one is loaded from the state's path, and this local
  // copy lives until Run returns.
  if (!opt_.reference) loaded = ReferenceFile::Load(state_.ReferenceFilePath());
  const ReferenceFile& ref = opt_.reference ? *opt_.reference : loaded;
  const int setN = SpecialParameter(ref, ctl_.typeCode, "_setN");
  int protocolParam = -1;
  // The protocol record is singled out only on TCP or UDP links; on other links it is written like
  // any other setting.
  const TCustomLink* link0 = front_.Engine() ? front_.Engine()->Link : nullptr;
  const TLinkType kind = link0 ? link0->Type : ltUnknown;
  if (kind == ltTCP || kind == ltUDP) protocolParam = SpecialParameter(ref, ctl_.typeCode, "_UDP");
  // Time-synchronisation settings are written with the rest; the request, date and time
  // rows never are (a write of the request row starts a synchronisation).
  std::function<bool(uint16_t)> isSync = opt_.isSyncParameter;
  std::set<uint16_t> syncSettings, syncRequests;
  // When the options give no predicate, the sync rows decide: setting rows are written and request
  // rows are skipped. With a given predicate, no row is skipped as a request.
  if (!isSync) {
    for (const SyncRow& r : DecideSyncSupport(ref, state_.Configuration(), ctl_.typeCode).rows)
      (r.IsSetting() ? syncSettings : syncRequests).insert(r.parameter);
    isSync = [&syncSettings](uint16_t p) { return syncSettings.count(p) > 0; };
  }
  auto& headers = state_.Headers();
  int netRecord = -1, protocolRecord = -1;
  std::vector<int> written;
  bool stop = false;
  const int total = static_cast<int>(headers.size());
  // The network number record, and a protocol record whose value differs from the link's protocol,
  // are only remembered here. A protocol value equal to the link's goes through the normal filter.
  for (int i = 0; i < total && !stop; ++i) {
    host_.Progress(i, total);
    const WriteEntry& e = headers[i];
    if (e.parameter == kPrmSkipped) continue;
    if (setN >= 0 && e.parameter == setN) {
      netRecord = i;
      continue;
    }
    if (protocolParam >= 0 && e.parameter == protocolParam) {
      int64_t value = EntryInteger(state_.Vocabulary(), i);
      int64_t current = kind == ltTCP ? kProtocolTcp : kProtocolUdp;
      if (value >= 0 && value != current) {
        protocolRecord = i;
        continue;
      }
    }
    if (syncRequests.count(e.parameter)) continue;
    // A record is written when it is a settings parameter its controller version allows, or when
    // the sync predicate accepts it; sync settings therefore bypass the version check.
    if (!(IsSettingsParameter(e.parameter) &&
          VersionAllows(ctl_.typeCode, e.parameter, ctl_.versionByte)) &&
        !isSync(e.parameter))
      continue;
    // WriteRecord has already set the failure status and outcome.
    if (!WriteRecord(i, stop)) return out_;
    written.push_back(i);
  }
  // Verification covers everything written so far, before the network number changes the number an
  // older-set controller answers at.
  if (!Verify(written)) return out_;
  // The network number last but one.
  if (netRecord >= 0) {
    if (!WriteRecord(netRecord, stop)) return out_;
  }
  // Its read-back; an older-set controller answers at the number written from now on.
  {
    // The read-back asks for setN at the full length of its record, or 1 byte when no record was
    // written; without setN it asks for 2 bytes of kParamTypeCode.
    uint16_t p = static_cast<uint16_t>(setN >= 0 ? setN : kParamTypeCode);
    int len = 2;
    if (setN >= 0) {
      len = 1;
      if (netRecord >= 0) {
        const WriteEntry& e = headers[netRecord];
        len = std::clamp(TypeWidth(e.valueType), 1, 4) * std::max(1, e.last - e.first + 1);
      }
    }
    std::vector<uint8_t> got;
    std::string message;
    int r = front_.ReadParameter(n_, p, len, got, message);
    // For a type outside the new settings set, the first byte read becomes the network number for
    // the verification, the restart and everything after them.
    if (r == rcOk && setN >= 0 && !IsNewSettingsSet(ctl_.typeCode) && !got.empty()) n_ = got[0];
    // The answer is compared with the bytes of all the record's elements joined together,
    // zero-padded as in Verify.
    if (netRecord >= 0 && opt_.verify) {
      auto els = ElementsOf(headers[netRecord]);
      std::vector<uint8_t> want;
      for (auto& el : els) want.insert(want.end(), el.bytes.begin(), el.bytes.end());
      got.resize(std::max(got.size(), want.size()), 0);
      if (r != rcOk || !std::equal(want.begin(), want.end(), got.begin())) {
        Fail(std::string(r != rcOk ? kMsgSettingsVerifyRead : kMsgSettingsVerifyMismatch) +
             Hex4(p) + (r != rcOk ? "\r" + message : std::string()));
        return out_;
      }
    }
    out_.networkNumber = n_;
  }
  // A protocol change last of all: the link does not survive it.
  if (protocolRecord >= 0) {
    if (!WriteRecord(protocolRecord, stop)) return out_;
    out_.outcome = WriteOutcome::ProtocolSwitched;
    Status(kMsgProtocolSwitched, StatusColor::Error);
    return out_;
  }
  std::string message;
  int r = front_.Restart(n_, message);
  out_.order.push_back("restart");
  if (r != rcOk && r != rcAck) {
    // A controller that did not take the restart is not left open for writing. After a
    // restart it is at level 1 by itself, and a request sent while it starts up would only
    // wait out the time-out and its repeats.
    std::string m1;
    front_.SetAccessLevel(n_, 1, nullptr, m1);
    out_.lastCode = r;
    Fail(message.empty() ? ResultText(r) : message);
    return out_;
  }
  // A clock given in the options replaces the real one for the pause.
  Clock& clock = opt_.clock ? *opt_.clock : RealClock();
  if (!PauseMs(host_, clock, opt_.restartPauseMs)) {
    Fail(kMsgUserExit);
    return out_;
  }
  // Skipped parameters make an otherwise complete run Failed, with their codes listed in the
  // status.
  if (!out_.skipped.empty()) {
    std::string list;
    for (uint16_t p : out_.skipped) list += (list.empty() ? "" : ", ") + Hex4(p);
    Status("Запись настроек выполнена не полностью, пропущены параметры: " + list,
           StatusColor::Error);
    out_.outcome = WriteOutcome::Failed;
    return out_;
  }
  out_.outcome = WriteOutcome::Done;
  Status(kMsgWriteDone, StatusColor::Info);
  return out_;
}

}  // namespace

WriteResult WriteConfiguration(Host& host, TFront& front, ConfigurationState& state,
                               const ConnectedController& controller,
                               const WriteOptions& options) {
  WriteResult out;
  // Writes use at least 2 repeats; the link's own count comes back afterwards.
  int repeats = -1;
  if (front.Engine() && front.Engine()->Link) {
    repeats = front.Engine()->Link->Repeats;
    if (repeats < 2) front.SetRepeats(2);
  }
  SettingsWriter(host, front, state, controller, options, out).Run();
  // The repeat count is restored only when it was raised, and this happens whatever Run's outcome.
  if (repeats >= 0 && repeats < 2) front.SetRepeats(repeats);
  // A no-password pattern is not reported back as a written password.
  if (out.writtenPassword && IsNoPassword(*out.writtenPassword)) out.writtenPassword.reset();
  host.Progress(0, 0);
  return out;
}

// ---- the memory fill ------------------------------------------------------------------

MemoryFill EvaluateMemoryFill(Host& host, Task_CL* config, const std::string& extraText,
                              bool show) {
  MemoryFill out;
  // Gauges 0 to 3 are memory areas and 4 to 6 the tables of kTableLines, tagged 1 to 7; without a
  // configuration they all stay at their defaults.
  for (int i = 0; i < 7; ++i) out.gauges[i].tag = i + 1;
  if (!config) return out;
  BuildImage(*config, true);
  static const char* const kTableLines[3] = {kMsgFillQueue, kMsgFillParams, kMsgFillFlex};
  std::string overflow;
  // Each table whose fits flag is false adds its line, and the warning is shown only when show is
  // true.
  for (int k = 0; k < 3; ++k)
    if (!config->fits[k]) overflow += (overflow.empty() ? "" : "\r") + std::string(kTableLines[k]);
  if (!overflow.empty()) {
    std::string shown = overflow;
    if (!extraText.empty()) shown += "\r" + extraText;
    if (show) host.Ask(shown, QuestionKind::Warning, {Answer::Ok});
  }
  std::array<int, 3> percent{};
  const bool tables = Occupancy(*config, true, percent);
  std::string lines;
  for (int area = 0; area < 4; ++area) {
    FillGauge& g = out.gauges[area];
    g.label = mod::kAreaNames[area];
    const uint32_t capacity = config->module.AreaValue(0, area);
    // An area of zero capacity keeps its gauge disabled; each enabled area raises the result to at
    // least 0.
    if (capacity == 0) continue;
    g.enabled = true;
    out.panelVisible = true;
    out.result = std::max(out.result, 0);
    const uint32_t used = config->usedAreaBytes[area];
    // The percentage is rounded, so 999 of 1000 bytes shows 100 and sets result 1, while the gauge
    // turns red only above capacity.
    g.percent = static_cast<int>(std::lround(used * 100.0 / capacity));
    g.red = used > capacity;
    if (g.percent >= 100) {
      out.result = 1;
      lines += (lines.empty() ? "" : "\r") + g.label + kMsgFillOverflow;
    }
  }
  for (int k = 0; k < 3; ++k) {
    FillGauge& g = out.gauges[4 + k];
    g.enabled = tables;
    g.percent = tables ? percent[k] : 0;
    g.red = g.percent >= 100;
    if (g.percent >= 100) {
      out.result = 1;
      // Table lines are added here only when no overflow text has already named the tables.
      if (overflow.empty()) lines += (lines.empty() ? "" : "\r") + std::string(kTableLines[k]);
    }
  }
  // A reported overflow makes the result 1 even when every gauge stays below 100.
  if (!overflow.empty() && out.result <= 0) out.result = 1;
  out.text = overflow;
  if (!lines.empty()) out.text += (out.text.empty() ? "" : "\r") + lines;
  return out;
}

}  // namespace ctl
