// ctlconf-cli types [--library PATH] [--reference FILE] [--json]
//
// The controller types this configurator serves: the reference file's [Names] read against
// the device library's module descriptions, as the window builds its type list.
#include <cstdio>
#include <string>
#include <vector>

#include "CliCommands.h"
#include "library/LibraryFiles.h"
#include "model/GroupVocabulary.h"
#include "ops/ConfigurationState.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace ctl::cli {
namespace {

struct TypesOptions {
  std::string library;    // folder or zip archive; default RE-D9 in the data folder (ProgramDataDir)
  std::string reference;  // default R31sprav.ini in the data folder (ProgramDataDir)
  bool json = false;
};

bool ParseTypesOptions(const Args& args, TypesOptions& o, std::string& error) {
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
    if (a == "--json") {
      o.json = true;
    } else if (a == "--library") {
      if (!value(o.library)) return false;
    } else if (a == "--reference") {
      if (!value(o.reference)) return false;
    } else {
      error = "unexpected argument '" + a + "'";
      return false;
    }
  }
  return true;
}

// Messages of the core use "\r" between lines, as the window's message boxes do.
std::string ConsoleText(std::string t) {
  for (char& c : t)
    if (c == '\r') c = '\n';
  return t;
}

int Fail(const TypesOptions& o, const std::string& message) {
  if (o.json) std::printf("{\"ok\":false,\"error\":%s}\n", JsonString(message).c_str());
  std::fprintf(stderr, "ctlconf-cli types: %s\n", ConsoleText(message).c_str());
  return kExitFailed;
}

int RunTypes(const Args& args) {
  TypesOptions o;
  std::string error;
  if (!ParseTypesOptions(args, o, error)) {
    std::fprintf(stderr, "ctlconf-cli types: %s\n", error.c_str());
    return kExitUsage;
  }
  std::string libPath = o.library.empty() ? ProgramDataDir() + "RE-D9" : o.library;
  const std::string reference = o.reference.empty() ? ProgramDataDir() + "R31sprav.ini" : o.reference;

  // A library that does not open is not fatal: the type list then says that no module is
  // described, as the window does, with the library's own reason beside it.
  LibraryFiles& lib = SharedLibrary();
  std::string libMessage;
  const bool libOk = lib.OpenPath(libPath, libMessage);
  std::string root;
  if (libOk && lib.Kind() == 1) root = IncludeTrailingSeparator(lib.Path());

  ConfigurationState state(reference, root);
  state.CreateConfigurationState();
  std::vector<std::string> choices;
  std::string message;
  const bool ok = state.ReadTypeList(choices, message);
  if (!ok) {
    if (!libOk)
      message +=
          "\nНе удалось открыть RE-D9 " + libPath + (libMessage.empty() ? "" : ": " + libMessage);
    return Fail(o, message);
  }
  const ReferenceFile ref = ReferenceFile::Load(reference);
  const std::string warning = state.MissingTypesWarning();
  if (o.json) {
    std::printf("{\"ok\":true,\"newest\":%s,\"types\":[",
                JsonString(IntToHex(state.NewestTypeCode(), 4)).c_str());
    bool first = true;
    for (const ControllerType& t : state.Types()) {
      std::printf("%s{\"code\":%s,\"key\":%s,\"name\":%s,\"execution\":%s}", first ? "" : ",",
                  JsonString(IntToHex(t.code, 4)).c_str(), JsonString(t.key).c_str(),
                  JsonString(t.name).c_str(), JsonString(ref.IspMOD(IntToHex(t.code, 4))).c_str());
      first = false;
    }
    std::printf("]");
    if (!warning.empty()) std::printf(",\"warning\":%s", JsonString(warning).c_str());
    std::printf("}\n");
  } else {
    // Code, module name; the [Names] key and the execution name only where they add
    // something; the newest type, which a new configuration is made of, marked.
    for (const ControllerType& t : state.Types()) {
      const std::string code = IntToHex(t.code, 4);
      const std::string execution = ref.IspMOD(code);
      std::string line = code + "  " + t.name;
      if (t.key != code) line += "  [" + t.key + "]";
      if (!execution.empty() && execution != t.name) line += "  исполнение: " + execution;
      if (&t == &state.Types().back()) line += "  *";
      std::printf("%s\n", line.c_str());
    }
    if (!warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
  }
  return kExitOk;
}

CliCommand typesCommand("types", "types [--library PATH] [--reference FILE] [--json]",
                        "the controller types served: the reference file's [Names] read "
                        "against the device library's module descriptions",
                        RunTypes);

}  // namespace
}  // namespace ctl::cli
