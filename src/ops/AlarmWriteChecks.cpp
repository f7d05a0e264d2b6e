/*
 * Gathers the alarm-related state of a configuration into an AlarmCheckInput and runs two checks
 * over it that return lists of AlarmCheckError. AlarmCheckInputOf counts the authorization, alarm
 * and SMS tasks, reads the recipient's settings through Description lookups and normalizes
 * addresses with IpAddressOf and ports with PortOf. Because of that normalization, AlarmTaskChecks
 * compares the recipient and the authorization task in one form. The checks never stop at the
 * first problem; every failing rule adds its own entry.
 */
#include "ops/AlarmWriteChecks.h"

#include <sstream>

#include "model/GroupVocabulary.h"
#include "model/TaskQueue.h"
#include "model/ValueTypes.h"
#include "ops/ConfigurationState.h"
#include "ops/SettingsSetExtras.h"
#include "ops/TaskGroupEdit.h"
#include "platform/Text.h"

namespace ctl {

namespace {

std::string ForType(const AlarmCheckInput& in, const std::string& text) {
  return "Для контроллера \"" + in.typeName + "\" " + text;
}

// The value description (not a count) of a group's parameter number: of the settings group,
// or of one task (taskNumber ≥ 0).
const ParamDescription* Description(const GroupVocabulary& v, int group, int number,
                                    int32_t taskNumber = -1) {
  // Returns the first non-count description that matches; with a task number it must also belong
  // to that task through its algorithm field. Returns null when none matches.
  for (const ParamDescription& d : v.First())
    if (!d.isCount && d.group == group && d.number == number &&
        (taskNumber < 0 || d.algorithm == taskNumber))
      return &d;
  return nullptr;
}

}  // namespace

std::vector<AlarmCheckError> AlarmRecipientChecks(const AlarmCheckInput& in) {
  std::vector<AlarmCheckError> out;
  if (!in.recipient) return out;
  const int alarms = in.collectionTasks + in.singleTasks;
  int32_t period = 0;
  const std::string p = Trim(in.period);
  // Only applies when the recipient has a period, there is at least one alarm or SMS task, and the
  // alarm tasks count. A text that does not parse, such as "abc", fails, and so does "0".
  if (in.hasPeriod && alarms + in.smsTasks > 0 && in.countAlarms &&
      (!TryStrToInt(p, period) || period == 0))
    out.push_back({3, 15, kMsgAlarmPeriod, kMsgAlarmPeriod});
  // SMS tasks alone never trigger this; it needs at least one collection or single-signal task and
  // no authorization task.
  if (in.authTasks == 0 && alarms > 0)
    out.push_back({3, 15,
                   "Сообщения об авариях не подерживаются без настроенной авторизации. "
                   "Пожалуйста, настройте авторизации или удалите задачи аварий.\r",
                   "Сообщения об авариях не подерживаются без настроенной авторизации.\r"
                   "Пожалуйста, настройте авторизации или удалите задачи аварий.\r"});
  return out;
}

std::vector<AlarmCheckError> AlarmTaskChecks(const AlarmCheckInput& in) {
  std::vector<AlarmCheckError> out;
  // Nothing is checked without the alarm editor, without alarm tasks, or in mode None.
  if (!in.alarmEditor || in.collectionTasks + in.singleTasks <= 0 ||
      in.mode == AlarmModemMode::None)
    return out;
  const bool gprs = in.mode == AlarmModemMode::Gprs;
  // GPRS needs the normalized recipient IP and reports parameter 16; CSD needs a phone and reports
  // parameter 13.
  const bool set = gprs ? !in.recipientIp.empty() : !Trim(in.recipientPhone).empty();
  if (!set) out.push_back({3, gprs ? 16 : 13, kMsgNoRecipient, kMsgNoRecipient});
  if (!gprs || !in.oneAuthorization) return out;
  if (in.authorizations.size() > 1) {
    out.push_back({10, 10, kMsgOneAuthLabel,
                   ForType(in,
                           "можно назначить только одну задачу авторизации, если есть сбор "
                           "аварийных сигналов")});
  } else if (in.authorizations.size() == 1) {
    const AlarmCheckInput::Authorization& a = in.authorizations.front();
    const bool ipDiffers = a.ip != in.recipientIp;
    if (ipDiffers || a.port != in.recipientPort)
      out.push_back({3, ipDiffers ? 16 : 18, kMsgAuthMatchLabel, ForType(in, kMsgAuthMatchLabel)});
  }
  return out;
}

std::string IpAddressOf(std::string_view text) {
  std::string t = Trim(text);
  // Dots become blanks so the dotted and the stored blank-separated forms are read the same way.
  for (char& c : t)
    if (c == '.') c = ' ';
  std::istringstream in(t);
  std::string part, out;
  int parts = 0;
  bool zero = true, full = true;
  while (in >> part) {
    int32_t v = 0;
    // Rejects a fifth part, non-digit characters, more than three digits or a value above 255.
    // Each accepted part is written back from its parsed number.
    if (++parts > 4 || part.find_first_not_of("0123456789") != std::string::npos ||
        part.size() > 3 || !TryStrToInt(part, v) || v > 255)
      return {};
    zero = zero && v == 0;
    full = full && v == 255;
    out += (out.empty() ? "" : " ") + std::to_string(v);
  }
  // Fewer than four parts, all zeros or all 255 yield empty, meaning not set.
  if (parts != 4 || zero || full) return {};
  return out;
}

int PortOf(std::string_view text, uint8_t valueType) {
  const std::string t = Trim(text);
  ValueBytes b{};
  if (t.empty() || ParseValue(t, valueType, b) != kParseOk) return -1;
  // The two low bytes are read little-endian: bytes F6 01 give 0x01F6 = 502.
  const int v = b[0] | (b[1] << 8);
  return v == 0 ? -1 : v;
}

AlarmCheckInput AlarmCheckInputOf(ConfigurationState& state, const ReferenceFile& reference) {
  AlarmCheckInput in;
  GroupVocabulary& v = state.Vocabulary();
  Task_CL* config = state.Configuration();
  // Without a configuration the defaults are returned: all counts 0 and mode Gprs.
  if (!config) return in;
  EditContext ctx;
  ctx.config = config;
  ctx.vocab = &v;
  in.authTasks = static_cast<int>(GroupTasks(ctx, kGroupAu).size());
  in.collectionTasks = static_cast<int>(GroupTasks(ctx, kGroupAvar32).size());
  in.singleTasks = static_cast<int>(GroupTasks(ctx, kGroupAvarSB).size());
  in.smsTasks = static_cast<int>(GroupTasks(ctx, kGroupSms).size());
  // The modem mode the configuration's protocol value asks for; GPRS when it says nothing.
  bool csd = false;
  // csd is only changed by ShowSettingsSetExtras; when it stays false the mode is GPRS.
  ShowSettingsSetExtras(DecideSettingsSet(reference, config->moduleNumber), nullptr, nullptr, csd,
                        v);
  in.mode = csd ? AlarmModemMode::Csd : AlarmModemMode::Gprs;
  // The module bus (general parameter 15) on RS-232/485 leaves the CAN-BUS channel unused.
  const ParamDescription* bus = Description(v, 0, 15);
  in.countAlarms = !(bus && Trim(bus->valueText) == "1");
  for (const ParamDescription& d : v.First())
    if (d.group == 3 && !d.isCount) in.recipient = true;
  if (const ParamDescription* d = Description(v, 3, 15)) {
    in.hasPeriod = true;
    in.period = d->valueText;
  }
  if (const ParamDescription* d = Description(v, 3, 16)) in.recipientIp = IpAddressOf(d->valueText);
  if (const ParamDescription* d = Description(v, 3, 18))
    in.recipientPort = PortOf(d->valueText, d->valueType);
  if (const ParamDescription* d = Description(v, 3, 13)) in.recipientPhone = Trim(d->valueText);
  // One entry per authorization task in queue order, with the IP from the task's parameter 10 and
  // the port from 11. Missing descriptions leave the IP empty and the port −1.
  for (int index : GroupTasks(ctx, kGroupAu)) {
    const int32_t number = config->TaskNumber(index);
    AlarmCheckInput::Authorization a;
    if (const ParamDescription* d = Description(v, kGroupAu, 10, number))
      a.ip = IpAddressOf(d->valueText);
    if (const ParamDescription* d = Description(v, kGroupAu, 11, number))
      a.port = PortOf(d->valueText, d->valueType);
    in.authorizations.push_back(a);
  }
  const int typeIndex = state.FindType(config->moduleNumber, false);
  // Only the types at indices 0 and 2 of the type list allow the single authorization. An unknown
  // type (−1) gives false and an empty typeName.
  in.oneAuthorization = typeIndex == 0 || typeIndex == 2;
  if (typeIndex >= 0) in.typeName = state.Types()[static_cast<size_t>(typeIndex)].name;
  return in;
}

}  // namespace ctl
