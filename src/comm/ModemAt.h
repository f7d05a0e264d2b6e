// The AT dialogue with a Hayes or GSM modem on a byte port: result words and their numeric
// forms, the response reader with its stop rules, the GSM SIM and network checks, the
// initialisation commands, dialling and hanging up. Outcomes are the modem's result codes
// (0 OK, 1 CONNECT, 3 NO CARRIER, 4 ERROR, 6 NO DIAL TONE, 7 BUSY, 8 NO ANSWER …) or the
// dialogue's own negative ones; ModemResult() turns them into exchange result codes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ctl {

class BytePort;
class Clock;

// Result codes of modem lines.
enum AtCode : int {
  atUnlisted = -1,
  atOk = 0,
  atConnect = 1,
  atRing = 2,
  atNoCarrier = 3,
  atError = 4,
  atNoDialTone = 6,
  atBusy = 7,
  atNoAnswer = 8,
  atRinging = 9,
};

// Outcomes of the dialogue beyond the modem's own codes.
enum AtOutcome : int {
  atoPinRequired = -20,   // the SIM asks for a PIN and none is stored
  atoPinWrong = -12,      // the SIM refused the PIN
  atoPinState = -70,      // the SIM reports neither READY nor SIM PIN
  atoNoModem = -25,       // no answer to ATE0 at any speed
  atoNotRegistered = -2,  // no network registration within 30 s
  atoCancelled = -4,      // the operator cancelled the dialogue
};

// The code of one whole response line (already in upper case): the word column, or the
// number column with numeric results; -1 when not listed.
int AtLineCode(const std::string& upperLine, bool numeric);

// The outcome of a word response text: the first result word found in order of priority
// (CONNECT, NO CARRIER, ERROR, NO DIAL TONE, BUSY, NO ANSWER, RINGING, RING, CARRIER, OK);
// 3 when none is there.
int AtTextOutcome(const std::string& upperText);

// The exchange result of a dialogue outcome: 0 and 1 give 0; 3 → 52, 4 → 53, 6 → 54,
// 7 → 55, 8 → 56, -20 → 57, -12 and -70 → 58, -25 → 59, -4 → 4, anything else 52.
int ModemResult(int outcome);

// The connection time-out in seconds: the modem time-out, raised to S7 + 10 when the
// initialisation string sets a longer S7, or to 35 when it sets none and the time-out is
// below 30.
int ModemConnectTimeout(const std::string& initString, int timeoutModem);

// The registration status of a "+CREG: n,stat" answer: the number after the first comma
// up to the next comma; -1 when there is none.
int CregStatus(const std::string& text);

// A modem response as it is read, one byte at a time.
class AtResponse {
 public:
  explicit AtResponse(bool numeric) : numeric_(numeric) {}

  // Takes one byte; true when it ended a non-empty line (see LastLine, LastCode).
  bool Feed(std::uint8_t byte);

  const std::string& Text() const { return text_; }  // printable text, lines joined by spaces
  const std::string& LastLine() const { return lastLine_; }  // upper case
  int LastCode() const { return lastCode_; }  // code of the last whole line, -1 before one
  int Number() const { return number_; }      // digits accumulated (numeric results)
  int Lines() const { return lines_; }        // whole lines that are not RING or RINGING
  bool AnyByte() const { return bytes_ > 0; }
  // The "<< " log text: printable bytes as two hex digits and a space, control bytes as
  // "<XX>".
  const std::string& LogText() const { return log_; }

  // The outcome: the accumulated number with numeric results, else AtTextOutcome.
  int Outcome() const;

 private:
  bool numeric_;
  std::string text_, line_, lastLine_, log_;
  int lastCode_ = -1;
  int number_ = 0;
  int lines_ = 0;
  int bytes_ = 0;
  bool digits_ = false;
};

// What the dialogue needs to know of the modem and the call.
struct ModemSettings {
  bool isHayes = true;
  std::string phone;       // empty: no dialling
  std::string initString;  // commands separated by CR
  int timeoutModem = 60;   // seconds
  bool numericResults = false;
  bool pulseDial = false;
  std::string pin;  // GSM only; never logged
};

// Runs the AT dialogue on an open port. Every line goes to the log with kind 3; the PIN
// never does.
class AtDialogue {
 public:
  using LogFn = std::function<void(const std::string& text, int kind)>;

  AtDialogue(BytePort& port, Clock& clock, LogFn log, std::function<void()> pump = {},
             std::function<bool()> cancelled = {});

  // Prepares the modem and dials; returns the outcome (see ModemResult).
  int Connect(const ModemSettings& s);
  // Ends a call: escape sequence and ATH Z, with the fall-back through DTR; true when the
  // modem confirmed.
  bool HangUp(bool numeric);

  enum class StopRule { KLines, FirstResult, FullWait };
  // Purges, writes the command with CR (and LF), logs it, reads the response.
  AtResponse Command(const std::string& command, bool lineFeed, int waitMs, StopRule rule, int k,
                     bool numeric, bool secret = false);
  // Reads a response for at most waitMs by the stop rule.
  AtResponse Read(int waitMs, StopRule rule, int k, bool numeric, bool secret = false);

 private:
  void LogLine(const std::string& text) {
    if (log_) log_(text, 3);
  }
  bool Cancelled() const { return cancelled_ && cancelled_(); }
  void Drain();
  bool EscapeAndHangUp(bool numeric);
  int GsmEchoOff();
  int GsmSim(const ModemSettings& s);
  int GsmRegistration();
  int Initialise(const ModemSettings& s);

  BytePort& port_;
  Clock& clock_;
  LogFn log_;
  std::function<void()> pump_;
  std::function<bool()> cancelled_;
  bool cancelledSeen_ = false;
};

}  // namespace ctl
