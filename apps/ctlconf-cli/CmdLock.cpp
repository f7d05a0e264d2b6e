// ctlconf-cli lock --set|--clear LINK: the adjuster password that locks the settings.
// Access comes with $CTLCONF_PASSWORD (the current password); --set stores
// $CTLCONF_NEW_PASSWORD, or $CTLCONF_PASSWORD when there is no new one. Never from the
// command line.
#include <cstdio>
#include <cstdlib>

#include "DeviceCommand.h"
#include "ops/AccessMode.h"

namespace ctl::cli {
namespace {

const char* const kUsage = "lock --set|--clear [--yes]";

int RunLock(const Args& args) {
  DeviceSession s;
  s.command = "lock";
  // -1 means neither flag yet, 0 means clear and 1 means set. A second flag, even the same one
  // again, is a usage error.
  int set = -1;
  Args rest;
  for (const auto& a : args) {
    if (a == "--set" || a == "--clear") {
      if (set >= 0) return UsageError(s.command, kUsage, "give one of --set and --clear");
      set = a == "--set";
    } else {
      rest.push_back(a);
    }
  }
  if (set < 0) return UsageError(s.command, kUsage, "--set or --clear?");
  std::optional<std::array<uint8_t, 4>> newPassword;
  if (set) {
    const char* np = std::getenv("CTLCONF_NEW_PASSWORD");
    // An unset or empty new password falls back to the current one in CTLCONF_PASSWORD.
    if (!np || !*np) np = std::getenv("CTLCONF_PASSWORD");
    if (!np || !*np)
      return UsageError(s.command, kUsage,
                        "--set takes the password from CTLCONF_NEW_PASSWORD or CTLCONF_PASSWORD");
    // ParsePassword gives four bytes or nothing. A password that parses but is one of the
    // no-password values is refused as well.
    newPassword = ParsePassword(np);
    if (!newPassword || IsNoPassword(*newPassword))
      return UsageError(s.command, kUsage,
                        "the password is 8 hexadecimal digits, not 00000000 or FFFFFFFF");
  }
  int status = kExitOk;
  // The password is checked before StartDevice, so bad input never opens the link.
  if (!StartDevice(s, rest, {}, kUsage, status)) return status;
  if (!s.options.positional.empty()) return UsageError(s.command, kUsage, "unexpected arguments");
  LockConfirmation confirmation;
  LockOutcome out = WriteControllerLock(s.front, *s.host, s.n, newPassword, EnvPassword(), confirmation);
  // The new password's bytes are zeroed once the write is done.
  if (newPassword) newPassword->fill(0);
  // In JSON, locked is true after a successful set, false after a successful clear, and null when
  // the command failed.
  if (s.options.json)
    std::printf("{\"nnum\":%d,\"type\":\"%s\",\"ok\":%s,\"locked\":%s,\"code\":%d,\"text\":%s}\n",
                s.n, IntToHex(s.type, 4).c_str(), out.ok ? "true" : "false",
                out.ok ? (set ? "true" : "false") : "null", out.code,
                JsonString(ConsoleLines(out.text)).c_str());
  else if (out.ok)
    std::printf("%s\n", out.text.c_str());
  else
    std::fprintf(stderr, "ctlconf-cli lock: %s\n", ConsoleLines(out.text).c_str());
  return out.ok ? kExitOk : kExitFailed;
}

CliCommand kLock("lock", std::string(kUsage) + " LINK",
                 "set or clear the adjuster password that locks the controller's settings",
                 RunLock);

}  // namespace
}  // namespace ctl::cli
