// ctlconf-cli read LINK -o FILE.tsk: find the controller and read its whole configuration
// (task queue and every settings value), saved as FILE.tsk with FILE.prm beside it. The
// files are written only for a complete read (or, with --keep-partial, a partial one), and
// then both or neither.
#include <cstdio>
#include <string>

#include "CliCommands.h"
#include "LinkOptions.h"
#include "OpsCli.h"
#include "comm/Front.h"
#include "model/TaskQueue.h"
#include "ops/ConfigurationState.h"
#include "ops/ReadSettings.h"
#include "ops/Search.h"
#include "platform/Text.h"

namespace ctl::cli {

// Defined with the search command below; a negative result means a controller was found and
// `found` holds it, and any other value is an exit status to return as it is.
int RunSearchStep(const std::string& command, const OpsOptions& so, const LinkOptions& lo,
                  OpsHost& host, TFront& front, ConfigurationState& state,
                  const ReferenceFile& ref, SearchResult& result);

namespace {

int RunRead(const Args& args) {
  OpsOptions so;
  Args rest;
  LinkOptions lo;
  ExtraOptions extra;
  std::string error;
  // TakeOpsOptions removes the operation options from args and hands the rest to ParseLinkOptions.
  // After the link options are taken, no positional argument may remain, and -o must be given.
  if (!TakeOpsOptions(args, so, rest, error) || !ParseLinkOptions(rest, {}, lo, extra, error) ||
      !lo.positional.empty() || so.output.empty()) {
    // The parser's own error is shown when there is one. Otherwise a missing -o is reported before
    // a stray argument is.
    std::fprintf(stderr,
                 "ctlconf-cli read: %s\nusage: ctlconf-cli read -o FILE.tsk [--from N --to M] "
                 "[--on-error retry|skip|abort] [--retries N] [--yes] [--keep-partial] %s\n",
                 error.empty() ? (so.output.empty() ? "-o FILE.tsk is required" : "unexpected argument")
                               : error.c_str(),
                 kLinkUsage);
    return kExitUsage;
  }
  OpsState s;
  if (!LoadOpsState(so, s, error)) {
    std::fprintf(stderr, "ctlconf-cli read: %s\n", ConsoleText(error).c_str());
    // In JSON mode the failure is also written to stdout as an object with ok false, so a caller
    // parsing stdout sees it too.
    if (lo.json) std::printf("{\"ok\":false,\"outcome\":\"failed\",\"message\":%s}\n", JsonString(error).c_str());
    return kExitFailed;
  }
  OpsHost host(lo.log, so);
  TFront front;
  SearchResult found;
  // A status of zero or more is a failed or cancelled search whose message RunSearchStep has
  // already printed; the front is still closed before returning.
  int status = RunSearchStep("read", so, lo, host, front, *s.state, s.reference, found);
  if (status >= 0) {
    front.CloseLink();
    return status;
  }
  std::string linkError;
  // Only the link's type is used here. When no link can be made, canLink stays false.
  auto link = MakeLinkFromOptions(lo, linkError);
  ReadRequest req;
  req.controller = found.controller;
  // canLink is true only for the two CAN bus link types.
  req.canLink = link && (link->Type == ltCANbus || link->Type == ltCANbusLong);
  req.reference = &s.reference;
  ReadResult r = ReadConfiguration(host, front, *s.state, req);
  // The link is closed as soon as the read ends, whatever its outcome, and before any file is
  // written.
  front.CloseLink();

  // Files are written for a complete read, or for a partial one only with --keep-partial.
  // Cancelled and Failed reads never write anything.
  const bool save = r.outcome == ReadOutcome::Done ||
                    (r.outcome == ReadOutcome::Partial && so.keepPartial);
  std::string saveError;
  bool saved = false;
  if (save) saved = SaveConfigurationFiles(*s.state, so.output, r.passwordMask, saveError);
  const std::string prm = SettingsValuesPath(so.output);
  std::string skipped;
  // Builds the body of a JSON array of quoted 4-digit hex parameter numbers; e.g. skipped 0x12 and
  // 0x340 give "0012","0340".
  for (uint16_t p : r.skipped) skipped += (skipped.empty() ? "" : ",") + ("\"" + IntToHex(p, 4) + "\"");
  if (lo.json) {
    // ok is true only for a Done read that was saved, so a kept partial read reports ok false with
    // saved true.
    std::printf(
        "{\"ok\":%s,\"outcome\":\"%s\",\"nnum\":%d,\"type\":%s,\"tasks\":%d,\"parameters\":%d,"
        "\"skipped\":[%s],\"code\":%d,\"status\":%s,\"saved\":%s",
        r.outcome == ReadOutcome::Done && saved ? "true" : "false", ReadOutcomeName(r.outcome),
        found.controller.networkNumber, JsonString(IntToHex(found.controller.typeCode, 4)).c_str(),
        r.queueTasks, r.parametersRead, skipped.c_str(), r.lastCode,
        JsonString(r.statusText).c_str(), saved ? "true" : "false");
    // The tsk and prm paths appear only when the save succeeded.
    if (saved)
      std::printf(",\"tsk\":%s,\"prm\":%s", JsonString(so.output).c_str(), JsonString(prm).c_str());
    if (!saveError.empty()) std::printf(",\"error\":%s", JsonString(saveError).c_str());
    std::printf("}\n");
  }
  // A failed save overrides the read's outcome: the exit status is kExitFailed even after a
  // complete read, and in JSON mode the object with the error has already been printed.
  if (save && !saved) {
    std::fprintf(stderr, "ctlconf-cli read: %s\n", ConsoleText(saveError).c_str());
    return kExitFailed;
  }
  switch (r.outcome) {
    case ReadOutcome::Done:
      // Plain output on success is the status text, then the .tsk path, then the .prm path, one
      // per line.
      if (!lo.json)
        std::printf("%s\n%s\n%s\n", ConsoleText(r.statusText).c_str(), so.output.c_str(), prm.c_str());
      return kExitOk;
    case ReadOutcome::Partial:
      // A partial read is reported on stderr together with either the path that was saved
      // incompletely or a note that --keep-partial would have saved it.
      std::fprintf(stderr, "ctlconf-cli read: %s\n%s\n", ConsoleText(r.statusText).c_str(),
                   saved ? ("сохранено не полностью: " + so.output).c_str()
                         : "файлы не записаны (--keep-partial сохраняет неполное чтение)");
      return kExitPartial;
    case ReadOutcome::Cancelled:
      std::fprintf(stderr, "ctlconf-cli read: %s\n", ConsoleText(r.statusText).c_str());
      return kExitCancelled;
    case ReadOutcome::Failed:
    // Any other outcome value is handled like Failed.
    default:
      std::fprintf(stderr, "ctlconf-cli read: %s\n", ConsoleText(r.statusText).c_str());
      return kExitFailed;
  }
}

CliCommand kRead("read",
                 "read -o FILE.tsk [--from N --to M] [--on-error retry|skip|abort] [--retries N] "
                 "[--yes] [--keep-partial] [--library DIR] [--reference FILE] LINK",
                 "read the controller's whole configuration into FILE.tsk and FILE.prm; exit 0 "
                 "done, 3 partial (nothing written without --keep-partial), 1 failed, 130 "
                 "cancelled",
                 RunRead);

}  // namespace
}  // namespace ctl::cli
