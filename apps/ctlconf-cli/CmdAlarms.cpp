// ctlconf-cli alarms add FILE.tsk --from DEVICE.tsk --net NN --delay D [--sms PHONE --text TEXT]
//                        [--all] [--change yes|no] PARAM...
// (network and parameter numbers hexadecimal, as the configurator shows them)
// ctlconf-cli alarms list FILE.tsk
// ctlconf-cli alarms remove FILE.tsk [--all] [--all-sms] TASK[:SLOT]...
//
// The alarm and SMS tasks of a configuration file: signals taken from the configuration of
// an Orvel device (the alarm signals dialog), listed, removed or cleared slot by slot. The
// configuration's .tsk, .prm and alarm-signal history are saved together, and only when the
// whole command succeeded.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "CliCommands.h"
#include "ConfigSession.h"
#include "ops/AlarmSignals.h"
#include "ops/AlarmTasks.h"
#include "platform/FileNames.h"
#include "platform/Text.h"

namespace ctl::cli {
namespace {

// Usage for all three sub-commands on one line. It serves as the registered usage and as the text
// printed by Usage().
const char* const kUsage =
    "alarms add FILE.tsk --from DEVICE.tsk --net NN(hex) --delay D [--sms PHONE --text TEXT] "
    "[--all] "
    "[--change yes|no] PARAM... | alarms list FILE.tsk | alarms remove FILE.tsk [--all] "
    "[--all-sms] TASK[:SLOT]...  [--library PATH] [--reference FILE] [--json]";

// Prints the error and the usage to stderr and returns the usage exit status, so each caller can
// return it directly.
int Usage(const std::string& error) {
  std::fprintf(stderr, "ctlconf-cli alarms: %s\nusage: ctlconf-cli %s\n", error.c_str(), kUsage);
  return kExitUsage;
}

// "0x1A", "$1A" or "1A": hexadecimal.
bool ParseHex(std::string t, int& v) {
  // The prefix is stripped, then the digits are handed to TryStrToInt with a "$" in front.
  // Example: "0x1A" becomes "1A", then "$1A", giving 26.
  if (t.rfind("0x", 0) == 0 || t.rfind("0X", 0) == 0)
    t = t.substr(2);
  else if (!t.empty() && t[0] == '$')
    t = t.substr(1);
  int32_t x = 0;
  // At most four hex digits are accepted, so values stay within 0 to 0xFFFF. An empty string or
  // any other character fails.
  if (t.empty() || t.size() > 4 ||
      t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
      !TryStrToInt("$" + t, x))
    return false;
  v = x;
  return true;
}

// Builds one task as a JSON object, and SMS tasks add their phone and text. Only non-empty slots
// are listed, each with its index in the task, the network number as two hex digits and the
// parameter as four.
std::string TaskJson(const AlarmTaskItem& t) {
  std::string s = "{\"number\":" + std::to_string(t.number) +
                  ",\"name\":" + JsonString(t.shortName) + ",\"group\":" + std::to_string(t.group) +
                  ",\"kind\":" + std::to_string(t.subKind);
  if (t.subKind == kSubSms)
    s += ",\"phone\":" + JsonString(t.phone) + ",\"text\":" + JsonString(t.text);
  s += ",\"slots\":[";
  bool first = true;
  for (size_t i = 0; i < t.slots.size(); ++i) {
    const AlarmSlot& a = t.slots[i];
    if (a.Empty()) continue;
    s += std::string(first ? "" : ",") + "{\"slot\":" + std::to_string(i) +
         ",\"net\":" + JsonString(IntToHex(a.net, 2)) +
         ",\"param\":" + JsonString(IntToHex(a.param, 4)) +
         ",\"delay\":" + std::to_string(a.delay) + "}";
    first = false;
  }
  return s + "]}";
}

void PrintTasks(AlarmTaskEditor& editor) {
  for (const AlarmTaskItem& t : editor.Tasks()) {
    std::printf("%s  #%d  %s\n", editor.TaskNodeText(t).c_str(), t.number,
                TaskConsoleText(TaskKindName(t.subKind)).c_str());
    if (t.subKind == kSubSms) std::printf("    %s\n", t.text.c_str());
    // Collection tasks list only their filled slots; for other kinds every slot is printed, empty
    // or not.
    for (size_t i = 0; i < t.slots.size(); ++i)
      if (!t.slots[i].Empty() || t.subKind != kSubCollection)
        std::printf("    %s  задержка %d\n", editor.SlotNodeText(t, static_cast<int>(i)).c_str(),
                    t.slots[i].delay);
  }
}

// Reads both the alarm and the SMS tasks, plus the alarm-signal history, and saves nothing.
// ShowTasks is called on each editor before its Tasks() are read.
int RunList(const TaskCommandOptions& o) {
  if (o.positional.size() != 1) return Usage("list takes one configuration file");
  TaskHost host(o);
  ConfigSession session(host);
  std::string error;
  if (!session.Open(o.positional[0], o, error)) return TaskFail("alarms", o, error);
  AlarmTaskEditor alarms(session.Context(), kGroupAvar32), sms(session.Context(), kGroupSms);
  alarms.ShowTasks();
  sms.ShowTasks();
  if (o.json) {
    std::string s = "{\"ok\":true,\"tasks\":[";
    bool first = true;
    for (AlarmTaskEditor* e : {&alarms, &sms})
      for (const AlarmTaskItem& t : e->Tasks()) {
        s += (first ? "" : ",") + TaskJson(t);
        first = false;
      }
    s += "],\"history\":[";
    first = true;
    for (const auto& a : session.History().Entries()) {
      s += std::string(first ? "" : ",") + "{\"net\":" + JsonString(IntToHex(a.net, 2)) +
           ",\"path\":" + JsonString(a.path) + "}";
      first = false;
    }
    std::printf("%s]}\n", s.c_str());
  } else {
    PrintTasks(alarms);
    PrintTasks(sms);
    for (const auto& a : session.History().Entries())
      std::printf("Сетевой номер %s: %s\n", IntToHex(a.net, 2).c_str(), a.path.c_str());
  }
  return kExitOk;
}

// All option checks come before the configuration is opened, so usage errors touch no file.
int RunAdd(const TaskCommandOptions& o) {
  const std::string* fromOption = o.Get("from");
  const std::string* net = o.Get("net");
  const std::string* delay = o.Get("delay");
  const std::string* phone = o.Get("sms");
  const std::string* text = o.Get("text");
  if (o.positional.empty()) return Usage("add needs the configuration file");
  if (!fromOption || !net || !delay) return Usage("add needs --from, --net and --delay");
  // The history keeps the file by its full name, which stays meaningful from anywhere.
  const std::string fromPath =
      PathToUtf8(std::filesystem::absolute(PathFromUtf8(*fromOption)).lexically_normal());
  const std::string* from = &fromPath;
  // A phone without text, or text without a phone, is rejected. Giving both makes the command work
  // on SMS tasks instead of alarm tasks.
  if ((phone == nullptr) != (text == nullptr)) return Usage("--sms and --text go together");
  const bool all = o.Has("all");
  if (o.positional.size() < 2 && !all) return Usage("name the parameters to take, or --all");
  std::vector<int> params;
  // Every positional argument after the file is a parameter number in hex; one bad number stops
  // the command.
  for (size_t i = 1; i < o.positional.size(); ++i) {
    int v = 0;
    if (!ParseHex(o.positional[i], v))
      return Usage("'" + o.positional[i] + "' is not a parameter number");
    params.push_back(v);
  }
  TaskHost host(o);
  ConfigSession session(host);
  std::string error;
  if (!session.Open(o.positional[0], o, error)) return TaskFail("alarms", o, error);
  EditContext& ctx = session.Context();
  const int kind = phone ? kGroupSms : kGroupAvar32;
  AlarmSignalsRun run(ctx, kind, session.History());
  run.LoadWorkingList();

  ConfigurationState& state = session.State();
  DeviceSignals tree = LoadDeviceSignals(*from, kind, state.Algorithms(), state.TaskFolder(),
                                         state.ModFolder(), state.AlgFolder());
  // An unreadable device file fails the command, with the loader's messages appended, each after a
  // CR.
  if (!tree.loaded) {
    std::string m = "Файл конфигурации Orvel " + *from + " не прочитан";
    for (const std::string& line : tree.messages) m += "\r" + line;
    return TaskFail("alarms", o, m);
  }
  // A file whose module is a known type in this configuration is treated as a controller
  // configuration and refused.
  if (state.FindType(tree.module, false) >= 0)
    return TaskFail("alarms", o,
                    "Файл " + *from + " - конфигурация контроллера \"" + tree.description +
                        "\", а не прибора Orvel");
  if (tree.tasks.empty())
    return TaskFail("alarms", o, "В файле конфигурации Orvel " + *from + " нет " + run.KindWords());
  // Each named parameter is marked in every task that lists it. A parameter listed nowhere fails
  // the command before anything is applied.
  for (int p : params) {
    bool found = false;
    for (SignalTask& t : tree.tasks)
      for (SignalParam& sp : t.params)
        if (sp.number == p) found = sp.checked = true;
    if (!found)
      return TaskFail("alarms", o,
                      "Параметр " + IntToHex(p, 4) + " отсутствует в списке " + run.KindWords() +
                          " файла " + *from);
  }
  // --all marks every parameter only after the named ones have been looked up, so named parameters
  // are still validated.
  if (all)
    for (SignalTask& t : tree.tasks)
      for (SignalParam& sp : t.params) sp.checked = true;

  // Task count before applying, used below to tell whether Apply added a task.
  const int tasksBefore = ctx.config->TaskCount();
  // The network number given on the command line answers the dialog's question about it.
  host.confirmYes = true;
  AlarmFields fields;
  fields.net = *net;
  fields.delay = *delay;
  if (phone) {
    fields.phone = *phone;
    fields.text = *text;
  }
  ApplyOutcome out = run.Apply(tree, *from, fields);
  // A question left without an answer (see --change) fails the command before anything is saved;
  // the first such question is shown.
  if (!host.Unanswered().empty())
    return TaskFail("alarms", o,
                    host.Unanswered().front() + "\r(ответ не задан: --change yes или --change no)");
  if (!out.ok) return TaskFail("alarms", o, out.message);
  // A task added while the queue still fitted may be the one that makes it overflow: such a
  // configuration could not be written into the controller, so it is not saved.
  if (ctx.config->TaskCount() > tasksBefore) {
    const std::string phrase =
        std::string("задачу \"") +
        (phone ? "формирование СМС об ававрии" : "добавление сигналов в список аварий") + "\"";
    // ctx.Fill is run to check the enlarged queue. A result of 1 fails the command with the fill
    // text and the cannot-add message.
    const FillResult fill = ctx.Fill({}, false);
    if (fill.result == 1)
      return TaskFail("alarms", o,
                      fill.text + "\r" + kMsgCannotAdd + phrase + "\r" + kMsgRemoveExtraTasks);
  }
  // Saving happens only after every check has passed. A new editor then reads the saved tasks for
  // output.
  if (!session.Save(error)) return TaskFail("alarms", o, error);
  AlarmTaskEditor editor(ctx, kind);
  editor.ShowTasks();
  if (o.json) {
    // The JSON carries the counts and notes from Apply and the resulting tasks of the group that
    // was edited.
    std::string s = "{\"ok\":true,\"added\":" + std::to_string(out.added) +
                    ",\"changed\":" + std::to_string(out.changed) +
                    ",\"present\":" + std::to_string(out.present) +
                    ",\"other_type\":" + std::to_string(out.otherType) + ",\"notes\":[";
    for (size_t i = 0; i < out.notes.size(); ++i) s += (i ? "," : "") + JsonString(out.notes[i]);
    s += "],\"tasks\":[";
    for (size_t i = 0; i < editor.Tasks().size(); ++i)
      s += (i ? "," : "") + TaskJson(editor.Tasks()[i]);
    std::printf("%s]}\n", s.c_str());
  } else {
    // Notes go to stderr, so stdout carries only the summary and the task list.
    for (const std::string& n : out.notes) std::fprintf(stderr, "%s\n", TaskConsoleText(n).c_str());
    std::printf("добавлено %d, изменено %d, уже были %d, другого типа %d\n", out.added, out.changed,
                out.present, out.otherType);
    PrintTasks(editor);
  }
  return kExitOk;
}

// Removes whole tasks or single slots by name, and with --all or --all-sms every alarm or SMS
// task.
int RunRemove(const TaskCommandOptions& o) {
  if (o.positional.empty()) return Usage("remove needs the configuration file");
  const bool all = o.Has("all"), allSms = o.Has("all-sms");
  if (o.positional.size() < 2 && !all && !allSms)
    return Usage("name the tasks to remove, or --all");
  TaskHost host(o);
  ConfigSession session(host);
  std::string error;
  if (!session.Open(o.positional[0], o, error)) return TaskFail("alarms", o, error);
  EditContext& ctx = session.Context();
  AlarmTaskEditor alarms(ctx, kGroupAvar32), sms(ctx, kGroupSms);
  alarms.ShowTasks();
  sms.ShowTasks();
  // Every name is looked up before anything changes.
  struct Step {
    AlarmTaskEditor* editor;
    int32_t number;
    int slot;  // −2 delete the task
  };
  std::vector<Step> steps;
  for (size_t i = 1; i < o.positional.size(); ++i) {
    std::string name = o.positional[i];
    // -2 means the whole task. A ":N" suffix selects slot N instead, so "A1:3" clears slot 3 of
    // task A1.
    int slot = -2;
    // The split is at the last colon, so a name may itself contain colons.
    const size_t colon = name.rfind(':');
    if (colon != std::string::npos) {
      int32_t s = -1;
      if (!TryStrToInt(name.substr(colon + 1), s) || s < 0 || s >= kAlarmSlots)
        return Usage("'" + o.positional[i] + "': the slot is 0 to 31");
      slot = s;
      name = name.substr(0, colon);
    }
    const AlarmTaskItem* found = nullptr;
    AlarmTaskEditor* owner = nullptr;
    for (AlarmTaskEditor* e : {&alarms, &sms})
      for (const AlarmTaskItem& t : e->Tasks())
        if (!found && (t.shortName == name || "#" + std::to_string(t.number) == name)) {
          found = &t;
          owner = e;
        }
    if (!found) return TaskFail("alarms", o, "Нет задачи " + name);
    // Slots can be cleared only in collection tasks.
    if (slot >= 0 && found->subKind != kSubCollection)
      return TaskFail("alarms", o,
                      "Задача " + name + " не является задачей сбора аварийных сигналов");
    // Each step keeps the owning editor and the task number, and the change is later made by
    // number.
    steps.push_back({owner, found->number, slot});
  }
  // Bulk deletions run before the named steps.
  if (all) alarms.DeleteAllTasks();
  if (allSms) sms.DeleteAllTasks();
  for (const Step& s : steps) {
    if (s.slot >= 0)
      s.editor->ClearSlots(s.number, s.slot);
    else
      s.editor->DeleteTask(s.number);
  }
  if (!session.Save(error)) return TaskFail("alarms", o, error);
  // The editors are refreshed after saving so the output shows the tasks as saved.
  alarms.ShowTasks();
  sms.ShowTasks();
  if (o.json) {
    std::string s = "{\"ok\":true,\"tasks\":[";
    bool first = true;
    for (AlarmTaskEditor* e : {&alarms, &sms})
      for (const AlarmTaskItem& t : e->Tasks()) {
        s += (first ? "" : ",") + TaskJson(t);
        first = false;
      }
    std::printf("%s]}\n", s.c_str());
  } else {
    PrintTasks(alarms);
    PrintTasks(sms);
  }
  return kExitOk;
}

// The first argument picks the sub-command. The rest are parsed once, with the value options and
// flags of all three sub-commands.
int RunAlarms(const Args& args) {
  if (args.empty()) return Usage("add, list or remove?");
  const std::string sub = args[0];
  TaskCommandOptions o;
  std::string error;
  if (!ParseTaskOptions(Args(args.begin() + 1, args.end()), {"from", "net", "delay", "sms", "text"},
                        {"all", "all-sms"}, o, error))
    return Usage(error);
  if (sub == "add") return RunAdd(o);
  if (sub == "list") return RunList(o);
  if (sub == "remove") return RunRemove(o);
  return Usage("unknown sub-command '" + sub + "'");
}

// A namespace-scope object, so the command is in the registry before main() runs.
CliCommand alarmsCommand("alarms", kUsage,
                         "alarm and SMS tasks of a configuration file: signals taken from an Orvel "
                         "device configuration, list, remove",
                         RunAlarms);

}  // namespace
}  // namespace ctl::cli
