/*
 * Finds a controller on a link and reads its details. CheckSearchRange turns the link page's
 * number fields into a range or one of five coded messages, and FixedSearchRange replaces that
 * range for some links. FindController then opens the link when asked and probes each network
 * number through FindModule until a type the state serves answers. After that it reads the
 * version, serial number and operating mode of the found controller. Every status line, log entry
 * and question goes through the Host, and the result carries the codes a caller needs to tell a
 * failed link, a cancel and an empty range apart.
 */
#include "ops/Search.h"

#include <memory>
#include <string>
#include <vector>

#include "comm/Front.h"
#include "comm/ResultCodes.h"
#include "library/Algoritms.h"
#include "model/GroupVocabulary.h"
#include "model/TaskQueue.h"
#include "model/ValueTypes.h"
#include "ops/ConfigurationState.h"
#include "platform/Text.h"

namespace ctl {

namespace {

constexpr const char* kFamily = "R-31/R-41";

// A network number field in the display mode: empty, a number, or not a number.
enum class NumberText { Empty, Valid, Invalid };
NumberText ParseNumber(const std::string& text, bool hex, int& value) {
  std::string t = Trim(text);
  if (t.empty()) return NumberText::Empty;
  int32_t v = 0;
  // Hex mode puts "$" in front so TryStrToInt reads the digits as hexadecimal, e.g. "1F" gives 31.
  // Anything outside 0..255 is Invalid rather than clamped.
  if (!TryStrToInt(hex ? "$" + t : t, v) || v < 0 || v > 255) return NumberText::Invalid;
  value = v;
  return NumberText::Valid;
}

// The controller description of the template of a type: its module's name.
std::string TypeDescription(ConfigurationState& state, uint16_t code, bool& exists) {
  // Builds a throwaway configuration of the type only to ask for its module name. An empty name
  // marks a code the program has no description for, which selects the "unknown" message in
  // FindController.
  TSpisAlg algorithms;
  Task_CL config(code, false, &algorithms, "", state.TaskFolder(), state.ModFolder(),
                 state.AlgFolder());
  std::string d = config.ModuleName();
  exists = !d.empty();
  return d;
}

}  // namespace

std::string NetworkNumberText(int n, bool hex) {
  return hex ? IntToHex(n, 2) : std::to_string(n);
}

// The upper field is checked first because it is the only field when not searching. Codes 1 and 2
// mean the upper field is missing or bad, 3 and 4 the lower, and 5 a reversed range. first and
// last are written only when the result is 0.
int CheckSearchRange(const SearchRangeInput& in, int& first, int& last, std::string& message) {
  const std::string family = std::string(in.controllerWords ? "контроллера " : "") + kFamily;
  const std::string br = in.twoLine ? "\r" : "";
  message.clear();
  int upper = 0;
  switch (ParseNumber(in.upper, in.hex, upper)) {
    case NumberText::Empty:
      message = std::string(in.searching ? "Не указан второй сетевой номер "
                                         : "Не указан сетевой номер ") +
                br + family;
      return 1;
    case NumberText::Invalid:
      message = std::string(in.searching ? "Второй сетевой номер " : "Сетевой номер ") + family +
                " " + br + "указан неверно";
      return 2;
    case NumberText::Valid:
      break;
  }
  // Without a search, lower stays equal to upper, so a single number gives first == last.
  int lower = upper;
  if (in.searching) {
    switch (ParseNumber(in.lower, in.hex, lower)) {
      case NumberText::Empty:
        message = "Не указан первый сетевой номер " + br + family;
        return 3;
      case NumberText::Invalid:
        message = "Первый сетевой номер " + family + " " + br + "указан неверно";
        return 4;
      case NumberText::Valid:
        break;
    }
    if (lower > upper) {
      message = "При поиске контроллера в сети значение первого сетевого номера " + br +
                "не должено превышать значение второго";
      return 5;
    }
  }
  first = lower;
  last = upper;
  return 0;
}

bool FixedSearchRange(int mode, TLinkType type, int& first, int& last) {
  const std::string kind = LinkKindCaption(type);
  // The check compares caption texts, so the trailing blank of "RS-232 " must match
  // LinkKindCaption exactly. Writing always probes 0..1, whatever the page says.
  if (mode == kSearchBeforeWrite || kind == "RS-232 " || kind == "USB") {
    first = 0;
    last = 1;
    return true;
  }
  return false;
}

void ReadSoftwareVersion(TFront& front, ConnectedController& c, uint8_t versionType) {
  // The defaults are set first, so a failed read leaves kDefaultVersionByte and an empty version
  // rather than the values of an earlier controller.
  c.versionByte = kDefaultVersionByte;
  c.version.clear();
  std::string message;
  // For type 0x81 the low byte of ReadIdentity's answer becomes both the version byte and its two
  // hex digits. Any other type reads four bytes of the version parameter instead.
  if (versionType == 0x81) {
    uint16_t value = 0;
    if (front.ReadIdentity(c.networkNumber, 2, 0, value, message) == rcOk) {
      c.versionByte = value & 0xFF;
      c.version = IntToHex(c.versionByte, 2);
    }
    return;
  }
  std::vector<uint8_t> data;
  if (front.ReadParameter(c.networkNumber, kParamVersion, 4, data, message) != rcOk) return;
  // A short answer is padded with zeros so that the four indexed bytes below exist.
  data.resize(4, 0);
  // Bytes 1,2,0,5 give "1.2.5": two single bytes, then a 16-bit big-endian number built from the
  // last two.
  if (versionType == 0xC4)
    c.version = std::to_string(data[0]) + "." + std::to_string(data[1]) + "." +
                std::to_string(data[2] * 256 + data[3]);
  else
    c.version = FormatValue(versionType, data.data(), data.size());
  // Reached only when the parameter read succeeded, so the constant is set only for a version
  // taken from the parameter.
  c.versionByte = kVersionByteOfParameter;
}

SearchResult FindController(Host& host, TFront& front, ConfigurationState& state,
                            const SearchRequest& req) {
  SearchResult out;
  // The last failure of this run, shown before the final text when the exchange log is
  // not kept (as the window keeps only its last exchange message then).
  std::string collected;
  // Every line goes to the Host. A search failure is also kept when the log level is 0, so that
  // the final status can show it before the summary text.
  LogEvent log = [&](const std::string& text, int kind) {
    host.Log(text, kind);
    if (kind == kLogSearchFailure && host.LogLevel() == 0) collected = text;
  };
  // Keeps the result's status fields in step with what the Host shows, so the caller gets the last
  // line shown.
  auto status = [&](const std::string& text, StatusColor color) {
    out.statusText = text;
    out.statusColor = color;
    host.Status(text, color);
  };
  // The current type (the configuration's) stays until a module answers: a write that finds
  // nothing names it.

  if (req.link) {
    status(kMsgConnecting + LinkKindCaption(req.link->Type), StatusColor::Info);
    host.Pump();
    std::string message;
    ProgressEvent progress = [&host](int step) {
      if (step >= 0) host.Progress(step, 0);
    };
    // A failed open ends the run before any number is tried; the labels and the current type code
    // stay untouched.
    if (!front.OpenLink(*req.link, progress, log, message)) {
      out.linkFailed = true;
      out.lastCode = front.LastOpenCode();
      status(message, StatusColor::Error);
      return out;
    }
  }
  state.Labels().Clear();
  status(kMsgSearching, StatusColor::Info);
  host.Progress(0, 0);
  if (host.LogLevel() > 1) host.Log("", kLogConnection);

  int found = -1;
  uint16_t foundType = 0;
  std::string remembered, description;
  int lastCode = rcNoAnswer;
  // Stops at the first served type, at the end of the range, or at 255 even when last is larger.
  for (int i = req.first; i <= req.last && i <= 255 && found < 0; ++i) {
    if (host.Cancelled()) {
      out.cancelled = true;
      break;
    }
    status(std::string(kMsgSearchingNumber) + (req.hex ? "(HEX) " : "(DEC) ") +
               NetworkNumberText(i, req.hex),
           StatusColor::Info);
    host.Pump();
    uint16_t type = 0, series = 0, factory = 0;
    int32_t flags = -1;
    std::string message;
    // FindModule is told which type codes the state serves. A result of 0 is an accepted module,
    // and a result below -1 is an answering module of type -r.
    auto accept = [&state](uint16_t code) { return state.FindType(code, true) >= 0; };
    const int r = front.FindModule(i, accept, log, type, flags, series, factory, message);
    ++out.numbersTried;
    lastCode = r;
    // rcNoLink ends the whole search at once, skipping the not-found handling, so the current type
    // code is left as it was.
    if (r == rcNoLink) {
      status(message.empty() ? ResultText(r) : message, StatusColor::Error);
      out.lastCode = r;
      return out;
    }
    if (r == rcCancelled) {
      out.cancelled = true;
      break;
    }
    // e.g. r = -0x0123 describes type 0123 as answering but not served; a result of -1 carries no
    // type and is passed over.
    if (r == 0 || r < -1) {
      const uint16_t code = r == 0 ? type : static_cast<uint16_t>(-r);
      bool exists = false;
      const std::string d = TypeDescription(state, code, exists);
      description = IntToHex(code, 4) + " " + d;
      // Only a served answer with a nonzero type ends the loop. A foreign type is only described,
      // and one without a description is remembered for the final message.
      if (r == 0 && type > 0) {
        found = i;
        foundType = type;
        out.controller.flags = flags;
      } else if (!exists) {
        remembered = kMsgFoundController + IntToHex(code, 4) + kMsgFoundUnknown;
      }
    }
    host.Pump();
  }
  out.lastCode = lastCode;

  if (found < 0) {
    std::string text;
    // A module answered but none was served. The box names the remembered undescribed type if
    // there is one, otherwise the last answering type.
    if (!out.cancelled && (lastCode == 0 || lastCode < -1)) {
      text = !remembered.empty() ? remembered
                                 : kMsgFoundController + description + kMsgFoundForeignTail;
      out.messageBox = text;
      host.Ask(text, QuestionKind::Warning, {Answer::Ok});
    } else if (req.mode == kSearchBeforeWrite) {
      text = std::string("Контроллер ") + IntToHex(state.CurrentTypeCode(), 4) + " не обнаружен";
    } else {
      text = !remembered.empty() ? remembered : kMsgNotFound;
    }
    if (host.LogLevel() > 1) host.Log(text, kLogSearchFailure);
    status((collected.empty() ? "" : collected + "\r") + text, StatusColor::Error);
    // Clearing the current type after every not-found outcome keeps later steps from acting on the
    // type of a previous controller.
    state.SetCurrentTypeCode(0);
    return out;
  }

  // Found: the details of the controller.
  ConnectedController& c = out.controller;
  c.networkNumber = found;
  c.typeCode = foundType;
  c.typeIndex = state.FindType(foundType, false);
  state.SetCurrentTypeCode(foundType);
  if (c.typeIndex >= 0) {
    c.typeKey = state.Types()[static_cast<size_t>(c.typeIndex)].key;
    c.typeName = state.Types()[static_cast<size_t>(c.typeIndex)].name;
  }
  if (req.reference) c.execution = ExecutionNameDisplay(foundType, ExecutionName(*req.reference, foundType));
  // A search made before switching the operating mode skips these reads.
  if (req.mode != kSearchBeforeMode) {
    // Passed to ParameterValueType as fallbacks for when the type's configuration gives no value
    // type of its own.
    uint8_t serialType = 0x92, versionType = 0x81;
    {
      TSpisAlg algorithms;
      Task_CL config(foundType, false, &algorithms, "", state.TaskFolder(), state.ModFolder(),
                     state.AlgFolder());
      serialType = ParameterValueType(config, kParamSerial, 0x92);
      versionType = ParameterValueType(config, kParamVersion, 0x81);
    }
    ReadSoftwareVersion(front, c, versionType);
    uint16_t factory = 0;
    std::string message;
    // Identity index 0 gives a 16-bit value. It is formatted in the serial's value type as two
    // little-endian bytes.
    if (front.ReadIdentity(found, 0, 0, factory, message) == rcOk) {
      const uint8_t b[2] = {static_cast<uint8_t>(factory & 0xFF),
                            static_cast<uint8_t>(factory >> 8)};
      c.serial = FormatValue(serialType, b, 2);
    }
    ReadOperatingMode(front, c);
  }
  // The labels receive whatever was read, including empty texts when the reads were skipped or
  // failed.
  state.Labels().serial = c.serial;
  state.Labels().version = c.version;
  state.Labels().execution = c.execution;
  out.networkNumber = found;
  status(kMsgFoundController + IntToHex(foundType, 4) + kMsgWithNumber +
             NetworkNumberText(found, req.hex),
         StatusColor::Info);
  return out;
}

}  // namespace ctl
