// ctlconf-cli modem info LINK: the modem information the controller holds.
#include <cstdio>

#include "DeviceCommand.h"
#include "model/TaskQueue.h"
#include "ops/ModemInfo.h"
#include "platform/Text.h"

namespace ctl::cli {
namespace {

const char* const kUsage = "modem info [--library DIR] [--sprav FILE]";

int RunModem(const Args& args) {
  DeviceSession s;
  s.command = "modem";
  // info is the only sub-command; the options after it go to StartDevice.
  if (args.empty() || args[0] != "info") return UsageError(s.command, kUsage, "info?");
  int status = kExitOk;
  if (!StartDevice(s, Args(args.begin() + 1, args.end()), {"--library", "--sprav"}, kUsage, status))
    return status;
  if (!s.options.positional.empty()) return UsageError(s.command, kUsage, "unexpected arguments");
  if (!LoadConfiguration(s, status)) return status;
  ModemPage page;
  PrepareModemPage(page, s.reference, s.type);
  // A type whose reference page has no rows has nothing to read, so it fails before any exchange.
  if (page.table.rows.empty())
    return ReportFailure(s.command, s.options, -1, "Нет сведений о модеме для типа " + IntToHex(s.type, 4));
  ModemInfoOutcome out =
      ReadModemInfo(s.front, *s.host, s.n, page, *s.state->Configuration(), s.type, false);
  int unread = 0;
  std::string json;
  for (const ModemValue& v : out.values) {
    // Counts the values that could not be read. A failed value still gets listed with its text.
    unread += !v.read;
    if (s.options.json)
      json += std::string(json.empty() ? "" : ",") + "{\"param\":\"" + IntToHex(v.parameter, 4) +
              "\",\"caption\":" + JsonString(v.caption) + ",\"read\":" + (v.read ? "true" : "false") +
              ",\"status\":" + (v.status ? "true" : "false") + ",\"text\":" + JsonString(v.text) + "}";
    else
      std::printf("%s (%s): %s\n", v.caption.c_str(), IntToHex(v.parameter, 4).c_str(),
                  v.text.c_str());
  }
  if (s.options.json)
    std::printf("{\"nnum\":%d,\"type\":\"%s\",\"state\":%d,\"message\":%s,\"values\":[%s]}\n", s.n,
                IntToHex(s.type, 4).c_str(), out.state, JsonString(out.message).c_str(), json.c_str());
  else if (out.state != 0)
    std::fprintf(stderr, "ctlconf-cli modem: %s\n", out.message.c_str());
  // A nonzero state fails the command. Otherwise the exit is partial if even one value was not
  // read: five values with one unread give kExitPartial.
  if (out.state != 0) return kExitFailed;
  return unread > 0 ? kExitPartial : kExitOk;
}

CliCommand kModem("modem", std::string(kUsage) + " LINK",
                  "read the modem information (address, signal, model, IMEI, state)", RunModem);

}  // namespace
}  // namespace ctl::cli
