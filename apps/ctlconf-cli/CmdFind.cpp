// ctlconf-cli find: look for a controller on the link and identify it.
#include <cstdio>
#include <string>

#include "CliCommands.h"
#include "LinkOptions.h"
#include "platform/Text.h"

namespace ctl::cli {
namespace {

int RunFind(const Args& args) {
  LinkOptions o;
  ExtraOptions extra;
  std::string error;
  // At most one positional is allowed, the network number or range. With an empty error, the
  // complaint is the extra arguments.
  if (!ParseLinkOptions(args, {}, o, extra, error) || o.positional.size() > 1) {
    std::fprintf(stderr, "ctlconf-cli find: %s\nusage: ctlconf-cli find [N | A..B] %s\n",
                 error.empty() ? "too many arguments" : error.c_str(), kLinkUsage);
    return kExitUsage;
  }
  std::string linkError;
  auto link = MakeLinkFromOptions(o, linkError);
  // Without a range, the search covers only the link's own network number, or 0 when no link could
  // be made.
  int first = link ? link->NNum : 0, last = first;
  if (!o.positional.empty()) {
    const std::string& r = o.positional[0];
    auto dots = r.find("..");
    // "7" sets first and last to 7; the comma expression assigns last. "3..10" gives first 3 and
    // last 10.
    bool ok = dots == std::string::npos
                  ? ParseInt(r, first) && (last = first, true)
                  : ParseInt(r.substr(0, dots), first) && ParseInt(r.substr(dots + 2), last);
    // Both ends must lie in 0..255 and be in order, so "10..3" is refused.
    if (!ok || first < 0 || last > 255 || first > last) {
      std::fprintf(stderr, "ctlconf-cli find: network numbers are 0..255\n");
      return kExitUsage;
    }
  }
  ConsoleHost host(o.log);
  TFront front;
  int status = kExitOk;
  if (!OpenFront("find", o, host, front, status)) return status;

  LogEvent log;
  if (o.log) log = [&host](const std::string& t, int k) { host.Log(t, k); };
  int result = rcNoAnswer;
  std::string message;
  // Numbers are tried in order. The first controller that answers rcOk is printed and ends the
  // command with success. Failures other than a cancel go on to the next number.
  for (int n = first; n <= last; ++n) {
    std::uint16_t type = 0, series = 0, factory = 0;
    std::int32_t flags = -1;
    result = front.FindModule(n, nullptr, log, type, flags, series, factory, message);
    // A cancel, whether from the exchange or from Ctrl-C on the host, stops the search and is
    // reported as rcCancelled.
    if (result == rcCancelled || host.Cancelled()) {
      result = rcCancelled;
      message = ResultText(result);
      break;
    }
    if (result != rcOk) continue;
    // A series is printed only when the identity text contains an underscore; otherwise the JSON
    // series is null.
    const bool hasSeries = message.find('_') != std::string::npos;
    if (o.json) {
      std::printf(
          "{\"nnum\":%d,\"type\":\"%s\",\"factory\":\"%s\",\"series\":%s,\"flags\":%d,"
          "\"protocol\":\"%s\",\"identity\":%s}\n",
          n, IntToHex(type, 4).c_str(), IntToHex(factory, 4).c_str(),
          hasSeries ? ("\"" + IntToHex(series, 4) + "\"").c_str() : "null", flags,
          front.Engine()->FramingName().c_str(), JsonString(message).c_str());
    } else {
      std::printf("сетевой номер %d: модуль %s, заводской номер %s\n", n, IntToHex(type, 4).c_str(),
                  message.c_str());
    }
    return kExitOk;
  }
  // When no number answered, the last result is reported, with its standard text if the exchange
  // gave no message.
  if (message.empty()) message = ResultText(result);
  return ReportFailure("find", o, result, message);
}

CliCommand kFind("find", "find [N | A..B] LINK",
                 "search a controller by network number and identify it", RunFind);

}  // namespace
}  // namespace ctl::cli
