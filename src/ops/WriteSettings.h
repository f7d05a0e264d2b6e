// Writing the open configuration into the connected controller: the comparison of the
// configuration with the controller's type (and the adaptation of its values to that
// type), the write itself in an order that keeps the link usable to the end (the task queue,
// its identifier, every settings value, the controller's network number last but one and a
// change of the IP protocol last of all), the restart, and the memory-fill evaluation that
// tells whether the task queue fits into the controller.
//
// A write is done only when the controller was read to hold what was written: the queue is
// read back by the queue transfer, every settings value after the pass that wrote it, and
// values that differ are written again a few times before the write fails.
//
// Plain C++: every question, status text, log line, progress step and cancel goes through
// the Host.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "comm/Link.h"
#include "model/QueueTransfer.h"
#include "ops/Access.h"
#include "ops/AccessMode.h"
#include "ops/ControllerInfo.h"
#include "platform/Host.h"

namespace ctl {

class Clock;
class ConfigurationState;
class ReferenceFile;
class TFront;
class Task_CL;

// ---- texts ----
inline constexpr const char* kMsgRemoveUnknownTasks =
    "Удалите задачи, которых нет в данном контроллере";
inline constexpr const char* kMsgTypeCannotChange = "Тип контроллера не может быть изменен";
inline constexpr const char* kMsgParamsDiffer =
    "Некоторые параметры в настроенной конфигурации не совпадают с параметрами подключенного "
    "контроллера, проверьте настройки перед записью";
inline constexpr const char* kMsgSettingsUnsupported =
    "Некоторые настройки в настроенной конфигурации не поддерживаются подключенным "
    "контроллером";
inline constexpr const char* kMsgWrongExecution =
    "Настроенная конфигурация контроллера не соответствует номеру исполнения, подключенного "
    "контроллера";
inline constexpr const char* kMsgAdaptedQuestion =
    "Некоторые параметры в настроенной конфигурации не совпадают с параметрами подключенного "
    "контроллера, замена значений параметров произведена автоматически\rПроверьте настройки "
    "перед записью в контроллер.";
inline constexpr const char* kMsgRemoveExtraAuth = "Удалите лишние задачи авторизации";
inline constexpr const char* kCancelWriteCaption = "Отменить запись";
inline constexpr const char* kMsgWritingQueue = "Запись очереди задач в контроллер";
inline constexpr const char* kMsgWriteDone = "Выполнена запись настроек в контроллер";
inline constexpr const char* kMsgWriteErrorAt = "При записи параметра ";
inline constexpr const char* kMsgWriteErrorTail = " возникла ошибка ";
inline constexpr const char* kWriteSettingsMode = "записи настроек";
inline constexpr const char* kWriteSettingsSkip = "запись";
// kMsgSwitchesOn comes from AccessMode.h: the write's access request says it.
inline constexpr const char* kMsgWritePurpose = "запись очереди задач и параметров";
// What the controller holds differs from what was written even after writing it again.
inline constexpr const char* kMsgSettingsVerifyMismatch =
    "Значение в контроллере отличается от записанного: параметр ";
inline constexpr const char* kMsgSettingsVerifyRead =
    "Не удалось прочитать для проверки записи: параметр ";
// The protocol change was written last; the link does not survive it, so the controller
// was neither restarted nor checked afterwards.
inline constexpr const char* kMsgProtocolSwitched =
    "Записан протокол IP, связь по текущему протоколу невозможна; перезапуск контроллера не "
    "выполнен";
// Memory fill.
inline constexpr const char* kMsgFillQueue =
    "Размер области \"Очередь Задач\" больше заданного при описании контроллера";
inline constexpr const char* kMsgFillParams =
    "Размер области \"Таблица параметров Задач\" больше заданного при описании контроллера";
inline constexpr const char* kMsgFillFlex =
    "Размер области \"Таблица описателей гибких задач\" больше заданного при описании "
    "контроллера";
inline constexpr const char* kMsgFillOverflow = " переполнение памяти параметров";

// ---- the configuration to write ----

// Opens a configuration file with its settings values (".prm" beside it) for a write: the
// type list, the file, the values and the type's descriptions. False with the findings
// (the loader's, a damaged or missing values file): such a file is not written, since the
// controller would then hold something other than the file.
bool OpenConfigurationForWrite(ConfigurationState& state, const ReferenceFile& ref,
                               const std::string& path, std::vector<std::string>& findings);

// ---- the comparison ----

enum CompareOutcome : int {
  kCompareNoTypeChange = -1,   // the configuration's type cannot be changed
  kCompareFits = 0,            // write
  kCompareUnknownTasks = 1,    // tasks the controller's type does not have
  kCompareAdapted = 2,         // values were replaced, added or dropped
  kCompareTooManyAuth = 3,     // too many authorization tasks
  kCompareUnsupported = 4,     // UDP or CSD not supported by the controller
  kCompareFamily = 5,          // the controller belongs to the other family
  kCompareAdaptedFamily = 6,   // 2 and 5
};

struct CompareRequest {
  uint16_t controllerType = 0;
  TLinkType linkKind = ltUnknown;
  int controllerTypeIndex = -1;  // in the type list; -1: looked up
  bool gprsMode = true;          // the modem mode chosen (GPRS, else CSD)
  bool authorizationEditor = true;
  // Folder for the temporary task file of the type change (the user folder).
  std::string tempFolder;
  // When the adaptation question is answered Yes: go on with the write at once with the
  // adapted values (outcome 0) instead of ending the run so that they can be checked first
  // (outcome 2). The window leaves this off; ctlconf-cli sets it with --adapt.
  bool writeAdapted = false;
};

struct CompareResult {
  int outcome = kCompareFits;
  int computed = kCompareFits;      // the comparison's own result before the questions
  std::vector<std::string> changes;  // what the adaptation changed, one line each
  std::string statusText;
  bool reshow = false;              // the configuration is to be shown for the new type
};

// The adaptation of the configuration's values to the controller's type (the configuration
// itself keeps its type here). 0 nothing changed, 2 values were replaced, added or dropped.
int AdaptParameters(ConfigurationState& state, const ReferenceFile& ref, uint16_t controllerType,
                    TLinkType linkKind, std::vector<std::string>* changes = nullptr);

// Compares the state's configuration with the controller's type, adapts it and changes its
// type when they differ; asks the questions through the host.
CompareResult CompareWithController(Host& host, ConfigurationState& state,
                                    const ReferenceFile& ref, const CompareRequest& request);

// ---- the write ----

// Access for writing: level 2 with the password, then the operating mode, which must be
// stop. 0 granted; -1 refused with the text (the password question of a window is the text).
int RequestWriteAccess(Host& host, TFront& front, int n, const PasswordSource& password,
                       std::string& text);

struct WriteOptions {
  PasswordSource password;  // the access password (page 0, or the environment)
  // The reference file (the network-number and protocol parameters); null: the state's.
  const ReferenceFile* reference = nullptr;
  // The type's time-synchronisation parameters: written whatever the version rules say.
  std::function<bool(uint16_t parameter)> isSyncParameter;
  bool canLink = false;     // a CAN-BUS adapter link: exchange block mode 10
  // How long the controller is given after the restart (the pause belongs to the write).
  int restartPauseMs = 4000;
  Clock* clock = nullptr;   // null: the real clock
  QueueWriteOptions queue;
  // The settings are read back after their pass and differing values written again, at
  // most this many rounds.
  bool verify = true;
  int verifyRounds = 3;
};

enum class WriteOutcome {
  Done,             // the controller holds everything written and was restarted
  ProtocolSwitched, // everything written, the protocol change last; the link is gone
  Failed,
  Cancelled,
};
const char* WriteOutcomeName(WriteOutcome o);  // "done", "protocol", "failed", "cancelled"

struct WriteResult {
  WriteOutcome outcome = WriteOutcome::Failed;
  std::string statusText;
  int lastCode = 0;
  int networkNumber = -1;       // where the controller answers after the write
  int recordsWritten = 0;
  int elementsWritten = 0;      // settings elements, repeats included
  int elementsRewritten = 0;    // written again because the read-back differed
  int queueElements = 0;
  std::vector<uint16_t> skipped;  // records the user chose to skip after an error
  // A password written (0xF025): its 8 hexadecimal digits, for the access password field.
  std::optional<std::string> writtenPassword;
  std::vector<std::string> order;  // parameters in the order they were written (tests, log)
};

// Writes the state's configuration (queue and values) into the controller found at n.
WriteResult WriteConfiguration(Host& host, TFront& front, ConfigurationState& state,
                               const ConnectedController& controller, const WriteOptions& options);

// ---- the memory fill ----

struct FillGauge {
  int tag = 0;          // 1..4 memory areas 0..3; 5..7 queue, parameter and descriptor tables
  bool enabled = false;
  int percent = 0;
  bool red = false;     // otherwise aqua
  std::string label;    // the area's label (tags 1..4)
};

struct MemoryFill {
  int result = -1;               // -1 nothing to show, 0 fits, 1 overflow
  bool panelVisible = false;
  std::string text;              // the overflow text followed by the gauge lines
  std::array<FillGauge, 7> gauges{};
};

// Evaluates the configuration's memory image for its type. With a text, it follows an
// overflow text on a new line; with show, an overflow is shown in a message box.
MemoryFill EvaluateMemoryFill(Host& host, Task_CL* config, const std::string& extraText = {},
                              bool show = false);

}  // namespace ctl
