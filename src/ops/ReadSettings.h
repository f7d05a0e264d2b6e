// Reading the whole configuration of a found controller into a fresh configuration of its
// type: the task queue with its short names, then every settings parameter the type
// describes and the controller's version allows, then the extras (time synchronisation,
// IP filter) through hooks. Failed parameter reads are offered for retry, skipping or
// abort through the Host.
//
// A read is Done only when every table and every parameter was read. A read where something
// was skipped (by the user, or because the controller's password hides it) is Partial; a
// read that stopped is Failed or Cancelled. Nothing is written to disk here: saving is a
// separate step (SaveConfigurationFiles) that the caller runs only for a read it accepts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/GroupVocabulary.h"
#include "ops/ControllerInfo.h"
#include "ops/PrmFile.h"
#include "platform/Host.h"

namespace ctl {

class ConfigurationState;
class ReferenceFile;
class TFront;
class Task_CL;

inline constexpr const char* kMsgReadDone = "Выполнено чтение настроек из контроллера";
inline constexpr const char* kMsgReadPartial =
    "Чтение настроек выполнено не полностью, не прочитаны параметры: ";
inline constexpr const char* kMsgReadCancelled = "Чтение прервано";
inline constexpr const char* kMsgParameterWord = "Параметр ";
inline constexpr const char* kMsgIndexWord = " индекс ";
inline constexpr const char* kMsgReadErrorTail = "При чтении возникла ошибка \r";
inline constexpr const char* kReadSettingsMode = "чтения настроек";
inline constexpr const char* kReadSettingsSkip = "чтение";
inline constexpr const char* kCancelReadCaption = "Отменить чтение";

// The version rules: a parameter in a listed range of a listed type is read only when the
// controller's version byte satisfies the rule. True when the parameter may be read.
bool VersionAllows(uint16_t typeCode, uint16_t parameter, int versionByte);

// Cuts a text value read from a controller: a zero byte ends it; without one, a run of 0xFF
// reaching the end of the storage is filler. A 0xFF before the zero is the letter "я" and
// stays. Trailing control bytes go. Returns the remaining length.
size_t CutTextValue(const uint8_t* bytes, size_t count);

enum class ReadOutcome { Done, Partial, Failed, Cancelled };
const char* ReadOutcomeName(ReadOutcome o);  // "done", "partial", "failed", "cancelled"

struct ReadHooks {
  // Access for reading (purpose "read"): < 0 refused (the text says why), 0 granted,
  // > 0 the controller's password hides some parameters and the user chose to read the rest.
  // Empty: DefaultReadAccess.
  std::function<int(TFront& front, int n, std::string& text)> requestAccess;
  // The type's time-synchronisation parameters: read whatever the version rules say.
  std::function<bool(uint16_t parameter)> isSyncParameter;
  // Reads the time-synchronisation values and the IP filter after the parameters; false
  // with a text when something could not be read (the read is then Partial).
  std::function<bool(TFront& front, int n, std::string& text)> readExtras;
  // Stores what readExtras read into the configuration's values, after the write list was
  // built.
  std::function<void(GroupVocabulary& vocabulary)> storeExtras;
};

// The access request of a read without a password: level 2, else the service level 0x30;
// when both are refused the question of the password offers to read only what is open.
int DefaultReadAccess(Host& host, TFront& front, int n, std::string& text);

struct ReadRequest {
  ConnectedController controller;  // as the search found it (number, type, version byte)
  bool canLink = false;            // a CAN-BUS adapter link: element by element
  const ReferenceFile* reference = nullptr;
  ReadHooks hooks;
};

struct ReadResult {
  ReadOutcome outcome = ReadOutcome::Failed;
  std::string statusText;   // the final status line
  int lastCode = 0;         // the exchange result code of the last failure
  // Parameters left without a value (skipped after an error, or hidden by the password).
  std::vector<uint16_t> skipped;
  int parametersRead = 0;
  int queueTasks = 0;
  PasswordMask passwordMask;  // whether the password read is to be shown masked
};

// Reads the configuration into state (its open configuration is replaced by one of the
// controller's type; the state's vocabulary receives the descriptions and the write list).
// The link stays open; the access level is set back to 1 at the end of a read that was
// not stopped.
ReadResult ReadConfiguration(Host& host, TFront& front, ConfigurationState& state,
                             const ReadRequest& request);

// Writes the state's configuration as a task file and its settings values beside it
// (".prm"). Both files are written through temporary files; when the second cannot be
// written the first is put back, so that on failure the files on disk are as they were.
bool SaveConfigurationFiles(ConfigurationState& state, const std::string& tskPath,
                            const PasswordMask& mask, std::string& error);

}  // namespace ctl
