// The checks of the alarm tasks that the configuration must pass before it is stored or
// written to a controller: the alarm recipient's period, the authorization that alarms need,
// the recipient of the alarm messages, and the one authorization task (with the recipient's
// IP address and port) that some types allow beside alarm collection.
//
// Plain data in, errors out: the window gathers its input from its binders and editors,
// ctlconf-cli from the configuration alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ctl {

class ConfigurationState;
class ReferenceFile;

enum class AlarmModemMode { None, Gprs, Csd };

struct AlarmCheckInput {
  // GroupTaskCount of the groups 10 (authorization), 12, 13 (alarms) and 14 (SMS).
  int authTasks = 0;
  int collectionTasks = 0;
  int singleTasks = 0;
  int smsTasks = 0;
  AlarmModemMode mode = AlarmModemMode::Gprs;
  bool recipient = false;         // the alarm recipient's settings exist
  bool hasPeriod = false;         // the recipient has the period (parameter 15)
  std::string period;             // its value text
  bool countAlarms = true;        // the alarm tasks count for the period (CAN-BUS in use)
  bool alarmEditor = true;        // the alarm task editor is in use
  bool oneAuthorization = false;  // the type allows a single authorization task beside alarms
  std::string typeName;
  std::string recipientIp;     // four numbers separated by blanks; empty when not set
  int recipientPort = -1;      // −1 when not set
  std::string recipientPhone;  // empty when not set
  struct Authorization {
    std::string ip;  // as recipientIp
    int port = -1;
  };
  std::vector<Authorization> authorizations;  // one per authorization task, in queue order
};

struct AlarmCheckError {
  int group = 0;      // 3 the alarm recipient, 10 the authorization
  int parameter = 0;  // the faulty parameter of that group
  std::string label;  // the text of the group's error label
  std::string error;  // the text of the error question
};

inline constexpr const char* kMsgAlarmPeriod =
    "Период опроса аварийных сигналов и отправки аварии должен быть задан и его значение должно "
    "быть больше 0 секунд";
inline constexpr const char* kMsgNoRecipient =
    "Не назначены настройки получателей аварийных сообщений";
inline constexpr const char* kMsgOneAuthLabel = "Должна быть только одна задача авторизации";
inline constexpr const char* kMsgAuthMatchLabel =
    "IP-адрес и порт авторизации и аварийного сообщения должны совпадать";

// Right after the alarm recipient's own check: the period of the alarm messages and the
// authorization that alarm tasks need.
std::vector<AlarmCheckError> AlarmRecipientChecks(const AlarmCheckInput& in);
// After the alarm task editor: the recipient of the alarm messages must be set; on types
// that allow one authorization task beside alarm collection (GPRS), at most one, with the
// recipient's IP address and port. An error the user ignores lets the next ones follow, so
// all of them are listed in order.
std::vector<AlarmCheckError> AlarmTaskChecks(const AlarmCheckInput& in);

// An IP address as four numbers separated by blanks, from the dotted or the stored form;
// empty when it is not a full address or is 0.0.0.0 or 255.255.255.255 (not set).
std::string IpAddressOf(std::string_view text);
// A port value text read by its value type; −1 when it does not parse or is 0.
int PortOf(std::string_view text, uint8_t valueType);

// The input from the open configuration alone (its settings values, tasks and modem mode),
// for ctlconf-cli.
AlarmCheckInput AlarmCheckInputOf(ConfigurationState& state, const ReferenceFile& reference);

}  // namespace ctl
