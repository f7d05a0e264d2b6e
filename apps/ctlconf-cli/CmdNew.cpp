// ctlconf-cli new TYPE -o FILE.tsk: a new configuration of a controller type from the
// library's template, with the reference file's default settings in FILE.prm beside it.
#include <cstdio>
#include <string>

#include "CliCommands.h"
#include "OpsCli.h"
#include "ops/ConfigurationFiles.h"
#include "ops/ConfigurationState.h"
#include "platform/Text.h"

namespace ctl::cli {
namespace {

int RunNew(const Args& args) {
  OpsOptions so;
  Args rest;
  std::string error;
  bool json = false;
  std::vector<std::string> positional;
  // The shared options are taken out first. Of the rest, --json is a flag, any other "--" word is
  // an error, and the remaining words are positional.
  if (TakeOpsOptions(args, so, rest, error)) {
    for (const std::string& a : rest) {
      if (a == "--json")
        json = true;
      else if (a.rfind("--", 0) == 0)
        error = "unknown option " + a;
      else
        positional.push_back(a);
    }
  }
  int32_t code = 0;
  // Exactly one TYPE and an output file are required; the error text names both.
  if (error.empty() && (positional.size() != 1 || so.output.empty()))
    error = "give TYPE and -o FILE.tsk";
  // The "$" prefix makes the text hexadecimal, as the error text says: "06C9" gives 0x06C9, which
  // is 1737. Values outside 0..0xFFFF are refused.
  if (error.empty() && (!TryStrToInt("$" + positional[0], code) || code < 0 || code > 0xFFFF))
    error = "TYPE is a type code in hexadecimal (06C9)";
  if (!error.empty()) {
    std::fprintf(stderr, "ctlconf-cli new: %s\nusage: ctlconf-cli new TYPE -o FILE.tsk "
                 "[--library DIR] [--reference FILE] [--json]\n", error.c_str());
    return kExitUsage;
  }
  OpsState s;
  // The files are made only if the state and library loaded, because && stops at the first failure
  // with error set.
  bool ok = LoadOpsState(so, s, error) &&
            NewConfigurationFiles(*s.state, s.reference, static_cast<uint16_t>(code), so.output, error);
  // The .prm path is derived from the output name, so it can be printed beside it.
  const std::string prm = SettingsValuesPath(so.output);
  // JSON goes to stdout for both outcomes; a failure is also written to stderr below.
  if (json) {
    if (ok)
      std::printf("{\"ok\":true,\"type\":%s,\"tsk\":%s,\"prm\":%s}\n",
                  JsonString(IntToHex(code, 4)).c_str(), JsonString(so.output).c_str(),
                  JsonString(prm).c_str());
    else
      std::printf("{\"ok\":false,\"message\":%s}\n", JsonString(error).c_str());
  }
  if (!ok) {
    std::fprintf(stderr, "ctlconf-cli new: %s\n", ConsoleText(error).c_str());
    return kExitFailed;
  }
  // Plain output is the two paths written, the .tsk first.
  if (!json) std::printf("%s\n%s\n", so.output.c_str(), prm.c_str());
  return kExitOk;
}

CliCommand kNew("new", "new TYPE -o FILE.tsk [--library DIR] [--reference FILE] [--json]",
                "a new configuration of a type with its default settings (FILE.tsk and FILE.prm)",
                RunNew);

}  // namespace
}  // namespace ctl::cli
