/*
 * Helpers about the connected controller and the checks made before a write. Type families are
 * decided by code alone. The checks return 0 to pass or a code (3, 4, 5) that the caller compares,
 * and those that fail also log or show their text through the Host. ReadOperatingMode is the only
 * function here that exchanges data with the controller, through TFront.
 */
#include "ops/ControllerInfo.h"

#include <string>
#include <vector>

#include "comm/Front.h"
#include "model/GroupVocabulary.h"
#include "model/TaskQueue.h"
#include "platform/Text.h"

namespace ctl {

bool IsNewerFamily(uint16_t code) { return code == 0x06C8 || code == 0x06C9; }

bool IsNewSettingsSet(uint16_t code) {
  // The older range is excluded before the switch, so 0x06C3 gives false and 0x06C8 gives true.
  if (code >= 0x06C0 && code <= 0x06C7) return false;
  switch (code) {
    case 0x1100: case 0x1101: case 0x1102: case 0x1104: case 0x1106: case 0x1107:
      return false;
    default:
      return true;
  }
}

int MaxAuthorizationTasks(int typeIndex) {
  static const int kMax[] = {1, 5, 1, 5, 5, 4, 4, 2, 2};
  // Negative indexes and those past the table fall back to 2; for example index 1 gives 5 and
  // index 12 gives 2.
  if (typeIndex < 0) return 2;
  if (typeIndex < static_cast<int>(std::size(kMax))) return kMax[typeIndex];
  return 2;
}

std::string ModeText(int mode) {
  if (mode < 0) return "";
  if (mode == 0) return kModeRun;
  if (mode == 1) return kModeStop;
  // Any other positive value, such as 2, reads as going to stop.
  return kModeGoingToStop;
}

// The button offers stop only while running (0); unknown and stopped modes offer run.
std::string ModeButtonCaption(int mode) { return mode == 0 ? kModeStop : kModeRun; }

int ReadOperatingMode(TFront& front, ConnectedController& c) {
  std::vector<uint8_t> data;
  std::string message;
  int r = front.ReadParameter(c.networkNumber, kParamMode, 1, data, message);
  // On failure the mode becomes unknown; an exchange that succeeds but returns no data still
  // counts as failure, with result 1.
  if (r != 0 || data.empty()) {
    c.mode = kModeUnknown;
    return r != 0 ? r : 1;
  }
  c.mode = data[0] == 129 ? 1 : data[0];
  return 0;
}

std::string ExecutionName(const ReferenceFile& ref, uint16_t code) {
  return ref.IspMOD(IntToHex(code, 4));
}

std::string ExecutionNameDisplay(uint16_t code, const std::string& name) {
  if (name.empty()) return name;
  // Codes up to 0x06C7 get the prefix, so 0x06C5 with "X" shows "R-31 X".
  return code > 0x06C7 ? name : "R-31 " + name;
}

std::string LinkKindCaption(TLinkType type) {
  switch (type) {
    case ltCANbus:
    case ltCANbusLong:
      return "Адаптер CAN-BUS";
    case ltIRlm15:
      return "USB";
    case lt232:
    case lt485:
    case ltIrps:
    case ltIRlm73:
      return "RS-232 ";
    default:
      return "";
  }
}

int CountTasksOfAlgorithm(const Task_CL& config, int32_t algorithmCode) {
  // Codes of 0 or below match nothing and count 0.
  if (algorithmCode <= 0) return 0;
  int n = 0;
  for (int i = 0; i < config.TaskCount(); ++i)
    if (config.TaskAlgorithm(i) == algorithmCode) ++n;
  return n;
}

AuthorizationCheckResult CheckAuthorizationCount(const AuthorizationCheckInput& in, Host& host) {
  AuthorizationCheckResult out;
  // Outside GPRS mode, or without an editor, the result stays 0 with empty texts.
  if (!in.gprsMode || !in.editorExists) return out;
  const int max = MaxAuthorizationTasks(in.targetTypeIndex);
  // For example index 5 allows 4; with 6 tasks the first line asks to remove 2, and the result is
  // 3.
  if (in.taskCount <= max) return out;
  const std::string first =
      "Удалите " + std::to_string(in.taskCount - max) + " лишние задачи авторизации";
  out.logLines = {
      "Для контроллера \"" + in.configTypeName + "\" введено " + std::to_string(in.taskCount) +
          " задач авторизации ",
      "Для контроллера \"" + in.targetTypeName + " количество задач авторизации",
      "не должно превышать " + std::to_string(max),
      first,
  };
  for (const auto& line : out.logLines) host.Log(line, kLogConnection);
  out.label = "Удалите лишние задачи авторизации количество задач авторизации не должно превышать " +
              std::to_string(max);
  out.result = 3;
  return out;
}

int CheckNewerFamilySupport(uint16_t configType, uint16_t controllerType, bool gprsUdp,
                            bool csdMode, Host& host, std::string* text) {
  const char* message = nullptr;
  // Only these two directed pairs fail: gprsUdp matters only for 0x06C8 onto 0x06C9, and csdMode
  // only for the reverse.
  if (configType == 0x06C8 && controllerType == 0x06C9 && gprsUdp)
    message = kMsgUdpUnsupported;
  else if (configType == 0x06C9 && controllerType == 0x06C8 && csdMode)
    message = kMsgCsdUnsupported;
  if (!message) return 0;
  host.Log(message, kLogConnection);
  host.Status(message, StatusColor::Error);
  if (text) *text = message;
  return 4;
}

int CheckFamilyMismatch(uint16_t configType, uint16_t controllerType) {
  if (configType == controllerType) return 0;
  // 0x06C0 against 0x06C8 gives 5; 0x06C0 against 0x06C1 gives 0, since neither is in the newer
  // family.
  return IsNewerFamily(configType) || IsNewerFamily(controllerType) ? 5 : 0;
}

uint8_t ParameterValueType(const Task_CL& config, uint16_t parameter, uint8_t def) {
  int ti = -1, ei = -1;
  // ti and ei locate the task and its entry for the reference; any lookup step that fails returns
  // def.
  if (!config.FindReference(parameter, -1, 0, 0, ti, ei)) return def;
  const TParam* t = config.Task(ti);
  if (!t || ei < 0 || ei >= static_cast<int>(t->entries.size())) return def;
  const TAlgParam* p = t->ParamOf(t->entries[static_cast<size_t>(ei)]);
  return p ? p->typeCode : def;
}

}  // namespace ctl
