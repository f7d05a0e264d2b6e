// ctlconf-cli search LINK [--from N --to M]: look for a controller of a served type over a
// range of network numbers and show what it is (type, serial number, version, mode).
#include <cstdio>
#include <string>

#include "CliCommands.h"
#include "LinkOptions.h"
#include "OpsCli.h"
#include "comm/Front.h"
#include "ops/Search.h"
#include "platform/Text.h"

namespace ctl::cli {

// Shared with `read`: the range, the front opened, the search run. Returns the exit status
// of a failure, or -1 when a controller was found.
int RunSearchStep(const std::string& command, const OpsOptions& so, const LinkOptions& lo,
                  OpsHost& host, TFront& front, ConfigurationState& state,
                  const ReferenceFile& ref, SearchResult& result);

namespace {

// Prints a found controller either as one JSON object or as three lines: the status text, the
// type, then serial, version and mode. In both forms the type code is a 4-digit hex string.
void PrintController(const SearchResult& r, bool json) {
  const ConnectedController& c = r.controller;
  if (json) {
    std::printf(
        "{\"ok\":true,\"nnum\":%d,\"type\":%s,\"typeName\":%s,\"execution\":%s,\"serial\":%s,"
        "\"version\":%s,\"versionByte\":%d,\"flags\":%d,\"mode\":%d,\"modeText\":%s,\"status\":%s}\n",
        c.networkNumber, JsonString(IntToHex(c.typeCode, 4)).c_str(), JsonString(c.typeName).c_str(),
        JsonString(c.execution).c_str(), JsonString(c.serial).c_str(),
        JsonString(c.version).c_str(), c.versionByte, c.flags, c.mode,
        JsonString(ModeText(c.mode)).c_str(), JsonString(r.statusText).c_str());
    return;
  }
  std::printf("%s\n", ConsoleText(r.statusText).c_str());
  std::printf("тип %s %s%s\n", IntToHex(c.typeCode, 4).c_str(), c.typeName.c_str(),
              c.execution.empty() ? "" : ("  " + c.execution).c_str());
  // A negative mode prints as unknown in text form. The JSON form always gives the mode number and
  // ModeText of it.
  std::printf("заводской номер %s, версия ПО %s (байт версии %d), режим: %s\n", c.serial.c_str(),
              c.version.c_str(), c.versionByte,
              c.mode < 0 ? "неизвестен" : ModeText(c.mode).c_str());
}

int RunSearch(const Args& args) {
  OpsOptions so;
  Args rest;
  LinkOptions lo;
  ExtraOptions extra;
  std::string error;
  if (!TakeOpsOptions(args, so, rest, error) || !ParseLinkOptions(rest, {}, lo, extra, error) ||
      !lo.positional.empty()) {
    std::fprintf(stderr, "ctlconf-cli search: %s\nusage: ctlconf-cli search [--from N --to M] %s\n",
                 error.empty() ? "unexpected argument" : error.c_str(), kLinkUsage);
    return kExitUsage;
  }
  OpsState s;
  if (!LoadOpsState(so, s, error)) {
    std::fprintf(stderr, "ctlconf-cli search: %s\n", ConsoleText(error).c_str());
    if (lo.json) std::printf("{\"ok\":false,\"message\":%s}\n", JsonString(error).c_str());
    return kExitFailed;
  }
  OpsHost host(lo.log, so);
  TFront front;
  SearchResult r;
  int status = RunSearchStep("search", so, lo, host, front, *s.state, s.reference, r);
  // The link is closed right after the search whatever the status, since search does nothing more
  // with the controller.
  front.CloseLink();
  // A status of zero or more comes from RunSearchStep, which has already printed its message.
  if (status >= 0) return status;
  PrintController(r, lo.json);
  return kExitOk;
}

CliCommand kSearch("search", "search [--from N --to M] [--library DIR] [--reference FILE] LINK",
                   "look for a controller of a served type over a range of network numbers",
                   RunSearch);

}  // namespace

// The search range is resolved from --from/--to and the link before the front is opened, so a bad
// range ends as a usage error without touching the controller. Only then is the front opened and
// FindController run. The front is left open on return, and both callers close it.
int RunSearchStep(const std::string& command, const OpsOptions& so, const LinkOptions& lo,
                  OpsHost& host, TFront& front, ConfigurationState& state,
                  const ReferenceFile& ref, SearchResult& r) {
  std::string linkError;
  // link.get() is null when the options yield no link. The link is used only by CliSearchRange.
  auto link = MakeLinkFromOptions(lo, linkError);
  SearchRequest req;
  std::string message;
  if (CliSearchRange(kSearchBeforeRead, so.from, so.to, lo, link.get(), req.first, req.last,
                     message) != 0) {
    std::fprintf(stderr, "ctlconf-cli %s: %s\n", command.c_str(), ConsoleText(message).c_str());
    if (lo.json) std::printf("{\"ok\":false,\"message\":%s}\n", JsonString(message).c_str());
    return kExitUsage;
  }
  int status = kExitOk;
  if (!OpenFront(command, lo, host, front, status)) return status;
  req.mode = kSearchBeforeRead;
  req.reference = &ref;
  r = FindController(host, front, state, req);
  // A non-negative network number in the result marks a found controller; the caller gets -1 and
  // reads the controller from r.
  if (r.networkNumber >= 0) return -1;
  // The status text is preferred, and the message-box text is used only when the status text is
  // empty.
  const std::string text = r.statusText.empty() ? r.messageBox : r.statusText;
  std::fprintf(stderr, "ctlconf-cli %s: %s\n", command.c_str(), ConsoleText(text).c_str());
  if (lo.json)
    std::printf("{\"ok\":false,\"cancelled\":%s,\"code\":%d,\"message\":%s}\n",
                r.cancelled ? "true" : "false", r.lastCode, JsonString(text).c_str());
  // Cancelled and failed searches map to different exit statuses.
  return r.cancelled ? kExitCancelled : kExitFailed;
}

}  // namespace ctl::cli
