// ctlconf-cli write FILE.tsk LINK… [--adapt]
//
// Writes a whole configuration (task queue, queue identifier and every settings value of
// FILE.prm beside it) into the controller on the link, checks that the controller holds it
// and restarts the controller. The configuration is first compared with the controller's
// type; values the reference file adapts to another type are written only with --adapt.
// The adjuster password, when the controller has one, comes from $CTLCONF_PASSWORD.
//
// The configuration must first pass the configurator's checks of its alarm tasks (their
// recipient, the authorization they need); a configuration that fails them is not written.
//
// Exit status: 0 written; 1 failed; 2 usage; 3 written, but the IP protocol was changed last
// so the controller was not restarted over this link; 4 cancelled; 10 + the comparison's
// outcome (9 for -1) when the comparison refused the write.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "CliCommands.h"
#include "LinkOptions.h"
#include "OpsCli.h"
#include "comm/Front.h"
#include "comm/ResultCodes.h"
#include "library/LibraryFiles.h"
#include "model/GroupVocabulary.h"
#include "model/QueueTransfer.h"
#include "ops/AlarmWriteChecks.h"
#include "ops/ConfigurationState.h"
#include "ops/Search.h"
#include "ops/WriteSettings.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace ctl::cli {
namespace {

constexpr int kExitWriteCancelled = 4;  // as documented for write (read reports 130)
constexpr int kExitCompareBase = 10;

// The console side of the write: the questions answered by the options.
class WriteHost : public ConsoleHost {
 public:
  explicit WriteHost(bool log) : ConsoleHost(log) {}
  bool adapt = false;
  OnError onError = OnError::Retry;
  int retries = 3;
  bool progress = false;
  std::string status;
  StatusColor statusColor = StatusColor::Neutral;
  bool adaptRefused = false;

  void Status(std::string_view text, StatusColor color) override {
    status = std::string(text);
    statusColor = color;
    if (LogLevel() > 0 && !text.empty()) {
      EndProgress();
      std::fprintf(stderr, "%s %s\n", color == StatusColor::Error ? "[!]" : "[=]",
                   ConsoleText(status).c_str());
    }
  }
  void Progress(int position, int max) override {
    if (!progress) return;
    if (max > 0)
      std::fprintf(stderr, "\rзапись: %d/%d   ", position, max);
    std::fflush(stderr);
    shown_ = max > 0;
  }
  void EndProgress() {
    if (shown_) std::fprintf(stderr, "\n");
    shown_ = false;
  }
  Answer Ask(std::string_view text, QuestionKind, const std::vector<Answer>& buttons) override {
    auto has = [&](Answer a) {
      return std::find(buttons.begin(), buttons.end(), a) != buttons.end();
    };
    const std::string t(text);
    Answer a = Answer::None;
    if (t == kMsgAdaptedQuestion) {
      a = adapt ? Answer::Yes : Answer::None;
      adaptRefused = !adapt;
    } else if (t == kMsgClearQueue) {
      a = Answer::No;
    } else if (has(Answer::Yes) && (has(Answer::Cancel) || has(Answer::No))) {
      // The retry questions of the transfer: the settings ask Yes/Cancel/Ignore, the
      // queue's elements "Продолжить?" with Yes/No.
      // Counted per element, as the other commands count them: the question's first line
      // names the element, so another one starts a new count. A line whose errors change
      // with every element still ends: at most 100 times --retries questions in all.
      const std::string item = t.substr(0, t.find('\r'));
      if (item != lastAsked_) {
        lastAsked_ = item;
        asked_ = 0;
      }
      if (onError == OnError::Retry && asked_ < retries && totalAsked_ < 100 * retries) {
        ++asked_;
        ++totalAsked_;
        a = Answer::Yes;
      } else if (onError == OnError::Skip && has(Answer::Ignore)) {
        a = Answer::Ignore;
      } else {
        a = has(Answer::Cancel) ? Answer::Cancel : Answer::No;
      }
    } else if (buttons.size() == 1) {
      a = buttons.front();  // a message: noted
    }
    EndProgress();
    std::fprintf(stderr, "%s\n  -> %s\n", ConsoleText(t).c_str(), AnswerName(a));
    return a;
  }

 private:
  static const char* AnswerName(Answer a) {
    switch (a) {
      case Answer::Yes: return "Да";
      case Answer::No: return "Нет";
      case Answer::Ok: return "OK";
      case Answer::Cancel: return "Отмена";
      case Answer::Ignore: return "Игнорировать";
      default: return "нет ответа";
    }
  }
  int asked_ = 0;
  std::string lastAsked_;
  int totalAsked_ = 0;
  bool shown_ = false;
};

struct WriteCliOptions {
  std::string library, reference;
  bool adapt = false;
  OnError onError = OnError::Retry;
  int retries = 3;
  bool progress = ::isatty(STDERR_FILENO) != 0;
};

bool TakeWriteOptions(const Args& args, WriteCliOptions& w, Args& rest, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    if (a == "--adapt") {
      w.adapt = true;
    } else if (a == "--library") {
      if (!value(w.library)) return false;
    } else if (a == "--reference") {
      if (!value(w.reference)) return false;
    } else if (a == "--no-progress") {
      w.progress = false;
    } else if (int taken = TakeErrorOption(args, i, w.onError, w.retries, error); taken != 0) {
      if (taken < 0) return false;
    } else {
      rest.push_back(a);
    }
  }
  return true;
}

void EmitJsonList(const char* name, const std::vector<std::string>& list) {
  std::printf(",\"%s\":[", name);
  for (size_t i = 0; i < list.size(); ++i)
    std::printf("%s%s", i ? "," : "", JsonString(list[i]).c_str());
  std::printf("]");
}

int RunWrite(const Args& args) {
  const std::string command = "write";
  WriteCliOptions w;
  Args rest;
  std::string error;
  LinkOptions o;
  ExtraOptions extra;
  if (!TakeWriteOptions(args, w, rest, error) || !ParseLinkOptions(rest, {}, o, extra, error)) {
    std::fprintf(stderr, "ctlconf-cli %s: %s\n", command.c_str(), error.c_str());
    return kExitUsage;
  }
  if (o.positional.size() != 1) {
    std::fprintf(stderr, "ctlconf-cli %s: give one FILE.tsk\n", command.c_str());
    return kExitUsage;
  }
  const std::string file = o.positional[0];
  const std::string libPath = w.library.empty() ? ProgramDir() + "RE-D9" : w.library;
  const std::string reference = w.reference.empty() ? ProgramDir() + "R31sprav.ini" : w.reference;
  LibraryFiles& lib = SharedLibrary();
  std::string message;
  if (!lib.OpenPath(libPath, message)) return ReportFailure(command, o, -1, message);
  const std::string root = lib.Kind() == 1 ? IncludeTrailingSeparator(lib.Path()) : "";

  WriteHost host(o.log);
  host.adapt = w.adapt;
  host.onError = w.onError;
  host.retries = w.retries;
  host.progress = w.progress && !o.json;
  ConfigurationState state(reference, root, host);
  state.CreateConfigurationState();
  const ReferenceFile ref = ReferenceFile::Load(reference);
  std::vector<std::string> findings;
  if (!OpenConfigurationForWrite(state, ref, file, findings)) {
    std::string all;
    for (auto& f : findings) all += (all.empty() ? "" : "\n") + ConsoleText(f);
    return ReportFailure(command, o, -1, all);
  }
  // The checks the configurator runs before a write: a configuration it would refuse is
  // not written from here either.
  {
    const AlarmCheckInput in = AlarmCheckInputOf(state, ref);
    std::vector<AlarmCheckError> errors = AlarmRecipientChecks(in);
    for (AlarmCheckError& e : AlarmTaskChecks(in)) errors.push_back(std::move(e));
    if (!errors.empty()) {
      std::string all;
      for (const AlarmCheckError& e : errors) all += (all.empty() ? "" : "\n") + Trim(e.error);
      return ReportFailure(command, o, -1, all);
    }
  }

  TFront& front = Front();
  int status = kExitOk;
  if (!OpenFront(command, o, host, front, status)) return status;
  struct Closer {
    TFront& f;
    ~Closer() { f.CloseLink(); }
  } closer{front};

  // The controller: at --nnum, else at network number 0 or 1, as a write searches it.
  SearchRequest sr;
  sr.mode = kSearchBeforeWrite;
  std::string rangeMessage;
  CliSearchRange(kSearchBeforeWrite, -1, -1, o,
                 front.Engine() ? front.Engine()->Link : nullptr, sr.first, sr.last,
                 rangeMessage);
  sr.reference = &ref;
  SearchResult found = FindController(host, front, state, sr);
  if (found.networkNumber < 0)
    return ReportFailure(command, o, found.lastCode,
                         found.statusText.empty() ? std::string(kMsgNotFound) : found.statusText);
  // The search made the controller's type the current one; the file's stays until the
  // comparison changes it.
  const uint16_t fileType = state.Configuration()->moduleNumber;
  state.SetCurrentTypeCode(fileType);

  const TLinkType kind = front.Engine() && front.Engine()->Link ? front.Engine()->Link->Type
                                                                : ltUnknown;
  CompareRequest cr;
  cr.controllerType = found.controller.typeCode;
  cr.controllerTypeIndex = found.controller.typeIndex;
  cr.linkKind = kind;
  cr.tempFolder = IncludeTrailingSeparator(TempDir());
  cr.writeAdapted = w.adapt;
  CompareResult cmp = CompareWithController(host, state, ref, cr);
  if (cmp.outcome != kCompareFits) {
    host.EndProgress();
    std::string text = cmp.statusText.empty() ? host.status : cmp.statusText;
    if (host.adaptRefused)
      text += "\nЗначения параметров изменены для типа " + IntToHex(cr.controllerType, 4) +
              "; запись не выполнена. Проверьте изменения и повторите запись с --adapt.";
    if (o.json) {
      std::printf("{\"ok\":false,\"compare\":%d,\"status\":%s", cmp.outcome,
                  JsonString(text).c_str());
      EmitJsonList("changes", cmp.changes);
      std::printf("}\n");
    }
    std::fprintf(stderr, "ctlconf-cli %s: %s\n", command.c_str(), ConsoleText(text).c_str());
    for (auto& c : cmp.changes) std::fprintf(stderr, "  %s\n", c.c_str());
    return kExitCompareBase + cmp.outcome;
  }

  WriteOptions wo;
  wo.password = EnvPassword();
  wo.reference = &ref;
  wo.canLink = kind == ltCANbus || kind == ltCANbusLong;
  WriteResult r = WriteConfiguration(host, front, state, found.controller, wo);
  host.EndProgress();
  const bool ok = r.outcome == WriteOutcome::Done;
  if (o.json) {
    std::printf("{\"ok\":%s,\"outcome\":\"%s\",\"compare\":%d,\"status\":%s,\"networkNumber\":%d,"
                "\"queueElements\":%d,\"records\":%d,\"elements\":%d,\"rewritten\":%d",
                ok ? "true" : "false", WriteOutcomeName(r.outcome), cmp.computed,
                JsonString(r.statusText).c_str(), r.networkNumber, r.queueElements,
                r.recordsWritten, r.elementsWritten, r.elementsRewritten);
    EmitJsonList("changes", cmp.changes);
    std::vector<std::string> skipped;
    for (uint16_t p : r.skipped) skipped.push_back(IntToHex(p, 4));
    EmitJsonList("skipped", skipped);
    std::printf("}\n");
  } else {
    std::fprintf(ok ? stdout : stderr, "%s\n", ConsoleText(r.statusText).c_str());
  }
  switch (r.outcome) {
    case WriteOutcome::Done: return kExitOk;
    case WriteOutcome::ProtocolSwitched: return kExitPartial;
    case WriteOutcome::Cancelled: return kExitWriteCancelled;
    default: return kExitFailed;
  }
}

CliCommand writeCommand(
    "write",
    std::string("write FILE.tsk LINK... [--adapt] [--on-error retry|skip|abort] [--retries N] "
                "[--library PATH] [--reference FILE] [--no-progress] [--json]\n      ") +
        kLinkUsage,
    "writes the whole configuration (queue and every settings value of FILE.prm) into the "
    "controller, checks it and restarts it; exit 0 written, 1 failed, 3 protocol changed, "
    "4 cancelled, 10+N refused by the comparison (9 for -1)",
    RunWrite);

}  // namespace
}  // namespace ctl::cli
