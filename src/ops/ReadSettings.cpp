/*
 * Reads a controller's whole configuration into a new configuration of the state, and saves the
 * result as a task file with its settings-values file. ReadConfiguration first reads the task
 * queue, then asks for access through the hook or DefaultReadAccess, then reads each described
 * parameter. After that it runs the extras hooks and adds the controller's serial and version.
 * Each failed parameter is retried, skipped or ends the read, as the user answers. A scope guard
 * drops the access level on every return after access is granted, and the outcome depends on
 * skipped parameters, the queue's partial text and the extras.
 */
#include "ops/ReadSettings.h"

#include <algorithm>
#include <string>
#include <vector>

#include "comm/Front.h"
#include "comm/ResultCodes.h"
#include "model/QueueTransfer.h"
#include "model/TaskFile.h"
#include "model/TaskQueue.h"
#include "model/ValueTypes.h"
#include "ops/ConfigurationState.h"
#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace ctl {

namespace {

// A range first..last of parameters of one controller type, with the number of the rule its
// version byte must meet.
struct VersionRule {
  uint16_t type, first, last;
  int rule;
};
constexpr VersionRule kVersionRules[] = {
    {0x06C0, 0x23, 0x23, 1},   {0x06C1, 0x23, 0x23, 1}, {0x06C2, 0x23, 0x23, 1},
    {0x1100, 0x15, 0x15, 2},   {0x1100, 0x300, 0x30A, 2}, {0x1100, 0x16, 0x17, 3},
};

// For example, rule 1 allows 10 and 24 but not 20. A rule number not listed here allows any
// version.
bool RuleHolds(int rule, int v) {
  switch (rule) {
    case 1: return (v >= 8 && v <= 15) || v > 23;
    case 2: return v > 8;
    case 3: return v > 11;
    default: return true;
  }
}

// A type counts as text when both bits of 0x88 are set: 0x8A is text, 0x92 is not.
bool IsTextValueType(uint8_t type) { return (type & 0x88) == 0x88; }

// The text of a cut text value: its characters (control bytes dropped) in UTF-8.
std::string TextOf(const uint8_t* b, size_t n) {
  std::string cp;
  for (size_t i = 0; i < n; ++i)
    if (b[i] >= 0x20) cp += static_cast<char>(b[i]);
  return Cp1251ToUtf8(cp);
}

}  // namespace

// The first row that matches the type and parameter decides. A type or parameter outside the table
// is always allowed.
bool VersionAllows(uint16_t typeCode, uint16_t parameter, int versionByte) {
  for (const auto& r : kVersionRules)
    if (r.type == typeCode && parameter >= r.first && parameter <= r.last)
      return RuleHolds(r.rule, versionByte);
  return true;
}

// Traced: 'a','b',0xFF,0xFF gives 2, and 'a',0xFF,0x00,'x' also gives 2, keeping the 0xFF. Then
// any control bytes left at the end are dropped.
size_t CutTextValue(const uint8_t* b, size_t count) {
  // A zero byte ends the text. Without one the text fills its storage, and only a run of
  // 0xFF that reaches the end of the storage is filler; a 0xFF before a zero is the letter
  // "я" of Windows-1251 and stays.
  size_t end = count;
  for (size_t i = 0; i < count; ++i)
    if (b[i] == 0x00) {
      end = i;
      break;
    }
  if (end == count)
    while (end > 0 && b[end - 1] == 0xFF) --end;
  while (end > 0 && b[end - 1] < 32) --end;
  return end;
}

const char* ReadOutcomeName(ReadOutcome o) {
  switch (o) {
    case ReadOutcome::Done: return "done";
    case ReadOutcome::Partial: return "partial";
    case ReadOutcome::Failed: return "failed";
    case ReadOutcome::Cancelled: return "cancelled";
  }
  return "failed";
}

// Tries level 2 and then level 0x30 with no password. It returns 0 when either is granted, 1 when
// the user chooses to read only the parameters that are open, and -1 when the read must stop.
int DefaultReadAccess(Host& host, TFront& front, int n, std::string& text) {
  text.clear();
  std::string message;
  int r = front.SetAccessLevel(n, 2, nullptr, message);
  if (r == rcOk) return 0;
  std::string m2;
  const int r2 = front.SetAccessLevel(n, 0x30, nullptr, m2);
  if (r2 == rcOk) return 0;
  // Only the controller's refusal means a password; a failed exchange is not one, and
  // asking for a password then would send the user the wrong way.
  const bool refused = r2 == rcNak || r2 == rcAccessLevel || r2 == rcNoParam;
  if (!refused) {
    // Uses the second attempt's message, or the first one's when the second is empty.
    text = Trim(m2.empty() ? message : m2);
    host.Status(text, StatusColor::Error);
    return -1;
  }
  std::string msg = Trim(m2) + " В контроллере установлен пароль, запрещающий " +
                    "чтение некоторых настроечных параметров";
  std::string request = "Для выполнения требуемой операции введите пароль доступа ";
  text = msg + "\r" + request;
  Answer a = host.Ask(text + "(Отмена/Cancel)" +
                          " или продолжите чтение только доступных параметров (Да/Yes) ?",
                      QuestionKind::Confirmation, {Answer::Yes, Answer::Cancel});
  if (host.LogLevel() > 1) host.Log(text, kLogConnection);
  return a == Answer::Yes ? 1 : -1;
}

ReadResult ReadConfiguration(Host& host, TFront& front, ConfigurationState& state,
                             const ReadRequest& req) {
  ReadResult out;
  const ConnectedController& c = req.controller;
  const int n = c.networkNumber;
  auto status = [&](const std::string& text, StatusColor color) {
    out.statusText = text;
    host.Status(text, color);
  };
  auto access = [&](std::string& text) {
    return req.hooks.requestAccess ? req.hooks.requestAccess(front, n, text)
                                   : DefaultReadAccess(host, front, n, text);
  };

  // Block mode 10 is used over a CAN link and 13 otherwise.
  Task_CL& config = state.MakeNewConfiguration(c.typeCode, false);
  config.exchangeBlockMode = req.canLink ? 10 : 13;
  config.networkNumber = n;

  // The queue and its short names.
  FrontQueueLink link(front, n);
  QueueReadResult q = ReadQueue(host, config, link);
  if (!q.ok) {
    host.Log(q.resultText, kLogFound);
    host.Log(q.shortNamesText, kLogFound);
    std::string text = q.resultText;
    if (!q.shortNamesText.empty()) text += "\r" + q.shortNamesText;
    status(text, StatusColor::Error);
    // A failed queue read ends the read before access is asked, and reports Cancelled when the
    // host was cancelled.
    out.outcome = host.Cancelled() ? ReadOutcome::Cancelled : ReadOutcome::Failed;
    return out;
  }
  out.queueTasks = config.UserTaskCount();
  // Skipped queue entries are not fatal: their text is kept and reported at the end as a partial
  // read.
  std::string partialQueue = q.skipped > 0 ? q.partialText : std::string();

  GroupVocabulary& vocab = state.Vocabulary();
  std::string typeKey = c.typeKey.empty() ? IntToHex(c.typeCode, 4) : c.typeKey;
  if (req.reference) vocab.LoadGroupDescriptions(*req.reference, typeKey, &config);

  std::string accessText;
  const int granted = access(accessText);
  // The guard below is not made yet, so this return sends no request to drop the level.
  if (granted < 0) {
    status(accessText, StatusColor::Error);
    out.outcome = ReadOutcome::Failed;
    return out;
  }
  // The user chose to read only the open parameters, so later failures are skipped without asking.
  const bool quiet = granted > 0;
  // Whatever the outcome from here on, the controller is not left at the raised level.
  struct DropAccess {
    TFront& front;
    int n;
    // While the level-1 request goes out, the engine's host is set to NullHost and then put back.
    ~DropAccess() {
      // Also after a cancel: the one request goes out although the cancel flag is set.
      std::string m;
      TBase_Obmen* engine = front.Engine();
      if (!engine) return;
      Host& host = engine->GetHost();
      engine->SetHost(NullHost());
      front.SetAccessLevel(n, 1, nullptr, m);
      engine->SetHost(host);
    }
  } dropAccess{front, n};

  bool stopped = false;
  std::vector<ParamDescription>& list = vocab.First();
  host.Progress(0, static_cast<int>(list.size()));
  for (size_t di = 0; di < list.size() && !stopped; ++di) {
    ParamDescription& d = list[di];
    host.Progress(static_cast<int>(di), static_cast<int>(list.size()));
    // Count entries are skipped, and so are parameter numbers outside 0..0xFFFF. A non-sync
    // parameter must also be a settings parameter that its version allows.
    if (d.isCount || d.parameter < 0 || d.parameter > 0xFFFF) continue;
    const uint16_t p = static_cast<uint16_t>(d.parameter);
    const bool sync = req.hooks.isSyncParameter && req.hooks.isSyncParameter(p);
    if (!sync && !(IsSettingsParameter(p) && VersionAllows(c.typeCode, p, c.versionByte)))
      continue;
    if (host.Cancelled()) {
      stopped = true;
      break;
    }
    const bool text = IsTextValueType(d.valueType);
    const int width = std::max(TypeWidth(d.valueType), 1);
    // Numeric array elements are joined with a space, while text elements run together.
    const std::string sep = !text && d.elementCount > 0 ? " " : "";
    for (;;) {
      d.valueText.clear();
      std::string message;
      int r = rcOk;
      int failedIndex = -1;
      // Away from a CAN link, an array is read with one range request; over CAN it is read one
      // element at a time.
      if (d.elementCount > 1 && !req.canLink) {
        std::vector<uint8_t> data;
        int got = 0;
        r = front.ReadArrayRange(n, p, 0, d.elementCount, width, 16, data, got, message);
        if (r == rcOk) {
          // Only whole elements that came back are used. With width 2, got 3 and 8 bytes of data,
          // 6 bytes give 3 values.
          size_t bytes = std::min(data.size(), static_cast<size_t>(got) * width);
          if (text) {
            d.valueText = TextOf(data.data(), CutTextValue(data.data(), bytes));
          } else {
            std::string joined;
            for (size_t off = 0; off + width <= bytes; off += width) {
              if (!joined.empty()) joined += sep;
              joined += FormatValue(d.valueType, data.data() + off, width);
            }
            d.valueText = joined;
          }
        }
      } else if (d.elementCount > 1) {
        std::string joined;
        std::vector<uint8_t> raw;
        for (int i = 0; i < d.elementCount; ++i) {
          std::vector<uint8_t> data;
          r = front.ReadArrayElement(n, p, static_cast<uint16_t>(i), width, data, message);
          if (r != rcOk) {
            failedIndex = i;
            break;
          }
          // A short reply is padded with zeros to the full width before it is formatted or cut.
          data.resize(width, 0);
          if (text) {
            // An element that is all filler ends the text; one with a zero ends it after it.
            if (CutTextValue(data.data(), data.size()) == 0) break;
            raw.insert(raw.end(), data.begin(), data.end());
            if (std::find(data.begin(), data.end(), 0) != data.end()) break;
          } else {
            if (!joined.empty()) joined += sep;
            joined += FormatValue(d.valueType, data.data(), width);
          }
        }
        // A text array is cut once, after all its elements are put together. If an element failed,
        // the joined text is thrown away.
        if (text) joined = TextOf(raw.data(), CutTextValue(raw.data(), raw.size()));
        if (r == rcOk) d.valueText = joined;
      } else {
        std::vector<uint8_t> data;
        r = front.ReadParameter(n, p, width, data, message);
        if (r == rcOk) {
          data.resize(width, 0);
          d.valueText = text ? TextOf(data.data(), CutTextValue(data.data(), data.size()))
                             : FormatValue(d.valueType, data.data(), width);
        }
      }
      if (r == rcOk) {
        ++out.parametersRead;
        break;
      }
      d.valueText.clear();
      out.lastCode = r;
      // A cancel stops the read at once; it is not counted as a skipped parameter.
      if (r == rcCancelled || host.Cancelled()) {
        stopped = true;
        break;
      }
      if (message.empty()) message = ResultText(r);
      if (quiet) {
        out.skipped.push_back(p);
        break;
      }
      std::string where = kMsgParameterWord + IntToHex(p, 4);
      if (failedIndex >= 0) where += kMsgIndexWord + std::to_string(failedIndex);
      host.Status(where, StatusColor::Error);
      Answer a = RetryQuestion(host, where + "\r" + kMsgReadErrorTail + message,
                               kReadSettingsMode, kReadSettingsSkip);
      // Yes asks for access again, ignoring the result, and reads the same parameter again.
      if (a == Answer::Yes) {
        std::string t;
        access(t);
        continue;
      }
      // Ignore also asks for access again, then records the parameter as skipped.
      if (a == Answer::Ignore) {
        std::string t;
        access(t);
        out.skipped.push_back(p);
        break;
      }
      // Cancel, or no answer at all: the read stops.
      if (host.LogLevel() > 0) {
        host.Log(where, kLogConnection);
        host.Log(message, kLogConnection);
      }
      status(where + "\r" + message, StatusColor::Error);
      out.outcome = ReadOutcome::Failed;
      return out;
    }
    host.Pump();
  }
  // The guard drops the access level when this return runs.
  if (stopped) {
    status(kMsgReadCancelled, StatusColor::Error);
    out.outcome = ReadOutcome::Cancelled;
    return out;
  }

  std::string extrasText;
  bool extrasOk = true;
  // The extras run after a successful parameter loop; their failure makes the outcome Partial, not
  // Failed.
  if (req.hooks.readExtras) extrasOk = req.hooks.readExtras(front, n, extrasText);
  vocab.BuildWriteList(-1, c.typeCode);
  // The identity of the controller the values came from.
  auto put = [&](uint16_t param, uint8_t type, const std::string& text) {
    if (text.empty() || vocab.FindWriteEntry(param) >= 0) return;
    vocab.AddWriteValue(param, type, 1, 0, &text);
  };
  put(kParamSerial, ParameterValueType(config, kParamSerial, 0x92), c.serial);
  const uint8_t versionType = ParameterValueType(config, kParamVersion, 0x81);
  // The version is not added when the configuration gives it the type 0xC4.
  if (versionType != 0xC4) put(kParamVersion, versionType, c.version);
  if (req.hooks.storeExtras) req.hooks.storeExtras(vocab);
  out.passwordMask.origin = PasswordOrigin::Controller;
  out.passwordMask.masked = HoldsPassword(vocab.Entries(), vocab.Values());

  // Done needs no skipped parameter, no partial queue and no failed extras.
  if (out.skipped.empty() && partialQueue.empty() && extrasOk) {
    status(kMsgReadDone, StatusColor::Info);
    out.outcome = ReadOutcome::Done;
    return out;
  }
  std::string text;
  // The skipped parameters, each as four hex digits, are listed after kMsgReadPartial and
  // separated by commas. The queue and extras texts then follow, each on its own line.
  if (!out.skipped.empty()) {
    text = kMsgReadPartial;
    for (size_t i = 0; i < out.skipped.size(); ++i)
      text += (i ? ", " : "") + IntToHex(out.skipped[i], 4);
  }
  for (const std::string& part : {partialQueue, extrasText})
    if (!part.empty()) text += (text.empty() ? "" : "\r") + part;
  // This covers extras that failed without giving any text.
  if (text.empty()) text = kMsgReadPartial;
  status(text, StatusColor::Error);
  out.outcome = ReadOutcome::Partial;
  return out;
}

bool SaveConfigurationFiles(ConfigurationState& state, const std::string& tskPath,
                            const PasswordMask& mask, std::string& error) {
  Task_CL* config = state.Configuration();
  if (!config) {
    error = "no configuration";
    return false;
  }
  const std::string prmPath = SettingsValuesPath(tskPath);
  std::string oldTsk;
  // The old task file's bytes are kept in memory so that a failed settings-values write can put it
  // back.
  const bool hadTsk = FileExists(tskPath) && ReadFileBytes(tskPath, oldTsk, nullptr);
  if (!WriteTaskFile(*config, tskPath, false, false, &error)) return false;
  PrmWriteOptions options;
  options.typeCode = config->moduleNumber;
  // The mask decides whether the password value is left out of the settings-values file.
  options.withholdPassword = mask.WithholdFromFile();
  std::vector<WriteEntry> entries = state.Headers();
  std::vector<WriteValue> values = state.Items();
  if (!WritePrmFile(prmPath, entries, values, options, &error)) {
    // Put the task file back as it was, so that the pair on disk stays consistent.
    if (hadTsk)
      WriteFileAtomic(tskPath, oldTsk, nullptr);
    else
      RemoveFileUtf8(tskPath);
    return false;
  }
  return true;
}

}  // namespace ctl
