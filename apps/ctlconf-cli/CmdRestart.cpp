// ctlconf-cli restart: restart a controller.
#include <cstdio>
#include <string>

#include "CliCommands.h"
#include "LinkOptions.h"

namespace ctl::cli {
namespace {

int RunRestart(const Args& args) {
  LinkOptions o;
  ExtraOptions extra;
  std::string error;
  int n = 0;
  // Exactly one positional argument must parse as an integer in 0..255. A bad number without a
  // parser error gets the network-number message.
  if (!ParseLinkOptions(args, {}, o, extra, error) || o.positional.size() != 1 ||
      !ParseInt(o.positional[0], n) || n < 0 || n > 255) {
    std::fprintf(stderr, "ctlconf-cli restart: %s\nusage: ctlconf-cli restart N %s\n",
                 error.empty() ? "N is a network number 0..255" : error.c_str(), kLinkUsage);
    return kExitUsage;
  }
  ConsoleHost host(o.log);
  TFront front;
  int status = kExitOk;
  // On failure OpenFront sets status, and that status is returned as the exit code.
  if (!OpenFront("restart", o, host, front, status)) return status;
  std::string message;
  int result = front.Restart(n, message);
  // Any result other than rcOk goes through ReportFailure, which prints the message and gives the
  // exit status.
  if (result != rcOk) return ReportFailure("restart", o, result, message);
  if (o.json)
    std::printf("{\"nnum\":%d,\"restarted\":true,\"code\":0}\n", n);
  else
    std::printf("контроллер %d перезапущен\n", n);
  return kExitOk;
}

CliCommand kRestart("restart", "restart N LINK", "restart a controller", RunRestart);

}  // namespace
}  // namespace ctl::cli
