// ctlconf-cli auth add FILE.tsk IP:PORT [--period S] [--net N]
// ctlconf-cli auth list FILE.tsk
// ctlconf-cli auth remove FILE.tsk [--all] IP:PORT|TASK...
//
// The GPRS authorization recipients of a configuration file (one authorization task each),
// at most the type's maximum and only while the queue fits the controller's memory. Ports
// are decimal on the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "CliCommands.h"
#include "ConfigSession.h"
#include "ops/GprsAuth.h"
#include "ops/SettingsBinder.h"
#include "platform/Text.h"

namespace ctl::cli {
namespace {

const char* const kUsage =
    "auth add FILE.tsk IP:PORT [--period S] [--net N] | auth list FILE.tsk | auth remove FILE.tsk "
    "[--all] IP:PORT|TASK...  [--library PATH] [--reference FILE] [--json]";

int Usage(const std::string& error) {
  std::fprintf(stderr, "ctlconf-cli auth: %s\nusage: ctlconf-cli %s\n", error.c_str(), kUsage);
  return kExitUsage;
}

void SplitAddress(const std::string& a, std::string& ip, std::string& port) {
  const size_t colon = a.rfind(':');
  ip = colon == std::string::npos ? a : a.substr(0, colon);
  port = colon == std::string::npos ? std::string() : a.substr(colon + 1);
}

// The number and port go out as JSON numbers. Name, ip, period and net are quoted through
// JsonString, so period and net stay strings even when they hold digits.
std::string ItemJson(const AuthItem& a) {
  return "{\"number\":" + std::to_string(a.number) + ",\"name\":" + JsonString(a.shortName) +
         ",\"ip\":" + JsonString(a.ip) + ",\"port\":" + std::to_string(a.port) +
         ",\"period\":" + JsonString(a.period) + ",\"net\":" + JsonString(a.net) + "}";
}

// JSON gives the type's maximum and every item in one object. Plain text gives one line per item,
// then the editor's limit line only when it is not empty. The exit code is always kExitOk.
int Report(const TaskCommandOptions& o, const GprsAuthEditor& editor) {
  if (o.json) {
    std::string s =
        "{\"ok\":true,\"maximum\":" + std::to_string(editor.MaxTasks()) + ",\"tasks\":[";
    for (size_t i = 0; i < editor.Items().size(); ++i)
      s += (i ? "," : "") + ItemJson(editor.Items()[i]);
    std::printf("%s]}\n", s.c_str());
  } else {
    for (const AuthItem& a : editor.Items())
      std::printf("%s  #%d  %s  %s  период %s с\n", a.shortName.c_str(), a.number,
                  a.IpText().c_str(), a.PortText(false).c_str(), a.period.c_str());
    if (!editor.LimitLine().empty()) std::printf("%s\n", editor.LimitLine().c_str());
  }
  return kExitOk;
}

int RunAuth(const Args& args) {
  if (args.empty()) return Usage("add, list or remove?");
  const std::string sub = args[0];
  TaskCommandOptions o;
  std::string error;
  // Options are parsed before the sub-command is checked, so an option error is reported first.
  // Period and net are read later with Get as values; all is only tested with Has.
  if (!ParseTaskOptions(Args(args.begin() + 1, args.end()), {"period", "net"}, {"all"}, o, error))
    return Usage(error);
  if (sub != "add" && sub != "list" && sub != "remove")
    return Usage("unknown sub-command '" + sub + "'");
  // The first positional is always the configuration file. Add needs exactly one address after it.
  // List needs nothing else. Remove needs at least one target unless --all is given.
  if (o.positional.empty()) return Usage("name the configuration file");
  if (sub == "add" && o.positional.size() != 2) return Usage("add takes one IP:PORT");
  if (sub == "list" && o.positional.size() != 1) return Usage("list takes one configuration file");
  if (sub == "remove" && o.positional.size() < 2 && !o.Has("all"))
    return Usage("name the recipients to remove, or --all");

  TaskHost host(o);
  ConfigSession session(host);
  if (!session.Open(o.positional[0], o, error)) return TaskFail("auth", o, error);
  EditContext& ctx = session.Context();
  // Ports are decimal on this command line. The flag is set on the context before the editor is
  // built from it.
  ctx.portHex = false;
  GprsAuthEditor editor(ctx, MaxAuthTasks(session.TypeIndex()));
  // Items stay empty until Rebuild reads them from the configuration, so it has to run before any
  // lookup or report.
  editor.Rebuild();
  if (sub == "list") return Report(o, editor);

  if (sub == "add") {
    AuthFields f;
    SplitAddress(o.positional[1], f.ip, f.port);
    // The window's port field always holds a number; here it has to be given.
    if (Trim(f.port).empty()) return TaskFail("auth", o, FieldError(kCapAuthPort, kErrMissing));
    if (const std::string* p = o.Get("period")) f.period = *p;
    if (const std::string* n = o.Get("net")) f.net = *n;
    // A negative result from Add means the recipient was refused, with the reason in error.
    // Nothing is saved then.
    if (editor.Add(f, error) < 0) return TaskFail("auth", o, error);
  } else {
    // Every target is looked up before anything is deleted. An unknown one fails the whole command
    // with the file untouched, and the numbers collected stay valid while deleting.
    std::vector<int32_t> numbers;
    for (size_t i = 1; i < o.positional.size(); ++i) {
      const std::string& what = o.positional[i];
      std::string ip, port;
      SplitAddress(what, ip, port);
      const AuthItem* found = nullptr;
      for (const AuthItem& a : editor.Items()) {
        // An address matches only when a port was given and equals the decimal text of the item's
        // port, so ":05000" does not match port 5000. A target may also be the short name or "#"
        // with the number, such as "#3".
        const bool byAddress = !port.empty() && a.ip == ip && std::to_string(a.port) == port;
        // When several items match, the first one in Items is kept.
        if (!found && (byAddress || a.shortName == what || "#" + std::to_string(a.number) == what))
          found = &a;
      }
      if (!found) return TaskFail("auth", o, "Нет задачи авторизации " + what);
      numbers.push_back(found->number);
    }
    // With --all everything is deleted first. Any named targets were still checked to exist above,
    // and their numbers are then deleted again.
    if (o.Has("all")) editor.DeleteAll();
    for (int32_t n : numbers) editor.Delete(n);
  }
  // The result is saved to the file, then rebuilt, so the report shows the saved recipients.
  if (!session.Save(error)) return TaskFail("auth", o, error);
  editor.Rebuild();
  return Report(o, editor);
}

CliCommand authCommand("auth", kUsage,
                       "GPRS authorization recipients of a configuration file: add, list, remove",
                       RunAuth);

}  // namespace
}  // namespace ctl::cli
