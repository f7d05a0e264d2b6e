// The checks of the alarm tasks before a configuration is stored or written: the recipient's
// period, the authorization alarms need, the recipient of the alarm messages and the one
// authorization task with the recipient's address; and the same input read from a
// configuration for ctlconf-cli.
#include <gtest/gtest.h>

#include "library/LibraryFiles.h"
#include "ops/AlarmTasks.h"
#include "ops/AlarmWriteChecks.h"
#include "ops/ConfigurationState.h"
#include "ops/GprsAuth.h"
#include "platform/Files.h"

namespace ctl {
namespace {

// Differs from kNoAuthError only in the separator before "Пожалуйста": a space here, \r there.
// Both end with \r.
const char* const kNoAuthLabel =
    "Сообщения об авариях не подерживаются без настроенной авторизации. Пожалуйста, настройте "
    "авторизации или удалите задачи аварий.\r";
const char* const kNoAuthError =
    "Сообщения об авариях не подерживаются без настроенной авторизации.\rПожалуйста, настройте "
    "авторизации или удалите задачи аварий.\r";
// This text serves as both the error and the label of the period check.
const char* const kPeriod =
    "Период опроса аварийных сигналов и отправки аварии должен быть задан и его значение должно "
    "быть больше 0 секунд";
const char* const kNoRecipient = "Не назначены настройки получателей аварийных сообщений";
const char* const kOneAuth =
    "Для контроллера \"R-41\" можно назначить только одну задачу авторизации, если есть сбор "
    "аварийных сигналов";
// The error text names the type "R-41" from typeName. The label used with it below is the same
// sentence without that prefix.
const char* const kMatch =
    "Для контроллера \"R-41\" IP-адрес и порт авторизации и аварийного сообщения должны совпадать";

// A GPRS configuration with one collection task, one authorization task whose address is
// the recipient's, and a period: every check passes.
AlarmCheckInput Good() {
  // The baseline each case changes. recipientIp is written with spaces between octets, the form
  // IpAddressOf returns. The recipient's port 0xCAF8 equals the authorization's. Fields not set
  // here, such as countAlarms, alarmEditor, mode and smsTasks, keep the defaults that the cases
  // switch.
  AlarmCheckInput in;
  in.authTasks = 1;
  in.collectionTasks = 1;
  in.recipient = true;
  in.hasPeriod = true;
  in.period = "30";
  in.oneAuthorization = true;
  in.typeName = "R-41";
  in.recipientIp = "192 168 0 10";
  in.recipientPort = 0xCAF8;
  in.authorizations = {{"192 168 0 10", 0xCAF8}};
  return in;
}

// Flattens each error to "group/parameter: error|label" on its own line. A whole result is then
// compared as one string, so both the order and the count of errors matter. Line builds one such
// line.
std::string Texts(const std::vector<AlarmCheckError>& errors) {
  std::string s;
  for (const AlarmCheckError& e : errors)
    s += std::to_string(e.group) + "/" + std::to_string(e.parameter) + ": " + e.error + "|" +
         e.label + "\n";
  return s;
}
std::string Line(int group, int parameter, const std::string& error, const std::string& label) {
  return std::to_string(group) + "/" + std::to_string(parameter) + ": " + error + "|" + label +
         "\n";
}

// The period error comes before the authorization error, both at group 3 parameter 15. An empty
// period fails like "0". The period is required with SMS tasks alone, but not when countAlarms or
// hasPeriod is false. Authorization is required for collection or single-signal tasks, but not for
// SMS tasks alone, and not when recipient is false.
TEST(AlarmWriteChecks, RecipientStage) {
  struct Case {
    const char* what;
    void (*change)(AlarmCheckInput&);
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"all set", [](AlarmCheckInput&) {}, ""},
      {"period 0", [](AlarmCheckInput& in) { in.period = "0"; }, Line(3, 15, kPeriod, kPeriod)},
      {"period not a number", [](AlarmCheckInput& in) { in.period = ""; },
       Line(3, 15, kPeriod, kPeriod)},
      {"SMS tasks alone need the period too",
       [](AlarmCheckInput& in) {
         in.period = "0";
         in.collectionTasks = 0;
         in.smsTasks = 2;
       },
       Line(3, 15, kPeriod, kPeriod)},
      {"no period without a CAN-BUS channel",
       [](AlarmCheckInput& in) {
         in.period = "0";
         in.countAlarms = false;
       },
       ""},
      {"no period parameter",
       [](AlarmCheckInput& in) {
         in.period = "0";
         in.hasPeriod = false;
       },
       ""},
      {"alarms without authorization", [](AlarmCheckInput& in) { in.authTasks = 0; },
       Line(3, 15, kNoAuthError, kNoAuthLabel)},
      {"single-signal alarms without authorization",
       [](AlarmCheckInput& in) {
         in.authTasks = 0;
         in.collectionTasks = 0;
         in.singleTasks = 1;
       },
       Line(3, 15, kNoAuthError, kNoAuthLabel)},
      {"SMS without authorization",
       [](AlarmCheckInput& in) {
         in.authTasks = 0;
         in.collectionTasks = 0;
         in.smsTasks = 1;
       },
       ""},
      {"both, in order",
       [](AlarmCheckInput& in) {
         in.authTasks = 0;
         in.period = "0";
       },
       Line(3, 15, kPeriod, kPeriod) + Line(3, 15, kNoAuthError, kNoAuthLabel)},
      {"no recipient settings",
       [](AlarmCheckInput& in) {
         in.authTasks = 0;
         in.recipient = false;
       },
       ""},
  };
  for (const Case& c : cases) {
    AlarmCheckInput in = Good();
    c.change(in);
    EXPECT_EQ(Texts(AlarmRecipientChecks(in)), c.expected) << c.what;
  }
}

// A missing recipient is reported at 3/16 under GPRS and at 3/13 under CSD. A different
// authorization address is reported at 3/16, a different port at 3/18. A second authorization is
// reported at 10/10 only when oneAuthorization is set. With only SMS tasks, with the alarm editor
// off or with mode None, nothing is reported even with no address.
TEST(AlarmWriteChecks, AlarmTaskStage) {
  struct Case {
    const char* what;
    void (*change)(AlarmCheckInput&);
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"all set", [](AlarmCheckInput&) {}, ""},
      {"GPRS without the recipient's address", [](AlarmCheckInput& in) { in.recipientIp = ""; },
       // Ignoring the missing recipient, the address comparison follows.
       Line(3, 16, kNoRecipient, kNoRecipient) +
           Line(3, 16, kMatch,
                "IP-адрес и порт авторизации и аварийного сообщения должны совпадать")},
      {"CSD without the recipient's phone",
       [](AlarmCheckInput& in) { in.mode = AlarmModemMode::Csd; },
       Line(3, 13, kNoRecipient, kNoRecipient)},
      {"CSD with the phone",
       [](AlarmCheckInput& in) {
         in.mode = AlarmModemMode::Csd;
         in.recipientPhone = "+79161234567";
         in.authorizations.clear();
       },
       ""},
      {"two authorizations",
       [](AlarmCheckInput& in) {
         in.authorizations.push_back({"10 0 0 1", 1});
       },
       Line(10, 10, kOneAuth, "Должна быть только одна задача авторизации")},
      {"two authorizations on a type that allows them",
       [](AlarmCheckInput& in) {
         in.oneAuthorization = false;
         in.authorizations.push_back({"10 0 0 1", 1});
       },
       ""},
      {"another address", [](AlarmCheckInput& in) { in.authorizations[0].ip = "192 168 0 11"; },
       Line(3, 16, kMatch, "IP-адрес и порт авторизации и аварийного сообщения должны совпадать")},
      {"another port", [](AlarmCheckInput& in) { in.authorizations[0].port = 0xCAF9; },
       Line(3, 18, kMatch, "IP-адрес и порт авторизации и аварийного сообщения должны совпадать")},
      {"only SMS tasks",
       [](AlarmCheckInput& in) {
         in.collectionTasks = 0;
         in.smsTasks = 1;
         in.recipientIp = "";
       },
       ""},
      {"alarm editor not in use",
       [](AlarmCheckInput& in) {
         in.alarmEditor = false;
         in.recipientIp = "";
       },
       ""},
      {"no modem mode",
       [](AlarmCheckInput& in) {
         in.mode = AlarmModemMode::None;
         in.recipientIp = "";
       },
       ""},
  };
  for (const Case& c : cases) {
    AlarmCheckInput in = Good();
    c.change(in);
    EXPECT_EQ(Texts(AlarmTaskChecks(in)), c.expected) << c.what;
  }
}

TEST(AlarmWriteChecks, AddressesAndPorts) {
  // Input may use dots or spaces. Blanks are trimmed and leading zeros dropped, so " 192 168 000
  // 10 " gives "192 168 0 10". The following all give "": all zeros, all 255, three or five parts,
  // an octet above 255, letters, or empty text.
  const std::pair<const char*, const char*> ips[] = {
      {"192.168.0.10", "192 168 0 10"},
      {" 192 168 000 10 ", "192 168 0 10"},
      {"0.0.0.0", ""},
      {"255.255.255.255", ""},
      {"192.168.0", ""},
      {"192.168.0.256", ""},
      {"192.168.0.1.2", ""},
      {"a.b.c.d", ""},
      {"", ""},
  };
  for (const auto& [text, expected] : ips) EXPECT_EQ(IpAddressOf(text), expected) << text;
  // The second argument changes the reading: with 0x12, "CAF8" reads as 0xCAF8, and with 0x52,
  // "51960" gives 51960, the same port. A zero port, empty text or a non-number gives -1.
  EXPECT_EQ(PortOf("CAF8", 0x12), 0xCAF8);
  EXPECT_EQ(PortOf("51960", 0x52), 51960);
  EXPECT_EQ(PortOf("0000", 0x12), -1);
  EXPECT_EQ(PortOf("", 0x12), -1);
  EXPECT_EQ(PortOf("XYZ", 0x12), -1);
}

// The input read from a configuration, as ctlconf-cli runs the checks before a write.
TEST(AlarmWriteChecks, InputFromTheConfiguration) {
  const std::string ref = std::string(CTL_BIN_DIR) + "/R31sprav.ini";
  const std::string lib = std::string(CTL_BIN_DIR) + "/RE-D9/";
  std::string m;
  if (!FileExists(ref) || !SharedLibrary().Open(1, lib, m)) GTEST_SKIP() << "samples not built";
  ConfigurationState state(ref, lib, NullHost());
  state.CreateConfigurationState();
  std::vector<std::string> choices;
  ASSERT_TRUE(state.ReadTypeList(choices, m)) << m;
  const int index = state.FindType(0x06C9, false);
  ASSERT_GE(index, 0);
  state.MakeNewConfiguration(0x06C9, true);
  const ReferenceFile reference = ReferenceFile::Load(ref);
  state.Vocabulary().LoadGroupDescriptions(reference, state.Types()[index].key,
                                           state.Configuration());
  EditContext ctx;
  ctx.config = state.Configuration();
  ctx.vocab = &state.Vocabulary();

  // A new configuration has neither collection nor authorization tasks, so both stages report
  // nothing.
  AlarmCheckInput in = AlarmCheckInputOf(state, reference);
  EXPECT_EQ(in.collectionTasks + in.authTasks, 0);
  EXPECT_TRUE(AlarmRecipientChecks(in).empty());
  EXPECT_TRUE(AlarmTaskChecks(in).empty());

  AlarmTaskEditor alarms(ctx, kGroupAvar32);
  std::string message;
  // One collection task (net 0A, parameter 0100, delay 5) is enough to make the recipient stage
  // demand authorization. oneAuthorization holds only for the types at index 0 or 2 of the type
  // list.
  ASSERT_GE(alarms.AddTask(kSubCollection, AlarmFields{"0A", "0100", "5", "", ""}, 0, message), 0)
      << message;
  in = AlarmCheckInputOf(state, reference);
  EXPECT_EQ(in.collectionTasks, 1);
  EXPECT_EQ(in.typeName, state.Types()[index].name);
  EXPECT_EQ(in.oneAuthorization, index == 0 || index == 2);
  const auto first = AlarmRecipientChecks(in);
  ASSERT_FALSE(first.empty());
  // The authorization error is last because a period error, when present, is reported before it.
  EXPECT_EQ(first.back().error, kNoAuthError);

  // With an authorization task the authorization is there; its address is read back.
  GprsAuthEditor auth(ctx, 4);
  ASSERT_GE(auth.Add(AuthFields{"10.0.0.7", "CAF8", "300", "00"}, message), 0) << message;
  in = AlarmCheckInputOf(state, reference);
  EXPECT_EQ(in.authTasks, 1);
  ASSERT_EQ(in.authorizations.size(), 1u);
  EXPECT_EQ(in.authorizations[0].ip, "10 0 0 7");
  EXPECT_EQ(in.authorizations[0].port, 0xCAF8);
  // Other recipient errors may remain. Only the authorization error must be gone.
  for (const AlarmCheckError& e : AlarmRecipientChecks(in)) EXPECT_NE(e.error, kNoAuthError);
}

}  // namespace
}  // namespace ctl
