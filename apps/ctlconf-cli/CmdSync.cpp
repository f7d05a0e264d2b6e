// ctlconf-cli sync check|read|write LINK: the controller's time synchronisation.
//   check   asks the controller to synchronise and watches its clock (state 0 to 6);
//   read    reads the synchronisation settings;
//   write   writes them: those of --config FILE.tsk (with its .prm), else the reference
//           file's defaults, each changed by --value PARAM=TEXT.
#include <cstdio>

#include "DeviceCommand.h"
#include "comm/ResultCodes.h"
#include "model/TaskQueue.h"
#include "ops/AccessMode.h"
#include "ops/Sync.h"
#include "platform/Clock.h"
#include "platform/Text.h"

namespace ctl::cli {
namespace {

// Shared by the usage errors and the registered usage line, which appends LINK to it.
const char* const kUsage =
    "sync check|read|write [--value PARAM=TEXT ...] [--config FILE.tsk] [--library DIR] "
    "[--sprav FILE]";

int RunSync(const Args& args) {
  DeviceSession s;
  s.command = "sync";
  // The action must be the first argument. The rest go to StartDevice together with the four extra
  // options this command accepts.
  if (args.empty() || (args[0] != "check" && args[0] != "read" && args[0] != "write"))
    return UsageError(s.command, kUsage, "check, read or write?");
  const std::string action = args[0];
  int status = kExitOk;
  if (!StartDevice(s, Args(args.begin() + 1, args.end()),
                   {"--value", "--config", "--library", "--sprav"}, kUsage, status))
    return status;
  if (!s.options.positional.empty()) return UsageError(s.command, kUsage, "unexpected arguments");
  // The configuration is loaded even for check, because DecideSyncSupport uses it to decide the
  // variant.
  if (!LoadConfiguration(s, status)) return status;
  Task_CL& config = *s.state->Configuration();
  GroupVocabulary& vocab = s.state->Vocabulary();
  SyncSupport support = DecideSyncSupport(s.reference, &config, s.type);
  const std::string type = IntToHex(s.type, 4);

  if (action == "check") {
    SyncCheckOutcome out = CheckSync(s.front, *s.host, RealClock(), s.n, support, EnvPassword());
    // check succeeds only when the state reaches kSyncDone and, for variant 2, status is also 1;
    // e.g. variant 2 with kSyncDone and status 0 counts as a failure.
    const bool ok = out.state == kSyncDone && (support.variant != 2 || out.status == 1);
    if (s.options.json) {
      std::printf(
          "{\"nnum\":%d,\"type\":\"%s\",\"variant\":%d,\"state\":%d,\"stateText\":%s,"
          "\"date\":%s,\"time\":%s,\"status\":%d,\"text\":%s,\"ok\":%s}\n",
          s.n, type.c_str(), support.variant, out.state, JsonString(SyncStateText(out.state)).c_str(),
          JsonString(out.date).c_str(), JsonString(out.time).c_str(), out.status,
          JsonString(ConsoleLines(out.text)).c_str(), ok ? "true" : "false");
    } else {
      if (out.state == kSyncDone) std::printf("%s %s\n", out.date.c_str(), out.time.c_str());
      // Text goes to stdout on success and to stderr otherwise. With no outcome text, the state's
      // own text is printed, and a done state with no text prints only the date and time.
      if (!out.text.empty() || out.state != kSyncDone)
        std::fprintf(ok ? stdout : stderr, "%s\n",
                     ConsoleLines(out.text.empty() ? SyncStateText(out.state) : out.text).c_str());
    }
    // check returns here, before the access level is set or dropped below.
    return ok ? kExitOk : kExitFailed;
  }

  // read and write need a supported variant, whereas check runs even when unsupported.
  if (!support.supported)
    return ReportFailure(s.command, s.options, -1, SyncStateText(kSyncNotSupported));
  std::string m;
  {
    auto pw = EnvPassword()();
    std::string text = AccessPasswordText(pw);
    // Access level 2 is requested with the password from EnvPassword; an empty password text is
    // passed as nullptr.
    int r = s.front.SetAccessLevel(s.n, 2, text.empty() ? nullptr : &text, m);
    // The password text is zero-filled right after the call, before the early return on failure.
    std::fill(text.begin(), text.end(), '\0');
    if (r != rcOk) return ReportFailure(s.command, s.options, r, ConsoleLines(m));
  }
  // Only write changes exit; a read that got access ends with kExitOk.
  int exit = kExitOk;
  if (action == "read") {
    SyncReadBuffer buf = ReadSyncValues(s.front, *s.host, s.n, support, config, s.type, false);
    std::string json;
    for (size_t i = 0; i < buf.rows.size(); ++i) {
      const SyncRow& r = buf.rows[i];
      // Only setting rows are output, and buf.texts is indexed in step with buf.rows.
      if (!r.IsSetting()) continue;
      const std::string p = IntToHex(r.parameter, 4);
      if (s.options.json)
        json += std::string(json.empty() ? "" : ",") + "{\"param\":\"" + p +
                "\",\"tag\":" + std::to_string(r.tag) + ",\"text\":" + JsonString(buf.texts[i]) + "}";
      else
        std::printf("%s = %s\n", p.c_str(), buf.texts[i].c_str());
    }
    if (s.options.json)
      std::printf("{\"nnum\":%d,\"type\":\"%s\",\"variant\":%d,\"values\":[%s]}\n", s.n,
                  type.c_str(), support.variant, json.c_str());
  } else {
    // The page is built from the reference file, filled from the configuration, then stored back.
    // This leaves config holding the page's values before the --value edits are laid on top.
    SyncPage page = SyncPage::Make(s.reference, support.variant);
    ShowConfigurationOnPage(page, support, vocab, config);
    StorePageToConfiguration(page, support, vocab, config);
    // Each --value must be PARAM=TEXT and name a setting row of this variant. The first bad one
    // stops with a usage error before anything is written to the controller.
    for (auto& [k, v] : s.extra.values) {
      if (k != "--value") continue;
      auto eq = v.find('=');
      std::uint16_t p = 0;
      if (eq == std::string::npos || !ParseParam(v.substr(0, eq), p))
        return UsageError(s.command, kUsage, "--value takes PARAM=TEXT");
      bool known = false;
      for (const SyncRow& r : support.rows) known = known || (r.parameter == p && r.IsSetting());
      if (!known)
        return UsageError(s.command, kUsage, IntToHex(p, 4) + " is not a synchronisation setting");
      std::string text = v.substr(eq + 1);
      // For a parameter whose type code is 0xC4, dots become spaces; e.g. "1.2.3" is stored as "1
      // 2 3".
      if (const TAlgParam* ap = ReferencedParam(config, p); ap && ap->typeCode == 0xC4)
        for (char& c : text)
          if (c == '.') c = ' ';
      SetConfigValueText(vocab, config, p, text);
    }
    SyncWriteOutcome out = WriteSyncValues(s.front, *s.host, s.n, support, vocab, config);
    if (s.options.json)
      std::printf("{\"nnum\":%d,\"type\":\"%s\",\"ok\":%s,\"written\":%d,\"text\":%s}\n", s.n,
                  type.c_str(), out.ok ? "true" : "false", out.written,
                  JsonString(ConsoleLines(out.text)).c_str());
    else if (out.ok)
      std::printf("записано значений: %d\n", out.written);
    else
      std::fprintf(stderr, "ctlconf-cli sync: %s\n", ConsoleLines(out.text).c_str());
    // A cancelled write counts as failed, an ok write as success, and any other write as partial.
    exit = out.cancelled ? kExitFailed : out.ok ? kExitOk : kExitPartial;
  }
  // Access is dropped once read or write has finished.
  DropAccess(s.front, s.n);
  return exit;
}

CliCommand kSync("sync", std::string(kUsage) + " LINK",
                 "check the controller's time synchronisation, or read or write its settings",
                 RunSync);

}  // namespace
}  // namespace ctl::cli
