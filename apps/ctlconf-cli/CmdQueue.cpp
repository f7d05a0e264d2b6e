// ctlconf-cli queue write FILE.tsk LINK…   /   ctlconf-cli queue read LINK… -o FILE.tsk
//
// Moves a configuration's task queue and short task names into a controller and back. The
// questions a window would ask are answered by options; Ctrl-C cancels between elements.
// The adjuster password, when the controller has one, comes from $CTLCONF_PASSWORD (never
// from the command line, where other users could read it).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "CliCommands.h"
#include "LinkOptions.h"
#include "comm/Front.h"
#include "library/Algoritms.h"
#include "library/LibraryFiles.h"
#include "model/MemoryImage.h"
#include "model/QueueTransfer.h"
#include "model/TaskFile.h"
#include "model/TaskQueue.h"
#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace ctl::cli {
namespace {

// The console side of the transfer: the exchange log and Ctrl-C of the shared console host,
// a progress line on stderr, and the questions answered by the options given.
class QueueHost : public ConsoleHost {
 public:
  explicit QueueHost(bool log) : ConsoleHost(log) {}
  OnError onError = OnError::Retry;
  int retries = 3;  // how many times a failing element is offered again
  bool clearOnFailure = false;
  // An exchange went through: the next failure is of another element (or of this one after
  // it moved on), so its repeats are counted afresh.
  void ElementDone() { asked_ = 0; }
  bool progress = true;
  std::string label;

  void Progress(int position, int max) override {
    if (!progress) return;
    if (max > 0)
      std::fprintf(stderr, "\r%s: %d/%d (%d%%)   ", label.c_str(), position, max,
                   static_cast<int>(100LL * position / max));
    else
      std::fprintf(stderr, "\r%s: %d   ", label.c_str(), position);
    std::fflush(stderr);
    shown_ = true;
  }
  void EndProgress() {
    if (shown_) std::fprintf(stderr, "\n");
    shown_ = false;
  }
  Answer Ask(std::string_view text, QuestionKind, const std::vector<Answer>& buttons) override {
    auto has = [&](Answer a) {
      return std::find(buttons.begin(), buttons.end(), a) != buttons.end();
    };
    Answer a = Answer::None;
    std::string t(text);
    if (t == kMsgClearQueue) {
      a = clearOnFailure ? Answer::Yes : Answer::No;
    } else if (onError == OnError::Retry && asked_ < retries && has(Answer::Yes)) {
      ++asked_;
      a = Answer::Yes;
    } else if (onError == OnError::Skip && has(Answer::Ignore)) {
      a = Answer::Ignore;
    } else {
      a = has(Answer::Cancel) ? Answer::Cancel : has(Answer::No) ? Answer::No : Answer::None;
    }
    EndProgress();
    for (char& c : t)
      if (c == '\r') c = '\n';
    std::fprintf(stderr, "%s\n  -> %s\n", t.c_str(), AnswerName(a));
    return a;
  }

 private:
  static const char* AnswerName(Answer a) {
    switch (a) {
      case Answer::Yes: return "Да";
      case Answer::No: return "Нет";
      case Answer::Cancel: return "Отмена";
      case Answer::Ignore: return "Игнорировать";
      default: return "нет ответа";
    }
  }
  int asked_ = 0;
  bool shown_ = false;
};

// The front's queue link that tells the host each successful exchange, so that --retries
// counts the repeats of one element and not of the whole transfer.
class CountingQueueLink : public FrontQueueLink {
 public:
  CountingQueueLink(TFront& front, int n, QueueHost& host)
      : FrontQueueLink(front, n), host_(host) {}
  int ReadParameter(uint16_t p, int length, std::vector<uint8_t>& data,
                    std::string& message) override {
    return Note(FrontQueueLink::ReadParameter(p, length, data, message));
  }
  int WriteParameter(uint16_t p, const uint8_t* data, int n, std::string& message) override {
    return Note(FrontQueueLink::WriteParameter(p, data, n, message));
  }
  int WriteIndexedParameter(uint16_t p, uint16_t index, const uint8_t* data, int n, bool lockFirst,
                            std::string& message) override {
    return Note(FrontQueueLink::WriteIndexedParameter(p, index, data, n, lockFirst, message));
  }
  int ReadElements(uint16_t p, uint16_t first, int size, int count, int& got,
                   std::vector<uint8_t>& data, std::string& message) override {
    int r = FrontQueueLink::ReadElements(p, first, size, count, got, data, message);
    return got > 0 ? Note(r) : r;
  }

 private:
  int Note(int r) {
    if (r == rcOk || r == rcAck) host_.ElementDone();
    return r;
  }
  QueueHost& host_;
};

struct QueueOptions {
  std::string output;
  std::string library;
  OnError onError = OnError::Retry;
  int retries = 3;
  bool clearOnFailure = false;
  // The progress line redraws itself with "\r": only a terminal shows that as one line, so
  // it is drawn only there (a log file or pipe gets the results alone).
  bool progress = ::isatty(STDERR_FILENO) != 0;
};

// Takes the options of this command out of args; the rest is for the link parser.
bool TakeQueueOptions(const Args& args, QueueOptions& q, Args& rest, std::string& error) {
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
    if (int taken = TakeErrorOption(args, i, q.onError, q.retries, error); taken != 0) {
      if (taken < 0) return false;
    } else if (a == "--clear-on-failure") {
      q.clearOnFailure = true;
    } else if (a == "--no-progress") {
      q.progress = false;
    } else if (a == "--library") {
      if (!value(q.library)) return false;
    } else if (a == "-o" || a == "--output") {
      if (!value(q.output)) return false;
    } else {
      rest.push_back(a);
    }
  }
  return true;
}

void Configure(QueueHost& host, const QueueOptions& q, const char* label) {
  host.onError = q.onError;
  host.retries = q.retries;
  host.clearOnFailure = q.clearOnFailure;
  host.progress = q.progress;
  host.label = label;
}

// The library folder: --library, else RE-D9 in the program's data folder.
std::string LibraryFolder(const std::string& given) {
  if (!given.empty()) return IncludeTrailingSeparator(given);
  return ProgramDataDir() + "RE-D9/";
}

void Emit(const LinkOptions& o, bool ok, const std::string& result, const std::string& extraName,
          const std::string& extra) {
  if (o.json) {
    std::printf("{\"ok\":%s,\"result\":%s", ok ? "true" : "false", JsonString(result).c_str());
    if (!extraName.empty() && !extra.empty())
      std::printf(",%s:%s", JsonString(extraName).c_str(), JsonString(extra).c_str());
    std::printf("}\n");
  } else {
    std::FILE* to = ok ? stdout : stderr;
    std::fprintf(to, "%s\n", result.c_str());
    // The short names' own result would read as a repeat of the queue's without its name.
    const char* label = extraName == "shortNames" ? "Короткие имена задач: " : "";
    if (!extra.empty()) std::fprintf(to, "%s%s\n", label, extra.c_str());
  }
}

// A read that skipped elements on request: saved, but not the controller's whole queue.
void EmitPartial(const LinkOptions& o, const std::string& result, const std::string& partial,
                 const std::string& file) {
  const std::string text =
      "Чтение очереди задач не полное, файл " + file + " не совпадает с контроллером. " + partial;
  if (o.json)
    std::printf("{\"ok\":false,\"partial\":true,\"result\":%s,\"skipped\":%s}\n",
                JsonString(result).c_str(), JsonString(text).c_str());
  std::fprintf(stderr, "%s\n", text.c_str());
}

// Keeps the access level and the link for the time of the command.
struct Session {
  TFront& front = Front();
  int n = 1;
  bool open = false;
  ~Session() {
    if (!open) return;
    std::string m;
    front.SetAccessLevel(n, 1, nullptr, m);
    front.CloseLink();
  }
};

// Opens the link, finds the controller, obtains write access; the controller's type.
int Connect(const std::string& command, const LinkOptions& o, QueueHost& host, Session& s,
            uint16_t& type) {
  int status = kExitOk;
  if (!OpenFront(command, o, host, s.front, status)) return status;
  s.open = true;
  s.n = o.nnum >= 0 ? o.nnum : 1;
  LogEvent log;
  if (o.log) log = [&host](const std::string& t, int k) { host.Log(t, k); };
  int32_t flags = 0;
  uint16_t series = 0, factory = 0;
  std::string message;
  int r = s.front.FindModule(s.n, nullptr, log, type, flags, series, factory, message);
  if (r != 0) return ReportFailure(command, o, r, message.empty() ? ResultText(r) : message);
  r = RequestAccess(s.front, s.n, 2, EnvPassword(), message);
  if (r != 0) return ReportFailure(command, o, r, message);
  return kExitOk;
}

int RunWrite(const Args& args) {
  const std::string command = "queue write";
  QueueOptions q;
  Args rest;
  std::string error;
  LinkOptions o;
  ExtraOptions extra;
  if (!TakeQueueOptions(args, q, rest, error) || !ParseLinkOptions(rest, {}, o, extra, error)) {
    std::fprintf(stderr, "ctlconf-cli %s: %s\n", command.c_str(), error.c_str());
    return kExitUsage;
  }
  if (o.positional.size() != 1) {
    std::fprintf(stderr, "ctlconf-cli %s: give one FILE.tsk\n", command.c_str());
    return kExitUsage;
  }
  const std::string file = o.positional[0];
  std::string lib = LibraryFolder(q.library);
  std::string message;
  if (!SharedLibrary().Open(1, lib, message)) return ReportFailure(command, o, -1, message);
  // Only a path that is not there at all is "no file"; a device, pipe or folder goes on to
  // the loader, whose finding names the reason.
  // A name without an extension is taken with ".tsk", as the loader does.
  const std::string named = ExtractFileExt(file).empty() ? file + ".tsk" : file;
  if (!StatUtf8(named).exists) return ReportFailure(command, o, -1, "Нет файла " + named);
  TSpisAlg algorithms;
  auto config = std::make_unique<Task_CL>(0, false, &algorithms, file, lib + "TASK/",
                                          lib + "MOD/", lib + "ALG/");
  if (config->moduleNumber == 0 && config->Messages().empty())
    return ReportFailure(command, o, -1, "Нарушена структура файла " + file);
  // A file with findings (damaged, or not matching the library) would put something other
  // than the file into the controller: nothing is written.
  if (!config->Messages().empty()) {
    std::string findings;
    for (auto& m : config->Messages()) findings += (findings.empty() ? "" : "\n") + m;
    return ReportFailure(command, o, -1, findings);
  }

  QueueHost host(o.log);
  Configure(host, q, "запись очереди задач");
  Session s;
  uint16_t type = 0;
  if (int st = Connect(command, o, host, s, type); st != kExitOk) return st;
  if (type != config->moduleNumber)
    return ReportFailure(command, o, -1,
                         "Конфигурация для контроллера " + IntToHex(config->moduleNumber, 4) +
                             ", подключен контроллер " + IntToHex(type, 4));
  // The queue is written into a stopped controller only.
  if (!s.front.SetStopMode(s.n, true, nullptr, message))
    return ReportFailure(command, o, -1, message);

  CountingQueueLink ql(s.front, s.n, host);
  QueueWriteResult w = WriteQueue(host, *config, kWriteAll, ql);
  host.EndProgress();
  if (w.result == kQueueWriteClear) {
    // The controller's queue is half written: leave it empty instead.
    Task_CL empty(config->moduleNumber, false, &algorithms, "", lib + "TASK/", lib + "MOD/",
                  lib + "ALG/");
    empty.DeleteUserTasks();
    QueueHost quiet(o.log);
    quiet.progress = false;
    QueueWriteResult c = WriteQueue(quiet, empty, kWriteAll, ql);
    std::fprintf(stderr, "Очистка очереди задач: %s\n", c.resultText.c_str());
  }
  if (w.result != kQueueWriteDone) {
    Emit(o, false, w.resultText, "error", w.errorText == w.resultText ? "" : w.errorText);
    return kExitFailed;
  }
  // The queue identifier, so that the controller's queue is known to match the file. It is
  // written only now that the queue was read back and found equal to the file.
  if (!WriteQueueIdentifier(host, *config, ql, message, [&] {
        std::string m;
        RequestAccess(s.front, s.n, 2, EnvPassword(), m);
      })) {
    Emit(o, false, message, "", "");
    return kExitFailed;
  }
  Emit(o, true, w.resultText, "", "");
  return kExitOk;
}

int RunRead(const Args& args) {
  const std::string command = "queue read";
  QueueOptions q;
  Args rest;
  std::string error;
  LinkOptions o;
  ExtraOptions extra;
  if (!TakeQueueOptions(args, q, rest, error) || !ParseLinkOptions(rest, {}, o, extra, error)) {
    std::fprintf(stderr, "ctlconf-cli %s: %s\n", command.c_str(), error.c_str());
    return kExitUsage;
  }
  if (q.output.empty() || !o.positional.empty()) {
    std::fprintf(stderr, "ctlconf-cli %s: give -o FILE.tsk and no other file\n", command.c_str());
    return kExitUsage;
  }
  // A folder given as the output would be read into a file beside it under another name:
  // refuse before the transfer instead.
  if (DirectoryExists(q.output))
    return ReportFailure(command, o, -1,
                         "Не удалось записать файл \"" + q.output + "\": " + std::strerror(EISDIR));
  std::string lib = LibraryFolder(q.library);
  std::string message;
  if (!SharedLibrary().Open(1, lib, message)) return ReportFailure(command, o, -1, message);

  QueueHost host(o.log);
  Configure(host, q, "чтение очереди задач");
  Session s;
  uint16_t type = 0;
  if (int st = Connect(command, o, host, s, type); st != kExitOk) return st;
  // The module type comes from the controller; the queue is read into its template.
  TSpisAlg algorithms;
  Task_CL config(type, false, &algorithms, "", lib + "TASK/", lib + "MOD/", lib + "ALG/");
  if (config.moduleNumber != type || config.module.Name().empty()) {
    std::string m = "В RE-D9 отсутствует описание модуля " + IntToHex(type, 4);
    for (auto& x : config.Messages()) m += "\n" + x;
    return ReportFailure(command, o, -1, m);
  }
  CountingQueueLink ql(s.front, s.n, host);
  QueueReadResult r = ReadQueue(host, config, ql);
  host.EndProgress();
  if (!r.ok) {
    Emit(o, false, r.resultText, "", "");
    return kExitFailed;
  }
  std::string werr;
  if (!WriteTaskFile(config, q.output, false, false, &werr))
    return ReportFailure(command, o, -1, werr);
  if (r.skipped > 0) {
    // Saved as read, but what was skipped is not the controller's: a partial result.
    EmitPartial(o, r.resultText, r.partialText, q.output);
    return kExitPartial;
  }
  Emit(o, true, r.resultText, "shortNames", r.shortNamesText);
  return kExitOk;
}

int RunQueue(const Args& args) {
  if (args.empty() || (args[0] != "write" && args[0] != "read")) {
    std::fprintf(stderr, "ctlconf-cli queue: write FILE.tsk LINK... | read LINK... -o FILE.tsk\n");
    return kExitUsage;
  }
  Args rest(args.begin() + 1, args.end());
  return args[0] == "write" ? RunWrite(rest) : RunRead(rest);
}

CliCommand queueCommand(
    "queue",
    "queue write FILE.tsk LINK | queue read LINK -o FILE.tsk [--on-error retry|skip|abort] "
    "[--retries N] [--clear-on-failure] [--library DIR] [--no-progress]",
    "write a configuration's task queue and short names to a controller, or read them back.\n"
    "      write: the written tables are read back and compared before the queue identifier\n"
    "      (F028) is written; a file with findings is refused. --on-error: what to answer\n"
    "      when an element keeps failing; retry offers it again up to --retries N times\n"
    "      (default 3, counted per element), skip passes over a short name that cannot be\n"
    "      read. Exit status: 0 done, 1 failed, 2 bad usage, 3 read done with elements\n"
    "      skipped (the file is saved, but differs from the controller)",
    RunQueue);

}  // namespace
}  // namespace ctl::cli
