// The AT dialogue against a scripted modem on the fake port and fake clock.
#include <gtest/gtest.h>

#include <map>

#include "comm/FakePort.h"
#include "comm/ModemAt.h"
#include "comm/ResultCodes.h"

namespace ctl {
namespace {

// A modem that answers each command (the text before CR) from a table; commands not in the
// table get "OK". Answers may depend on the line speed or on a counter.
struct ScriptedModem {
  // Bytes collect in pending until CR ends a command; LF is ignored, so CR and CRLF endings give
  // the same command.
  explicit ScriptedModem(FakeLine& line) : line(line) {
    line.onWrite = [this](FakeLine& l, std::span<const std::uint8_t> bytes) {
      for (std::uint8_t b : bytes) {
        if (b == '\n') continue;
        if (b != '\r') {
          pending += static_cast<char>(b);
          // Clearing on "+++" means "+++ATH Z\r" is logged as the command "ATH Z".
          if (pending == "+++") pending.clear();  // the escape to command mode
          continue;
        }
        std::string cmd = pending;
        pending.clear();
        commands.push_back(cmd);
        // The command is recorded even when the speeds differ, so tests can count the tries made
        // at each speed.
        if (l.line.baud != baud) continue;  // the modem listens at another speed
        std::string answer = "OK";
        if (auto it = answers.find(cmd); it != answers.end()) answer = it->second;
        // answerFn sees the table answer and may replace it; an empty string makes the modem stay
        // silent.
        if (answerFn) answer = answerFn(cmd, answer);
        if (answer.empty()) continue;  // silence
        // Numeric replies end with CR only, while word replies are wrapped in CRLF on both sides.
        std::string text = numeric ? answer + "\r" : "\r\n" + answer + "\r\n";
        l.Feed(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                             text.size()),
               delayMs);
      }
    };
  }
  FakeLine& line;
  std::map<std::string, std::string> answers;
  std::function<std::string(const std::string& cmd, const std::string& answer)> answerFn;
  std::vector<std::string> commands;
  std::string pending;
  // The only line speed the modem answers at; 0 matches no speed.
  int baud = 9600;
  bool numeric = false;
  // The delay before each reply reaches the line on the fake clock.
  int delayMs = 40;
};

// Members are built in declaration order, and each one takes a reference to an earlier one: the
// clock, the line, the port, the modem and then the dialogue.
struct DialogueFixture : ::testing::Test {
  FakeClock clock;
  FakeLine line{clock};
  FakePort port{line, "COM4"};
  ScriptedModem modem{line};
  std::vector<std::pair<std::string, int>> log;
  // Every log entry is stored as text with its kind, so tests can search the whole log.
  AtDialogue dialogue{port, clock,
                      [this](const std::string& t, int kind) { log.emplace_back(t, kind); }};

  // Default answers let a GSM dialogue pass the PIN and registration steps.
  void SetUp() override {
    line.line.baud = 9600;
    modem.answers["AT +CPIN?"] = "+CPIN: READY\r\n\r\nOK";
    modem.answers["AT +CREG ?"] = "+CREG: 0,1\r\n\r\nOK";
  }

  std::string AllLog() const {
    std::string s;
    for (auto& [t, k] : log) s += t + "\n";
    return s;
  }
  ModemSettings Hayes(const std::string& phone = "5551234") {
    ModemSettings s;
    s.isHayes = true;
    s.phone = phone;
    s.timeoutModem = 40;
    return s;
  }
  ModemSettings Gsm(const std::string& pin = "") {
    ModemSettings s;
    s.isHayes = false;
    s.phone = "+70001112233";
    s.timeoutModem = 40;
    s.pin = pin;
    return s;
  }
};

// The rows cover an S7 that is set, written in lower case, empty and absent, each with a different
// timeout.
TEST(ModemText, ConnectTimeoutFollowsS7) {
  struct Case {
    const char* init;
    int timeout, expected;
  } cases[] = {
      {"ATS7=60", 40, 70},    {"", 20, 35},      {"", 45, 45},
      {"at&f s7=30", 60, 60}, {"ATS7=", 10, 10}, {"ATZ", 29, 35},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ModemConnectTimeout(c.init, c.timeout), c.expected) << c.init << " " << c.timeout;
}

// Several dial outcomes collapse to rcNoCarrier, including RING, no registration and an outcome
// that has no row of its own (12).
TEST(ModemText, OutcomesBecomeResultCodes) {
  const std::pair<int, int> table[] = {
      {atOk, rcOk},
      {atConnect, rcOk},
      {atNoCarrier, rcNoCarrier},
      {atError, rcModemError},
      {atNoDialTone, rcNoDialTone},
      {atBusy, rcBusy},
      {atNoAnswer, rcNoAnswerModem},
      {atoPinRequired, rcPinRequired},
      {atoPinWrong, rcPinWrong},
      {atoPinState, rcPinWrong},
      {atoNoModem, rcNoGsmModem},
      {atRing, rcNoCarrier},
      {atoNotRegistered, rcNoCarrier},
      {12, rcNoCarrier},
      {atoCancelled, rcCancelled},
  };
  for (auto [outcome, code] : table) EXPECT_EQ(ModemResult(outcome), code) << outcome;
}

// Feed returns 1 for each completed line; three lines end here, but RING is not counted in
// Lines().
TEST(ModemText, ResponseLinesAndOutcome) {
  AtResponse r(false);
  std::string text = "ATD123\r\r\nRING\r\n\r\nCONNECT 9600\r\n";
  int lines = 0;
  for (char c : text) lines += r.Feed(static_cast<std::uint8_t>(c));
  EXPECT_EQ(lines, 3);
  EXPECT_EQ(r.Lines(), 2);  // RING does not count
  EXPECT_EQ(r.LastLine(), "CONNECT 9600");
  EXPECT_EQ(r.LastCode(), atUnlisted);
  EXPECT_EQ(r.Outcome(), atConnect);
  // Visible bytes are logged as hex pairs and control bytes as <0D> and <0A>.
  EXPECT_EQ(r.LogText().substr(0, 12), "41 54 44 31 ");
  EXPECT_NE(r.LogText().find("<0D><0D><0A>52 49 4E 47 <0D>"), std::string::npos);

  // In numeric mode "1" followed by CR is read as CONNECT.
  AtResponse n(true);
  for (char c : std::string("1\r")) n.Feed(static_cast<std::uint8_t>(c));
  EXPECT_EQ(n.LastCode(), atConnect);
  EXPECT_EQ(n.Outcome(), atConnect);
  AtResponse silent(true);
  EXPECT_EQ(silent.Outcome(), atNoCarrier);  // silence is not "0" (OK)

  // CregStatus returns the second number of a +CREG reply, and -1 when there is none.
  EXPECT_EQ(CregStatus("+CREG: 0,1 OK "), 1);
  EXPECT_EQ(CregStatus("+CREG: 2, 5,\"00C3\""), 5);
  EXPECT_EQ(CregStatus("+CREG: 0"), -1);
  EXPECT_EQ(CregStatus("ERROR"), -1);
}

TEST_F(DialogueFixture, HayesDialOutcomes) {
  struct Case {
    const char* answer;
    bool numeric;
    int result;
  } cases[] = {
      {"CONNECT 9600", false, rcOk},
      {"BUSY", false, rcBusy},
      {"NO DIAL TONE", false, rcNoDialTone},
      {"NO ANSWER", false, rcNoAnswerModem},
      {"NO CARRIER", false, rcNoCarrier},
      {"ERROR", false, rcModemError},
      {"", false, rcNoCarrier},
      {"1", true, rcOk},
      {"7", true, rcBusy},
      {"", true, rcNoCarrier},
  };
  // The same dialogue serves every case; only the modem's reply and the numeric mode change.
  for (const Case& c : cases) {
    modem.commands.clear();
    modem.numeric = c.numeric;
    modem.answers["AT DT 5551234"] = c.answer;
    ModemSettings s = Hayes();
    s.numericResults = c.numeric;
    EXPECT_EQ(ModemResult(dialogue.Connect(s)), c.result) << c.answer << " " << c.numeric;
    ASSERT_FALSE(modem.commands.empty());
    // The dial command is the last one sent whatever the outcome.
    EXPECT_EQ(modem.commands.back(), "AT DT 5551234");
  }
}

TEST_F(DialogueFixture, HayesResetsTheModemAndSendsItsInitialisation) {
  modem.answers["AT DP 77"] = "CONNECT";
  ModemSettings s = Hayes("77");
  s.pulseDial = true;
  // The empty piece between the two CRs is skipped, so only two initialisation commands reach the
  // modem.
  s.initString = "ATZ\r\rAT&F S7=50\r";
  // Cleared so that only this connection's DTR and RTS changes are checked.
  line.events.clear();
  EXPECT_EQ(dialogue.Connect(s), atConnect);
  EXPECT_EQ(modem.commands, (std::vector<std::string>{"ATZ", "AT&F S7=50", "AT DP 77"}));
  // The reset pulse on DTR comes first.
  ASSERT_GE(line.events.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(line.events.begin(), line.events.begin() + 5),
            (std::vector<std::string>{"DTR1", "RTS1", "DTR0", "DTR1", "RTS1"}));
  // Hayes lines end with CR only; the log shows the command and its bytes with kind 3.
  std::string written(line.written.begin(), line.written.end());
  EXPECT_NE(written.find("ATZ\rAT&F S7=50\rAT DP 77\r"), std::string::npos);
  // The log line shows the command text followed by its bytes.
  EXPECT_NE(AllLog().find("   AT DP 77<0D>\n"), std::string::npos);
  for (auto& [text, kind] : log) EXPECT_EQ(kind, 3) << text;
}

TEST_F(DialogueFixture, InitialisationAnsweredWithNoCarrierEndsTheDialogue) {
  modem.answers["ATZ"] = "NO CARRIER";
  ModemSettings s = Hayes();
  s.initString = "ATZ";
  EXPECT_EQ(ModemResult(dialogue.Connect(s)), rcNoCarrier);
  EXPECT_EQ(modem.commands, std::vector<std::string>{"ATZ"});  // not repeated, no dial
}

TEST_F(DialogueFixture, GsmWithoutModemGivesNoGsmModem) {
  // With baud 0 no command is answered, at either speed.
  modem.baud = 0;  // nothing answers at any speed
  EXPECT_EQ(ModemResult(dialogue.Connect(Gsm())), rcNoGsmModem);
  EXPECT_EQ(modem.commands,
            (std::vector<std::string>{"ATE0", "ATE0", "ATE0", "ATE0"}));  // twice per speed
}

// The modem answers only at 19200, so the first speed fails and the dialogue must switch speed and
// keep it.
TEST_F(DialogueFixture, GsmFindsTheModemAtTheSecondSpeedAndDials) {
  modem.baud = 19200;
  modem.answers["AT V1 +CSQ"] = "+CSQ: 17,0\r\n\r\nOK";
  modem.answers["AT +CPIN?"] = "+CPIN: READY\r\n\r\nOK";
  modem.answers["AT +CREG ?"] = "+CREG: 0,1\r\n\r\nOK";
  modem.answers["ATD+70001112233"] = "CONNECT 9600";
  EXPECT_EQ(dialogue.Connect(Gsm()), atConnect);
  EXPECT_EQ(line.line.baud, 19200);
  EXPECT_EQ(modem.commands.back(), "ATD+70001112233");
  std::string written(line.written.begin(), line.written.end());
  EXPECT_NE(written.find("ATD+70001112233\r\n"), std::string::npos);
  bool speedLogged = false;
  // The speed change must appear as a kind 2 log entry with this exact text.
  for (auto& [text, kind] : log) speedLogged |= text == "Эхо откл скор 6" && kind == 2;
  EXPECT_TRUE(speedLogged);
}

// The SIM's PIN rules: asked with a stored PIN, asked without one, refused, other states.
TEST_F(DialogueFixture, GsmPinRules) {
  struct Case {
    const char* what;
    const char* cpin;     // answer to AT +CPIN?
    const char* pin;      // stored PIN
    const char* entered;  // answer to AT +CPIN=<pin>
    int result;
    bool sentPin;
  } cases[] = {
      {"ready", "+CPIN: READY\r\n\r\nOK", "", "", rcOk, false},
      {"no CPIN support", "ERROR", "", "", rcOk, false},
      {"PIN accepted", "+CPIN: SIM PIN\r\n\r\nOK", "1234", "OK", rcOk, true},
      {"PIN refused", "+CPIN: SIM PIN\r\n\r\nOK", "4321", "+CME ERROR: 16", rcPinWrong, true},
      {"PIN asked, none stored", "+CPIN: SIM PIN\r\n\r\nOK", "", "", rcPinRequired, false},
      {"PIN that is not digits", "+CPIN: SIM PIN\r\n\r\nOK", "12\r4", "", rcPinWrong, false},
      {"PUK asked", "+CPIN: SIM PUK\r\n\r\nOK", "1234", "", rcPinWrong, false},
  };
  for (const Case& c : cases) {
    modem.commands.clear();
    log.clear();
    modem.answers.clear();
    modem.answers["AT +CPIN?"] = c.cpin;
    // The key for entering the PIN is built from the stored PIN; with no PIN the key "AT +CPIN="
    // is never sent.
    modem.answers["AT +CPIN=" + std::string(c.pin)] = c.entered;
    modem.answers["AT +CREG ?"] = "+CREG: 0,1\r\n\r\nOK";
    modem.answers["ATD+70001112233"] = "CONNECT";
    EXPECT_EQ(ModemResult(dialogue.Connect(Gsm(c.pin))), c.result) << c.what;
    bool sent = false;
    // rfind at position 0 is a prefix test, which catches any PIN-entry command.
    for (auto& cmd : modem.commands) sent |= cmd.rfind("AT +CPIN=", 0) == 0;
    EXPECT_EQ(sent, c.sentPin) << c.what;
    // The PIN never reaches the log, neither as text nor as bytes.
    std::string all = AllLog();
    // Checked only for cases with a PIN; the two hex strings are the byte forms of the PINs used
    // in the table.
    if (*c.pin) {
      EXPECT_EQ(all.find(c.pin), std::string::npos) << c.what;
      EXPECT_EQ(all.find("31 32 33 34"), std::string::npos) << c.what;
      EXPECT_EQ(all.find("34 33 32 31"), std::string::npos) << c.what;
    }
    if (c.sentPin) {
      // When the PIN is sent, the log shows it masked.
      EXPECT_NE(all.find("(>>AT +CPIN=**** <<"), std::string::npos) << c.what;
    }
  }
}

TEST_F(DialogueFixture, GsmEchoingThePinKeepsItOutOfTheLog) {
  modem.answers["AT +CPIN?"] = "+CPIN: SIM PIN\r\n\r\nOK";
  // The reply repeats the PIN, so the masking must also cover what the modem sends back.
  modem.answers["AT +CPIN=2468"] = "AT +CPIN=2468\r\r\nOK";  // a modem that still echoes
  modem.answers["AT +CREG ?"] = "+CREG: 0,1\r\n\r\nOK";
  EXPECT_EQ(dialogue.Connect(Gsm("2468")), atOk);  // no number: nothing dialled
  EXPECT_EQ(AllLog().find("2468"), std::string::npos);
}

TEST_F(DialogueFixture, GsmRegistration) {
  // Searching, then registered while roaming.
  int asked = 0;
  modem.answerFn = [&](const std::string& cmd, const std::string& answer) -> std::string {
    if (cmd != "AT +CREG ?") return answer;
    // The first two queries report searching and the third reports roaming, so exactly three
    // queries are made.
    return ++asked < 3 ? "+CREG: 0,2\r\n\r\nOK" : "+CREG: 0,5\r\n\r\nOK";
  };
  modem.answers["ATD+70001112233"] = "CONNECT";
  EXPECT_EQ(dialogue.Connect(Gsm()), atConnect);
  EXPECT_EQ(asked, 3);

  // Never registered: 30 s of asking, then the dialogue ends without dialling.
  modem.answerFn = [](const std::string& cmd, const std::string& answer) -> std::string {
    return cmd == "AT +CREG ?" ? "+CREG: 0,0\r\n\r\nOK" : answer;
  };
  modem.commands.clear();
  // The fake clock advances while the dialogue waits, so the 30 s limit passes without real time.
  std::int64_t start = clock.NowMs();
  EXPECT_EQ(ModemResult(dialogue.Connect(Gsm())), rcNoCarrier);
  EXPECT_GE(clock.NowMs() - start, 30000);
  // The last command is not the dial, so the dialogue gave up before dialling.
  EXPECT_NE(modem.commands.back(), "ATD+70001112233");

  // A call coming in meanwhile ends the step.
  modem.answerFn = [](const std::string& cmd, const std::string& answer) -> std::string {
    // A NO CARRIER reply to the registration query ends the dialogue with atNoCarrier.
    return cmd == "AT +CREG ?" ? "NO CARRIER" : answer;
  };
  EXPECT_EQ(dialogue.Connect(Gsm()), atNoCarrier);
}

TEST_F(DialogueFixture, HangUpWithEscapeSequence) {
  EXPECT_TRUE(dialogue.HangUp(false));
  std::string written(line.written.begin(), line.written.end());
  // One escape and one hang-up command are enough when the modem answers, and DTR stays high.
  EXPECT_EQ(written, "+++ATH Z\r\n");
  EXPECT_TRUE(line.dtr);
  EXPECT_NE(AllLog().find(">> 2B 2B 2B   (+++)"), std::string::npos);
  EXPECT_NE(AllLog().find("  (ATH Z)"), std::string::npos);

  // A modem in numeric mode answers "0" and is put back to words.
  line.written.clear();
  modem.numeric = true;
  // "0" is the numeric form of OK; HangUp(true) then sends AT V1 as its last command.
  modem.answers["ATH Z"] = "0";
  EXPECT_TRUE(dialogue.HangUp(true));
  EXPECT_EQ(modem.commands.back(), "AT V1");

  // A modem that never answers: two escapes, DTR dropped, a third escape.
  line.written.clear();
  line.events.clear();
  // An empty answer means silence, so every hang-up try times out.
  modem.answers["ATH Z"] = "";
  EXPECT_FALSE(dialogue.HangUp(false));
  written.assign(line.written.begin(), line.written.end());
  // Three escape and hang-up writes, with a DTR drop among the events.
  EXPECT_EQ(written, "+++ATH Z\r\n+++ATH Z\r\n+++ATH Z\r\n");
  EXPECT_NE(std::find(line.events.begin(), line.events.end(), "DTR0"), line.events.end());
}

}  // namespace
}  // namespace ctl

namespace ctl {
namespace {

TEST_F(DialogueFixture, CancelStopsTheDialogue) {
  // The operator cancels while the modem is still waiting for the other side.
  modem.answers["ATD+70001112233"] = "";  // no answer: the dial would wait 40 s
  int polls = 0;
  bool cancel = false;
  // A separate dialogue with no log callback, a poll callback that counts calls, and a cancel
  // check.
  AtDialogue d(
      port, clock, nullptr, [&] { ++polls; }, [&] { return cancel; });
  std::int64_t start = clock.NowMs();
  // The cancel flag is set when the dial command arrives, so the cancel happens during the wait
  // for the other side.
  modem.answerFn = [&](const std::string& cmd, const std::string& answer) {
    if (cmd.rfind("ATD", 0) == 0) cancel = true;
    return answer;
  };
  EXPECT_EQ(ModemResult(d.Connect(Gsm())), rcCancelled);
  // Ends well before the 40 s the silent dial would otherwise take.
  EXPECT_LT(clock.NowMs() - start, 20000);
  EXPECT_GT(polls, 0);  // the message queue was served while waiting
}

}  // namespace
}  // namespace ctl
