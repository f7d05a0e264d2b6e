/*
 * Shared steps of the configuration commands. TakeOpsOptions takes their options out of the
 * arguments. LoadOpsState opens the library and builds a ConfigurationState with its type list
 * read. CliSearchRange picks the network numbers to search. OpsHost prints status lines and
 * answers exchange questions from --on-error, --retries and --yes. OpsHost keeps a per-item retry
 * count across calls and holds the options by reference, so they must outlive it.
 */
#include "OpsCli.h"

#include <algorithm>
#include <cstdio>

#include "library/LibraryFiles.h"
#include "ops/PrmFile.h"
#include "ops/Search.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace ctl::cli {

std::string ConsoleText(std::string t) {
  for (char& c : t)
    if (c == '\r') c = '\n';
  return t;
}

int CliSearchRange(int mode, int from, int to, const LinkOptions& lo, const TCustomLink* link,
                   int& first, int& last, std::string& message) {
  message.clear();
  if (from >= 0 || to >= 0) {
    SearchRangeInput in;
    in.searching = true;
    in.lower = std::to_string(from >= 0 ? from : to);
    in.upper = std::to_string(to >= 0 ? to : from);
    return CheckSearchRange(in, first, last, message);
  }
  const bool can = link && (link->Type == ltCANbus || link->Type == ltCANbusLong);
  const bool fromFile = !lo.linkFile.empty() && lo.com < 0 && lo.tcp.empty() && lo.udp.empty();
  if (lo.nnum >= 0 || (fromFile && link && !can && link->NNum >= 0 && link->NNum <= 255)) {
    first = last = lo.nnum >= 0 ? lo.nnum : link->NNum;
    return 0;
  }
  first = last = 1;
  if (link) FixedSearchRange(mode, link->Type, first, last);
  else if (mode == kSearchBeforeWrite) first = 0;
  return 0;
}

bool TakeOpsOptions(const Args& args, OpsOptions& o, Args& rest, std::string& error) {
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
    auto number = [&](int& out) {
      std::string v;
      if (!value(v)) return false;
      if (!ParseInt(v, out) || out < 0 || out > 255) {
        error = a + " takes a network number 0..255";
        return false;
      }
      return true;
    };
    if (a == "--library") {
      if (!value(o.library)) return false;
    } else if (a == "--reference") {
      if (!value(o.reference)) return false;
    } else if (a == "-o" || a == "--output") {
      if (!value(o.output)) return false;
    } else if (a == "--from") {
      if (!number(o.from)) return false;
    } else if (a == "--to") {
      if (!number(o.to)) return false;
    } else if (int taken = TakeErrorOption(args, i, o.onError, o.retries, error); taken != 0) {
      if (taken < 0) return false;
    } else if (a == "--yes") {
      o.yes = true;
    } else if (a == "--keep-partial") {
      o.keepPartial = true;
    } else {
      rest.push_back(a);
    }
  }
  return true;
}

bool LoadOpsState(const OpsOptions& o, OpsState& s, std::string& error) {
  // A library that fails to open does not stop loading; its path and message are added only when
  // the type list also fails. Each piece is joined with "\r", which ConsoleText turns into a line
  // break.
  const std::string libPath = o.library.empty() ? ProgramDir() + "RE-D9" : o.library;
  const std::string reference = o.reference.empty() ? ProgramDir() + "R31sprav.ini" : o.reference;
  LibraryFiles& lib = SharedLibrary();
  std::string libMessage;
  const bool libOk = lib.OpenPath(libPath, libMessage);
  std::string root;
  if (libOk && lib.Kind() == 1) root = IncludeTrailingSeparator(lib.Path());
  s.state = std::make_unique<ConfigurationState>(reference, root);
  s.state->CreateConfigurationState();
  s.state->SetSettingsValuesReader([](const std::string& path, std::vector<WriteEntry>& headers,
                                      std::vector<WriteValue>& items, std::string& err) {
    return ReadPrmFile(path, headers, items, nullptr, &err);
  });
  std::vector<std::string> choices;
  if (!s.state->ReadTypeList(choices, error)) {
    if (!libOk)
      error += "\rНе удалось открыть RE-D9 " + libPath + (libMessage.empty() ? "" : ": " + libMessage);
    return false;
  }
  s.reference = ReferenceFile::Load(reference);
  return true;
}

void OpsHost::Status(std::string_view text, StatusColor color) {
  // Printed only with --log, marked [!] for errors and [=] otherwise.
  if (LogLevel() > 0 && !text.empty())
    std::fprintf(stderr, "%s %s\n", color == StatusColor::Error ? "[!]" : "[=]",
                 ConsoleText(std::string(text)).c_str());
}

Answer OpsHost::Ask(std::string_view text, QuestionKind, const std::vector<Answer>& buttons) {
  auto has = [&](Answer a) { return std::find(buttons.begin(), buttons.end(), a) != buttons.end(); };
  std::string t(text);
  // Repeats are counted per failing item: the first line names it ("Параметр 0041"), the
  // exchange text after it may change from one attempt to the next.
  Answer a = Answer::None;
  // The retry questions of the exchanges (with Ignore to skip, or Yes/Cancel only). Other
  // questions in between (the password one) do not restart the count.
  const bool retryQuestion =
      has(Answer::Ignore) || t.find("Повторить команду") != std::string::npos;
  if (retryQuestion) {
    // The count is reset when the first line changes. With --retries 3 the same item gets Yes
    // three times, and its fourth question gets Cancel.
    const std::string item = t.substr(0, t.find('\r'));
    if (item != lastQuestion_) repeats_ = 0;
    lastQuestion_ = item;
  }
  if (buttons.size() == 1) {
    a = buttons[0];  // a message: nothing to decide
  } else if (retryQuestion) {
    switch (o_.onError) {
      case OnError::Retry:
        if (repeats_ < o_.retries) {
          ++repeats_;
          a = Answer::Yes;
        } else {
          a = Answer::Cancel;
        }
        break;
      case OnError::Skip: a = has(Answer::Ignore) ? Answer::Ignore : Answer::Cancel; break;
      case OnError::Abort: a = Answer::Cancel; break;
      case OnError::None: break;
    }
  } else if (o_.yes && has(Answer::Yes)) {
    a = Answer::Yes;
  }
  const char* name = a == Answer::Yes      ? "Да"
                     : a == Answer::Ignore ? "Игнорировать"
                     : a == Answer::Cancel ? "Отмена"
                     : a == Answer::Ok     ? "OK"
                                           : nullptr;
  // Any answer outside the four named ones, None included, is reported as a refusal. It sets asked
  // and returns Cancel if offered, else None.
  if (!name) {
    asked = true;
    std::fprintf(stderr, "%s\n  -> отказ: ответ не задан (%s)\n", ConsoleText(t).c_str(),
                 retryQuestion ? "--on-error retry|skip|abort" : "--yes");
    return has(Answer::Cancel) ? Answer::Cancel : Answer::None;
  }
  std::fprintf(stderr, "%s\n  -> %s\n", ConsoleText(t).c_str(), name);
  return a;
}

}  // namespace ctl::cli
