/*
 * Gives the device commands their shared start and the console host that answers for them.
 * StartDevice takes --yes out of the arguments, parses the link options and opens the link. It
 * then asks the controller at the chosen network number for its type. LoadConfiguration needs the
 * host and type that StartDevice set. It opens the library and reference file and builds a
 * ConfigurationState. It either loads the --config file, which must be of the controller's type,
 * or makes a new configuration of that type.
 */
#include "DeviceCommand.h"

#include <algorithm>
#include <cstdio>

#include "library/LibraryFiles.h"
#include "ops/PrmFile.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace ctl::cli {

std::string ConsoleLines(std::string t) {
  for (char& c : t)
    if (c == '\r') c = '\n';
  return t;
}

Answer AnsweringHost::Ask(std::string_view text, QuestionKind kind,
                          const std::vector<Answer>& buttons) {
  // A question is answered Yes only when --yes was given and the question offers Yes. Every other
  // question or box gets None.
  const bool offersYes = std::find(buttons.begin(), buttons.end(), Answer::Yes) != buttons.end();
  if (yes_ && offersYes) return Answer::Yes;
  // A box with just one button that is not Yes counts as a message and is not printed.
  const bool question = buttons.size() > 1 || offersYes;
  // A message box's text is the outcome the command reports itself.
  if (question)
    std::fprintf(stderr, "%s\n(вопрос не задан: ответ Да дает --yes)\n",
                 ConsoleLines(std::string(text)).c_str());
  return Answer::None;
}

void AnsweringHost::Status(std::string_view text, StatusColor) {
  // Statuses are only collected here, so the command decides what to show of them.
  statuses.emplace_back(text);
}

int UsageError(const std::string& command, const std::string& usage, const std::string& error) {
  std::fprintf(stderr, "ctlconf-cli %s: %s\nusage: ctlconf-cli %s %s\n", command.c_str(),
               error.c_str(), usage.c_str(), kLinkUsage);
  return kExitUsage;
}

bool StartDevice(DeviceSession& s, const Args& args, std::vector<std::string> valueOptions,
                 const std::string& usage, int& status) {
  Args rest;
  bool yes = false;
  // --yes is removed before ParseLinkOptions sees the arguments, since the link parser does not
  // know it.
  for (const auto& a : args)
    if (a == "--yes")
      yes = true;
    else
      rest.push_back(a);
  std::string error;
  if (!ParseLinkOptions(rest, valueOptions, s.options, s.extra, error)) {
    status = UsageError(s.command, usage, error);
    return false;
  }
  auto link = MakeLinkFromOptions(s.options, error);
  if (!link) {
    status = UsageError(s.command, usage, error);
    return false;
  }
  // The link is made only to learn its network number. A negative NNum falls back to 0.
  s.n = link->NNum >= 0 ? link->NNum : 0;
  s.host = std::make_unique<AnsweringHost>(s.options.log, yes);
  if (!OpenFront(s.command, s.options, *s.host, s.front, status)) return false;
  std::int32_t flags = 0;
  std::uint16_t series = 0, factory = 0;
  std::string message;
  int r = s.front.FindModule(s.n, nullptr, {}, s.type, flags, series, factory, message);
  // A reply of rcOk that leaves the type at 0 is reported as rcNoAnswer. An empty message becomes
  // the not-found text.
  if (r != rcOk || s.type == 0) {
    status = ReportFailure(s.command, s.options, r == rcOk ? rcNoAnswer : r,
                           ConsoleLines(message.empty() ? "Контроллер не обнаружен" : message));
    return false;
  }
  return true;
}

bool LoadConfiguration(DeviceSession& s, int& status) {
  const std::string* lib = s.extra.Get("--library");
  const std::string* sprav = s.extra.Get("--sprav");
  const std::string* config = s.extra.Get("--config");
  std::string libPath = lib ? *lib : ProgramDataDir() + "RE-D9";
  std::string refPath = sprav ? *sprav : ProgramDataDir() + "R31sprav.ini";
  // The reference file is loaded before the library opens, so s.reference is already filled even
  // when the library fails.
  s.reference = ReferenceFile::Load(refPath);
  LibraryFiles& library = SharedLibrary();
  std::string libMessage;
  if (!library.OpenPath(libPath, libMessage)) {
    status = ReportFailure(s.command, s.options, -1,
                           "Не удалось открыть RE-D9 " + libPath +
                               (libMessage.empty() ? "" : ": " + libMessage));
    return false;
  }
  std::string root = library.Kind() == 1 ? IncludeTrailingSeparator(library.Path()) : "";
  s.state = std::make_unique<ConfigurationState>(refPath, root, *s.host, library);
  s.state->CreateConfigurationState();
  std::vector<std::string> choices;
  std::string message;
  if (!s.state->ReadTypeList(choices, message)) {
    status = ReportFailure(s.command, s.options, -1, ConsoleLines(message));
    return false;
  }
  if (config) {
    // The reader is installed before OpenConfigurationFile so that the settings values of the .prm
    // beside the configuration are read with it.
    s.state->SetSettingsValuesReader([](const std::string& path, std::vector<WriteEntry>& h,
                                        std::vector<WriteValue>& i, std::string& err) {
      return ReadPrmFile(path, h, i, nullptr, &err);
    });
    if (s.state->OpenConfigurationFile(*config, {}, &message) < 0 || !s.state->Configuration()) {
      status = ReportFailure(s.command, s.options, -1, ConsoleLines(message));
      return false;
    }
    // A configuration made for another type is refused, not adapted.
    if (s.state->Configuration()->module.Number() != s.type) {
      status = ReportFailure(s.command, s.options, -1,
                             "Конфигурация " + *config + " составлена для другого типа контроллера");
      return false;
    }
  } else {
    // With no --config the controller's own type must be one the type list serves. A new
    // configuration is then made for it.
    if (s.state->FindType(s.type, true) < 0) {
      status = ReportFailure(s.command, s.options, -1,
                             "Тип контроллера " + IntToHex(s.type, 4) + " программой не обслуживается");
      return false;
    }
    s.state->MakeNewConfiguration(s.type, false);
  }
  return true;
}

}  // namespace ctl::cli
