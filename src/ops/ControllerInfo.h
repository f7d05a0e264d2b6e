// The connected controller: what the search found out about it (network number, type,
// serial number, software version and version byte, feature flags, operating mode,
// execution name) and the checks that compare a configuration with it before a write
// (authorization count, UDP/CSD support of the newer family, family mismatch), the filter
// of the parameters a write may send, and the execution name as the window shows it.
//
// Plain data and functions: the window and ctlconf-cli hold one ConnectedController per
// run; texts go through the Host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "comm/Link.h"
#include "platform/Host.h"

namespace ctl {

class ReferenceFile;
class Task_CL;
class TFront;

// ---- texts ----
inline constexpr const char* kMsgUdpUnsupported = "Подключенный контроллер не поддерживает режим UDP";
inline constexpr const char* kMsgCsdUnsupported = "Подключенный контроллер не поддерживает режим CSD";
inline constexpr const char* kModeRun = "Работа";
inline constexpr const char* kModeStop = "Останов";
inline constexpr const char* kModeGoingToStop = "Переход в стоп";

// ---- parameters the operations name ----
inline constexpr uint16_t kParamTypeCode = 0xF000;
inline constexpr uint16_t kParamSerial = 0xF001;
inline constexpr uint16_t kParamVersion = 0xF002;
inline constexpr uint16_t kParamMode = 0xF01A;
inline constexpr uint16_t kParamFlags = 0xF01D;
inline constexpr uint16_t kParamAdjusterPassword = 0xF025;

// The version byte before anything was read, and the one a 4-byte version parameter gives.
inline constexpr int kDefaultVersionByte = 2;
inline constexpr int kVersionByteOfParameter = 153;

// Operating mode values as read from 0xF01A; -1 when the read failed.
inline constexpr int kModeUnknown = -1;

struct ConnectedController {
  int networkNumber = -1;    // -1: nothing found (yet)
  uint16_t typeCode = 0;
  int typeIndex = -1;        // in the type list
  std::string typeKey;       // the type's [Names] key
  std::string typeName;      // the name in the type's module description
  std::string serial;        // the factory number formatted by 0xF001's value type
  std::string version;       // the software version text
  int versionByte = kDefaultVersionByte;  // what the version rules of a read look at
  int32_t flags = -1;        // feature flags of the identification (-1 unknown)
  std::string execution;     // the execution name (IspMOD), as shown
  int mode = kModeUnknown;   // operating mode as read (129 is kept as 1)
  bool Found() const { return networkNumber >= 0; }
};

// ---- type families ----
// 0x06C8 and 0x06C9 are the newer family.
bool IsNewerFamily(uint16_t code);
// Not one of the older codes 0x06C0..0x06C7, 0x1100, 0x1101, 0x1102, 0x1104, 0x1106, 0x1107.
bool IsNewSettingsSet(uint16_t code);
// The most authorization tasks a type takes, by its index in the type list.
int MaxAuthorizationTasks(int typeIndex);

// ---- operating mode ----
// The text of "Режим работы контроллера" for a mode value (empty when unknown).
std::string ModeText(int mode);
// The caption of the mode button: the mode it switches to.
std::string ModeButtonCaption(int mode);
// Reads 0xF01A (1 byte) into c.mode (129 counts as 1; a failed read as unknown). Returns the
// exchange result code.
int ReadOperatingMode(TFront& front, ConnectedController& c);

// ---- the execution name ----
// The execution name of a type from the reference file's [IspMOD] (empty when none).
std::string ExecutionName(const ReferenceFile& ref, uint16_t code);
// As shown on the pages: alone above 0x06C7, else "R-31 " + name (empty stays empty).
std::string ExecutionNameDisplay(uint16_t code, const std::string& name);

// ---- link kind ----
// "Адаптер CAN-BUS" for the CAN adapter links, "USB" for the RLM channel over USB,
// "RS-232 " for the other serial links, otherwise empty (IP and modem links have their own
// connection messages).
std::string LinkKindCaption(TLinkType type);

// ---- the checks against a connected controller (before a write) ----

// The parameter filter of a write: numbers below 0xF000 and the adjuster password 0xF025.
inline bool IsSettingsParameter(uint16_t p) { return p < 0xF000 || p == kParamAdjusterPassword; }

// What the authorization check needs of the window.
struct AuthorizationCheckInput {
  bool gprsMode = true;          // the modem editor is GPRS
  bool editorExists = true;      // an authorization editor exists
  int taskCount = 0;             // tasks of the configuration running GroupTaskCode(10)
  int targetTypeIndex = -1;      // the controller's index in the type list
  std::string configTypeName;    // names for the log lines
  std::string targetTypeName;
};
struct AuthorizationCheckResult {
  int result = 0;             // 3 when there are too many, else 0
  std::string label;          // the authorization label's final text (empty when 0)
  std::vector<std::string> logLines;
};
// Counts the configuration's tasks of an algorithm code (the authorization group's code).
int CountTasksOfAlgorithm(const Task_CL& config, int32_t algorithmCode);
AuthorizationCheckResult CheckAuthorizationCount(const AuthorizationCheckInput& in, Host& host);

// Newer-family support: 0x06C8 configuration onto 0x06C9 with the GPRS protocol at UDP, or
// 0x06C9 onto 0x06C8 in CSD mode: logs and shows the text, result 4; otherwise 0.
int CheckNewerFamilySupport(uint16_t configType, uint16_t controllerType, bool gprsUdp,
                            bool csdMode, Host& host, std::string* text = nullptr);

// 5 when the codes differ and at least one belongs to the newer family, else 0.
int CheckFamilyMismatch(uint16_t configType, uint16_t controllerType);

// ---- value types of the identity parameters ----
// The value type a configuration gives a controller parameter (its first reference entry);
// def when it has none.
uint8_t ParameterValueType(const Task_CL& config, uint16_t parameter, uint8_t def);

}  // namespace ctl
