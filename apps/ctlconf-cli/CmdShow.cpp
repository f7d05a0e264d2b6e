// ctlconf-cli show FILE.tsk: the configuration's tasks, and every settings value with its
// caption and group.   ctlconf-cli set FILE.tsk GROUP.PARAM=TEXT…: edit settings values
// through the settings fields' checks; on any error nothing is written.
#include <cstdio>
#include <string>
#include <vector>

#include "CliCommands.h"
#include "OpsCli.h"
#include "LinkOptions.h"
#include "comm/BaseObmen.h"
#include "model/TaskQueue.h"
#include "ops/ConfigurationFiles.h"
#include "ops/ConfigurationState.h"
#include "platform/Text.h"

namespace ctl::cli {
namespace {

// After the ops options are taken, --json is the only extra flag accepted. Any other argument
// starting with "--" is an error, and everything else becomes a positional in order. json is only
// ever set to true, so the caller must initialise it.
bool ParseFileArgs(const Args& args, OpsOptions& so, bool& json, std::vector<std::string>& pos,
                   std::string& error) {
  Args rest;
  if (!TakeOpsOptions(args, so, rest, error)) return false;
  for (const std::string& a : rest) {
    if (a == "--json")
      json = true;
    else if (a.rfind("--", 0) == 0) {
      error = "unknown option " + a;
      return false;
    } else
      pos.push_back(a);
  }
  return true;
}

// Opens FILE.tsk with its .prm and the descriptions of its type.
bool OpenFile(const OpsOptions& so, const std::string& path, OpsState& s, std::string& error) {
  // The steps run in order: load the ops state, open the configuration file, check for a
  // settings-values error, then prepare the descriptions. The first failure stops the sequence and
  // sets error.
  if (!LoadOpsState(so, s, error)) return false;
  std::string message;
  // A negative result means the file could not be opened, and its message becomes the error.
  if (s.state->OpenConfigurationFile(path, nullptr, &message) < 0) {
    error = message;
    return false;
  }
  if (!s.state->SettingsValuesError().empty()) {
    error = s.state->SettingsValuesError();
    return false;
  }
  return PrepareDescriptions(*s.state, s.reference, error);
}

// In JSON mode the failure object goes to stdout, and the message always goes to stderr. The given
// status is returned so callers can return it directly.
int Fail(const char* command, bool json, const std::string& error, int status) {
  if (json) std::printf("{\"ok\":false,\"message\":%s}\n", JsonString(error).c_str());
  std::fprintf(stderr, "ctlconf-cli %s: %s\n", command, ConsoleText(error).c_str());
  return status;
}

int RunShow(const Args& args) {
  OpsOptions so;
  bool json = false;
  std::vector<std::string> pos;
  std::string error;
  // show takes exactly one positional argument: the .tsk path.
  if (!ParseFileArgs(args, so, json, pos, error) || pos.size() != 1) {
    std::fprintf(stderr, "ctlconf-cli show: %s\nusage: ctlconf-cli show FILE.tsk [--library DIR] "
                 "[--reference FILE] [--json]\n", error.empty() ? "give FILE.tsk" : error.c_str());
    return kExitUsage;
  }
  OpsState s;
  if (!OpenFile(so, pos[0], s, error)) return Fail("show", json, error, kExitFailed);
  const Task_CL& c = *s.state->Configuration();
  // Masking below checks that the parameter fits in 16 bits before asking IsSecretParam. A value
  // such as "0F F0" is hidden because it is neither all zeros nor all F, while "00 00" and "FF FF"
  // are left as they are.
  auto rows = ListSettingsValues(*s.state);
  // Secrets are never shown; a password that is set shows as stars, one that is not stays
  // visible as not set (all zeros or FF).
  for (SettingsValueRow& r : rows)
    if (r.parameter >= 0 && r.parameter <= 0xFFFF && IsSecretParam(uint16_t(r.parameter)) &&
        r.text.find_first_not_of("0 ") != std::string::npos &&
        r.text.find_first_not_of("F ") != std::string::npos)
      r.text = kHiddenValue;
  // JSON output is a single object: the type as 4-digit hex, the name, a tasks array and a
  // settings array, with commas placed by index.
  if (json) {
    std::printf("{\"ok\":true,\"type\":%s,\"name\":%s,\"tasks\":[",
                JsonString(IntToHex(c.moduleNumber, 4)).c_str(), JsonString(c.name).c_str());
    for (int i = 0; i < c.TaskCount(); ++i) {
      const TParam* t = c.Task(i);
      std::printf("%s{\"number\":%d,\"algorithm\":%s,\"name\":%s,\"shortName\":%s,\"user\":%s}",
                  i ? "," : "", t->number, JsonString(IntToHex(t->algorithm, 4)).c_str(),
                  JsonString(t->name).c_str(), JsonString(t->shortName).c_str(),
                  t->IsUser() ? "true" : "false");
    }
    std::printf("],\"settings\":[");
    for (size_t i = 0; i < rows.size(); ++i) {
      const SettingsValueRow& r = rows[i];
      std::printf("%s{\"group\":%s,\"number\":%d,\"parameter\":%s,\"type\":%d,\"count\":%d,"
                  "\"caption\":%s,\"value\":%s}",
                  i ? "," : "", JsonString(r.groupKey).c_str(), r.number,
                  JsonString(IntToHex(r.parameter, 4)).c_str(), r.valueType, r.elementCount,
                  JsonString(r.caption).c_str(), JsonString(r.text).c_str());
    }
    std::printf("]}\n");
    return kExitOk;
  }
  std::printf("Конфигурация %s, тип %s, задач %d\n", c.name.c_str(),
              IntToHex(c.moduleNumber, 4).c_str(), c.TaskCount());
  for (int i = 0; i < c.TaskCount(); ++i) {
    const TParam* t = c.Task(i);
    // User tasks are marked with '*' in the first column.
    std::printf("  %c %4d  %s  %-8s  %s\n", t->IsUser() ? '*' : ' ', t->number,
                IntToHex(t->algorithm, 4).c_str(), t->shortName.c_str(), t->name.c_str());
  }
  // A [group] header is printed whenever a row's group key differs from the previous row's, so a
  // group gets one header only if its rows are adjacent. Since group starts empty, leading rows
  // with an empty key get no header.
  std::string group;
  for (const SettingsValueRow& r : rows) {
    if (r.groupKey != group) {
      group = r.groupKey;
      std::printf("[%s]\n", group.c_str());
    }
    std::printf("  %s.%d  %s  %s = %s\n", r.groupKey.c_str(), r.number,
                IntToHex(r.parameter, 4).c_str(),
                r.caption.empty() ? "(без поля)" : ConsoleText(r.caption).c_str(), r.text.c_str());
  }
  return kExitOk;
}

int RunSet(const Args& args) {
  OpsOptions so;
  bool json = false;
  std::vector<std::string> pos;
  std::string error;
  // set needs the file and at least one GROUP.PARAM=TEXT edit.
  if (!ParseFileArgs(args, so, json, pos, error) || pos.size() < 2) {
    std::fprintf(stderr, "ctlconf-cli set: %s\nusage: ctlconf-cli set FILE.tsk GROUP.PARAM=TEXT... "
                 "[--library DIR] [--reference FILE] [--json]\n",
                 error.empty() ? "give FILE.tsk and at least one GROUP.PARAM=TEXT" : error.c_str());
    return kExitUsage;
  }
  OpsState s;
  if (!OpenFile(so, pos[0], s, error)) return Fail("set", json, error, kExitFailed);
  std::vector<SettingEdit> edits;
  // Every edit is parsed before any is applied. The first parse failure returns a usage status,
  // and nothing is changed or written.
  for (size_t i = 1; i < pos.size(); ++i) {
    SettingEdit e;
    if (!ParseSettingEdit(*s.state, pos[i], e, error)) return Fail("set", json, error, kExitUsage);
    edits.push_back(e);
  }
  OpsHost host(false, so);
  // If applying fails, the save below is never reached, so the file on disk stays as it was.
  if (!ApplySettingEdits(host, *s.state, s.reference, edits, error))
    return Fail("set", json, error, kExitFailed);
  if (!SaveSettingsValues(*s.state, pos[0], error)) return Fail("set", json, error, kExitFailed);
  // The reported path is the .prm derived from the .tsk path, and changed counts the edits given,
  // not the values that actually differed.
  if (json)
    std::printf("{\"ok\":true,\"prm\":%s,\"changed\":%zu}\n",
                JsonString(SettingsValuesPath(pos[0])).c_str(), edits.size());
  else
    std::printf("%s\n", SettingsValuesPath(pos[0]).c_str());
  return kExitOk;
}

CliCommand kShow("show", "show FILE.tsk [--library DIR] [--reference FILE] [--json]",
                 "the configuration's tasks and every settings value with its caption and group",
                 RunShow);
// The help text lists the GROUP names and the PARAM forms that set accepts.
CliCommand kSet("set", "set FILE.tsk GROUP.PARAM=TEXT... [--library DIR] [--reference FILE] [--json]",
                "edit settings values through the fields' checks (GROUP: system, Can, Rs, Filtr, "
                "Gprs, Csd or 0..9; PARAM: the number in the group, or 0xHHHH); on an error "
                "nothing is written",
                RunSet);

}  // namespace
}  // namespace ctl::cli
