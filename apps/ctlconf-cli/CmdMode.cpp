// ctlconf-cli mode run|stop|show LINK: the controller's operating mode.
#include <cstdio>

#include "DeviceCommand.h"
#include "ops/AccessMode.h"
#include "ops/ControllerInfo.h"

namespace ctl::cli {
namespace {

const char* const kUsage = "mode run|stop|show [--yes]";

// The action must be the first argument. Everything after it goes to StartDevice, so the link
// options may come in any order.
int RunMode(const Args& args) {
  DeviceSession s;
  s.command = "mode";
  int status = kExitOk;
  // The action comes first so that the link options may follow in any order.
  if (args.empty() || (args[0] != "run" && args[0] != "stop" && args[0] != "show"))
    return UsageError(s.command, kUsage, "run, stop or show?");
  const std::string action = args[0];
  if (!StartDevice(s, Args(args.begin() + 1, args.end()), {}, kUsage, status)) return status;
  if (!s.options.positional.empty()) return UsageError(s.command, kUsage, "unexpected arguments");
  if (action == "show") {
    // A negative mode means it could not be read. The text then says so, and the exit status is
    // kExitFailed.
    int mode = ReadModeValue(s.front, s.n);
    if (s.options.json)
      std::printf("{\"nnum\":%d,\"type\":\"%s\",\"mode\":%d,\"modeText\":%s,\"code\":0}\n", s.n,
                  IntToHex(s.type, 4).c_str(), mode, JsonString(ModeText(mode)).c_str());
    else
      std::printf("%s\n", mode < 0 ? "режим не прочитан" : ModeText(mode).c_str());
    return mode < 0 ? kExitFailed : kExitOk;
  }
  ModeSwitchOutcome out =
      SwitchOperatingMode(s.front, *s.host, s.n, action == "stop", EnvPassword());
  if (s.options.json) {
    std::printf(
        "{\"nnum\":%d,\"type\":\"%s\",\"ok\":%s,\"mode\":%d,\"modeText\":%s,\"text\":%s%s}\n",
        s.n, IntToHex(s.type, 4).c_str(), out.ok ? "true" : "false", out.mode,
        JsonString(ModeText(out.mode)).c_str(), JsonString(ConsoleLines(out.text)).c_str(),
        out.detail.empty() ? "" : (",\"detail\":" + JsonString(out.detail)).c_str());
  } else if (out.ok) {
    std::printf("%s: %s\n", out.text.c_str(), ModeText(out.mode).c_str());
  } else {
    std::fprintf(stderr, "ctlconf-cli mode: %s%s%s\n", ConsoleLines(out.text).c_str(),
                 out.detail.empty() ? "" : "\n", out.detail.c_str());
  }
  return out.ok ? kExitOk : kExitFailed;
}

CliCommand kMode("mode", std::string(kUsage) + " LINK",
                 "switch the controller between run and stop (password from CTLCONF_PASSWORD)",
                 RunMode);

}  // namespace
}  // namespace ctl::cli
