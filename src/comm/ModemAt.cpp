/*
 * Talks to a modem over a BytePort. Command purges the input, writes one command and hands off to
 * Read. Read feeds each byte into an AtResponse until a stop rule, the deadline, cancellation or a
 * lost port ends it. Connect chains the steps in order. For GSM it turns echo off, checks the SIM
 * and waits for network registration, each step only after the previous one returned atOk. Then
 * Initialise sends the init string and the number is dialled. HangUp escapes to command mode with
 * "+++" and sends ATH Z. cancelledSeen_ is reset by Connect and set by Read, so every step checks
 * it right after each command.
 */
#include "comm/ModemAt.h"

#include <algorithm>
#include <cctype>

#include "comm/BytePort.h"
#include "comm/Ft12.h"
#include "comm/ResultCodes.h"
#include "platform/Clock.h"

namespace ctl {
namespace {

struct Word {
  const char* word;
  const char* number;
  int code;
};
// "CONNECT" and "CARRIER" share the number 1. In numeric mode the first match wins, and both give
// atConnect anyway.
constexpr Word kWords[] = {
    {"OK", "0", atOk},
    {"CONNECT", "1", atConnect},
    {"CARRIER", "1", atConnect},
    {"RING", "2", atRing},
    {"NO CARRIER", "3", atNoCarrier},
    {"ERROR", "4", atError},
    {"NO DIAL TONE", "6", atNoDialTone},
    {"BUSY", "7", atBusy},
    {"NO ANSWER", "8", atNoAnswer},
    {"RINGING", "9", atRinging},
};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool IsRing(int code) {
  return code == atRing || code == atRinging;
}

// Lines after which a command is not repeated and that end a step.
bool EndsTries(int code) {
  return code == atRing || code == atNoCarrier || code == atError;
}

// Renders bytes readably for the log, e.g. "OK\r\n" becomes "OK<0D><0A>".
std::string ControlText(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b <= 0x7E) {
      out += ch;
    } else {
      out += '<';
      out += kHex[b >> 4];
      out += kHex[b & 15];
      out += '>';
    }
  }
  return out;
}

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A SIM PIN is 4 to 8 digits; anything else would change the command it is sent in.
bool PinIsDigits(const std::string& pin) {
  return pin.size() >= 4 && pin.size() <= 8 &&
         std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Control characters would end the command early and start another one.
std::string NoControls(const std::string& s) {
  std::string out;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  return out;
}

std::string Masked(std::string text, const std::string& secret) {
  // An empty secret must return early: find("") matches at 0 every time, so the loop would never
  // end.
  if (secret.empty()) return text;
  for (size_t at; (at = text.find(secret)) != std::string::npos;)
    text.replace(at, secret.size(), "****");
  return text;
}

}  // namespace

// The match is on the whole line, so an answer line such as "+CSQ: 20,0" gives atUnlisted.
int AtLineCode(const std::string& upperLine, bool numeric) {
  for (const Word& w : kWords)
    if (upperLine == (numeric ? w.number : w.word)) return w.code;
  return atUnlisted;
}

int AtTextOutcome(const std::string& upperText) {
  // The order matters because words contain each other. "NO CARRIER" must be found before
  // "CARRIER" and "RINGING" before "RING". For example, "RINGING NO CARRIER" gives atNoCarrier.
  // Empty text gives atNoCarrier.
  static constexpr std::pair<const char*, int> kPriority[] = {
      {"CONNECT", atConnect}, {"NO CARRIER", atNoCarrier},
      {"ERROR", atError},     {"NO DIAL TONE", atNoDialTone},
      {"BUSY", atBusy},       {"NO ANSWER", atNoAnswer},
      {"RINGING", atRinging}, {"RING", atRing},
      {"CARRIER", atConnect}, {"OK", atOk}};
  for (auto [word, code] : kPriority)
    if (upperText.find(word) != std::string::npos) return code;
  return atNoCarrier;
}

int ModemResult(int outcome) {
  switch (outcome) {
    case atOk:
    case atConnect:
      return rcOk;
    case atNoCarrier:
      return rcNoCarrier;
    case atError:
      return rcModemError;
    case atNoDialTone:
      return rcNoDialTone;
    case atBusy:
      return rcBusy;
    case atNoAnswer:
      return rcNoAnswerModem;
    case atoPinRequired:
      return rcPinRequired;
    case atoPinWrong:
    case atoPinState:
      return rcPinWrong;
    case atoNoModem:
      return rcNoGsmModem;
    case atoCancelled:
      return rcCancelled;
    // atUnlisted, atRing, atRinging and atoNotRegistered all land here.
    default:
      return rcNoCarrier;
  }
}

// For example, "ATS7=90" with 60 gives 100, and "ATS7=50" with 60 stays 60. No S7 with 20 gives
// 35. The digits are read up to the first non-digit, and the s7 < 100000 guard stops the value
// from overflowing.
int ModemConnectTimeout(const std::string& initString, int timeoutModem) {
  int t = timeoutModem;
  std::string up = Upper(initString);
  size_t at = up.find("S7=");
  if (at != std::string::npos) {
    int s7 = 0;
    for (size_t i = at + 3;
         i < up.size() && std::isdigit(static_cast<unsigned char>(up[i])) && s7 < 100000; ++i)
      s7 = s7 * 10 + (up[i] - '0');
    if (t < s7) t = s7 + 10;
  } else if (t < 30) {
    t = 35;
  }
  return t;
}

// For example, "+CREG: 0,1" gives 1 and "+CREG: 0, 5" gives 5 after skipping spaces. "+CREG: 0,"
// gives -1 because no digit follows. v stays -1 until the first digit, so "0" after the comma is a
// real 0.
int CregStatus(const std::string& text) {
  size_t comma = text.find(',');
  if (comma == std::string::npos) return -1;
  size_t i = comma + 1;
  while (i < text.size() && text[i] == ' ') ++i;
  int v = -1;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && v < 1000; ++i)
    v = (v < 0 ? 0 : v * 10) + (text[i] - '0');
  return v;
}

namespace {
// kMaxLine caps the current line and kMaxLog caps the hex log. text_ has its own limit of 200.
constexpr std::size_t kMaxLine = 200;
constexpr std::size_t kMaxLog = 4096;
}  // namespace

bool AtResponse::Feed(std::uint8_t b) {
  static const char kHex[] = "0123456789ABCDEF";
  ++bytes_;
  // A modem that babbles without end must not grow the texts without end.
  const bool logRoom = log_.size() < kMaxLog;
  if (b >= 0x20 && b <= 0x7E) {
    if (logRoom) {
      log_ += kHex[b >> 4];
      log_ += kHex[b & 15];
      log_ += ' ';
    }
    // In numeric mode digits are added to number_ across all lines of the response, not per line.
    // For example, "1\r\n0\r\n" gives 10. Growth stops once number_ passes 99999999, so int cannot
    // overflow.
    if (line_.size() < kMaxLine) line_ += static_cast<char>(b);
    if (text_.size() < 200) text_ += static_cast<char>(b);
    if (numeric_ && b >= '0' && b <= '9')
      number_ = number_ > 99999999 ? number_ : number_ * 10 + (b - '0');
    if (numeric_ && b >= '0' && b <= '9') digits_ = true;
    return false;
  }
  if (logRoom) {
    log_ += '<';
    log_ += kHex[b >> 4];
    log_ += kHex[b & 15];
    log_ += '>';
  }
  // CR and LF both end a line, but only a non-empty one. A CR LF pair therefore yields a single
  // line.
  if ((b != '\r' && b != '\n') || line_.empty()) return false;
  lastLine_ = Upper(line_);
  line_.clear();
  lastCode_ = AtLineCode(lastLine_, numeric_);
  if (text_.size() < 200) text_ += ' ';
  // RING lines do not count, so KLines is not satisfied by incoming rings.
  if (!IsRing(lastCode_)) ++lines_;
  return true;
}

int AtResponse::Outcome() const {
  // Silence is no result at all, not "0" (OK).
  if (numeric_) return digits_ ? number_ : atNoCarrier;
  return AtTextOutcome(Upper(text_));
}

AtDialogue::AtDialogue(BytePort& port, Clock& clock, LogFn log, std::function<void()> pump,
                       std::function<bool()> cancelled)
    : port_(port),
      clock_(clock),
      log_(std::move(log)),
      pump_(std::move(pump)),
      cancelled_(std::move(cancelled)) {}

// Polls one byte at a time. A cancel ends the read and is remembered for the caller, and pump_
// runs on every pass.
AtResponse AtDialogue::Read(int waitMs, StopRule rule, int k, bool numeric, bool secret) {
  AtResponse r(numeric);
  port_.SetTimeouts(10, 500);
  const std::int64_t deadline = clock_.NowMs() + waitMs;
  while (clock_.NowMs() < deadline) {
    if (Cancelled()) {
      cancelledSeen_ = true;
      break;
    }
    if (pump_) pump_();
    std::uint8_t b = 0;
    std::int64_t before = clock_.NowMs();
    int n = port_.Read(std::span<std::uint8_t>(&b, 1));
    if (n < 0 && port_.Gone()) break;
    if (n <= 0) {
      // Sleeping only when the read returned at once keeps a port without a read time-out from
      // spinning the loop.
      if (clock_.NowMs() == before) clock_.SleepMs(10);  // the read did not wait
      continue;
    }
    if (!r.Feed(b)) continue;
    if (!secret) LogLine(r.LastLine());
    if (IsRing(r.LastCode())) continue;
    // FullWait never stops early and always waits out waitMs. FirstResult stops at the first
    // non-RING line whose code is not atOk, and that includes unlisted lines.
    if (rule == StopRule::KLines && r.Lines() >= k) break;
    if (rule == StopRule::FirstResult && r.LastCode() != atOk) break;
  }
  // With secret set, neither the lines nor the byte log are written.
  if (!secret && r.AnyByte()) LogLine("<< " + r.LogText());
  return r;
}

AtResponse AtDialogue::Command(const std::string& command, bool lineFeed, int waitMs, StopRule rule,
                               int k, bool numeric, bool secret) {
  // Purging the input first keeps stale bytes out of this command's response.
  port_.Purge(true, false);
  std::string bytes = command + "\r" + (lineFeed ? "\n" : "");
  port_.Write(Bytes(bytes));
  if (!secret) {
    LogLine(">> " + HexBytes(Bytes(bytes)));
    LogLine("   " + command + "<0D>" + (lineFeed ? "<0A>" : ""));
  }
  return Read(waitMs, rule, k, numeric, secret);
}

void AtDialogue::Drain() {
  port_.SetTimeouts(10, 500);
  std::uint8_t b;
  // Reads at most 4096 bytes and stops at the first read that returns nothing.
  for (int i = 0; i < 4096; ++i)
    if (port_.Read(std::span<std::uint8_t>(&b, 1)) <= 0) break;
}

int AtDialogue::GsmEchoOff() {
  // Each of the two speeds gets two tries of ATE0 with one second each. Any whole non-RING line
  // counts as an answer, ERROR included.
  const int rates[] = {9600, 19200};
  for (int r = 0; r < 2; ++r) {
    LineSettings line;
    port_.GetLine(line);
    line.baud = rates[r];
    port_.SetLine(line);
    for (int attempt = 0; attempt < 2; ++attempt) {
      AtResponse a = Command("ATE0", true, 1000, StopRule::KLines, 1, false);
      if (cancelledSeen_) return atoCancelled;
      if (a.Lines() > 0) {
        if (log_) log_("Эхо откл скор " + std::to_string(r + 5), 2);
        // The short pause and purge drop whatever else the modem sends after its first line.
        clock_.SleepMs(100);
        port_.Purge(true, false);
        return atOk;
      }
    }
  }
  return atoNoModem;
}

int AtDialogue::GsmSim(const ModemSettings& s) {
  // A command is repeated once unless the outcome is OK or the last line is RING, NO CARRIER or
  // ERROR.
  auto ask = [&](const std::string& cmd) {
    AtResponse a(false);
    for (int attempt = 0; attempt < 2 && !cancelledSeen_; ++attempt) {
      a = Command(cmd, true, 3000, StopRule::KLines, 4, false);
      if (a.Outcome() == atOk || EndsTries(a.LastCode())) break;
    }
    return a;
  };
  AtResponse csq = ask("AT V1 +CSQ");
  if (cancelledSeen_) return atoCancelled;
  // Only RING and NO CARRIER stop the check here. Any other signal-quality answer, an error
  // included, moves on to the PIN query.
  if (csq.LastCode() == atRing || csq.LastCode() == atNoCarrier) return csq.LastCode();

  AtResponse cpin = ask("AT +CPIN?");
  if (cancelledSeen_) return atoCancelled;
  std::string text = Upper(cpin.Text());
  // ERROR to +CPIN? is taken as no PIN needed, the same as READY.
  if (text.find("READY") != std::string::npos || cpin.LastCode() == atError) return atOk;
  if (text.find("SIM PIN") == std::string::npos) return atoPinState;
  if (s.pin.empty()) return atoPinRequired;
  // Rejected PINs are never sent, and the log shows only the masked command.
  if (!PinIsDigits(s.pin)) {
    LogLine("(>>AT +CPIN=**** <<) ");
    return atoPinWrong;
  }
  // secret keeps Read from logging. The summary line logs the answer with any copy of the PIN
  // masked.
  AtResponse a = Command("AT +CPIN=" + s.pin, true, 20000, StopRule::KLines, 2, false, true);
  LogLine("(>>AT +CPIN=**** <<" + Masked(ControlText(a.Text()), s.pin) + ") ");
  if (cancelledSeen_) return atoCancelled;
  return Upper(a.Text()).find("OK") != std::string::npos ? static_cast<int>(atOk)
                                                         : static_cast<int>(atoPinWrong);
}

int AtDialogue::GsmRegistration() {
  const std::int64_t start = clock_.NowMs();
  // Each poll waits its full second (FullWait), so the 30 s limit allows about 30 polls. Status 1
  // or 5 ends the wait.
  while (clock_.NowMs() - start < 30000) {
    AtResponse a = Command("AT +CREG ?", true, 1000, StopRule::FullWait, 0, false);
    if (cancelledSeen_) return atoCancelled;
    if (a.LastCode() == atRing || a.LastCode() == atNoCarrier) return a.LastCode();
    int status = CregStatus(a.Text());
    if (status == 1 || status == 5) return atOk;  // home network or roaming
  }
  return atoNotRegistered;
}

int AtDialogue::Initialise(const ModemSettings& s) {
  int lastCode = atUnlisted;
  size_t from = 0;
  // Splits the string at CR. The <= lets a last segment with no CR after it run, and the loop ends
  // when from passes the end.
  while (from <= s.initString.size()) {
    size_t cr = s.initString.find('\r', from);
    if (cr == std::string::npos) cr = s.initString.size();
    std::string cmd = NoControls(s.initString.substr(from, cr - from));
    from = cr + 1;
    while (!cmd.empty() && cmd.back() == ' ') cmd.pop_back();
    while (!cmd.empty() && cmd.front() == ' ') cmd.erase(cmd.begin());
    if (cmd.empty()) continue;
    for (int attempt = 0; attempt < 2; ++attempt) {
      clock_.SleepMs(1000);
      // Line feed follows only for GSM. Each try waits one second first and then reads up to two
      // lines.
      AtResponse a = Command(cmd, !s.isHayes, 2000, StopRule::KLines, 2, s.numericResults);
      if (cancelledSeen_) return atoCancelled;
      lastCode = a.LastCode();
      if (a.Outcome() == atOk || EndsTries(lastCode)) break;
    }
  }
  // lastCode is overwritten for each command, so only the last command's last line can turn the
  // result into RING or NO CARRIER. ERROR still gives atOk.
  return lastCode == atRing || lastCode == atNoCarrier ? lastCode : atOk;
}

int AtDialogue::Connect(const ModemSettings& s) {
  cancelledSeen_ = false;
  const int connectSec = ModemConnectTimeout(s.initString, s.timeoutModem);
  int outcome = atOk;
  // A Hayes modem gets DTR dropped for half a second between two raised states before any command.
  if (s.isHayes) {
    port_.SetDtr(true);
    port_.SetRts(true);
    clock_.SleepMs(500);
    port_.SetDtr(false);
    clock_.SleepMs(500);
    port_.SetDtr(true);
    port_.SetRts(true);
  } else {
    outcome = GsmEchoOff();
    if (outcome == atOk) outcome = GsmSim(s);
    if (outcome == atOk) outcome = GsmRegistration();
    if (outcome != atOk) return outcome;
  }
  if (Cancelled()) return atoCancelled;
  outcome = Initialise(s);
  if (outcome != atOk) return outcome;

  std::string phone = NoControls(s.phone);
  // With no number, Connect ends after initialisation with atOk and does not dial.
  if (phone.empty()) return outcome;
  if (Cancelled()) return atoCancelled;
  AtResponse a(s.numericResults);
  if (s.isHayes) {
    clock_.SleepMs(1000);
    // Hayes dials with a space before P or T and the number, CR only, in the configured result
    // form. GSM dials in words with CR LF. Both wait up to the connect time-out and stop at the
    // first non-OK line.
    a = Command("AT D" + std::string(s.pulseDial ? "P " : "T ") + phone, false, connectSec * 1000,
                StopRule::FirstResult, 0, s.numericResults);
  } else {
    a = Command("ATD" + phone, true, connectSec * 1000, StopRule::FirstResult, 0, false);
  }
  if (cancelledSeen_) return atoCancelled;
  outcome = a.Outcome();
  if (s.isHayes) clock_.SleepMs(1000);
  return outcome;
}

bool AtDialogue::EscapeAndHangUp(bool numeric) {
  // The pauses of just over a second before and after "+++" give the guard time the modem needs to
  // drop to command mode.
  clock_.SleepMs(1100);
  port_.Write(Bytes("+++"));
  LogLine(">> 2B 2B 2B   (+++)");
  clock_.SleepMs(1100);
  const std::string hang = "ATH Z\r\n";
  port_.Purge(true, false);
  port_.Write(Bytes(hang));
  LogLine(">> " + HexBytes(Bytes(hang)) + "  (ATH Z)");

  std::string answer;
  port_.SetTimeouts(10, 500);
  const std::int64_t deadline = clock_.NowMs() + 2000;
  // The answer is collected until 6 bytes or 2 s, enough for "OK" or "0" with line ends.
  while (answer.size() < 6 && clock_.NowMs() < deadline) {
    if (pump_) pump_();
    std::uint8_t b = 0;
    std::int64_t before = clock_.NowMs();
    int n = port_.Read(std::span<std::uint8_t>(&b, 1));
    if (n < 0 && port_.Gone()) break;
    if (n <= 0) {
      if (clock_.NowMs() == before) clock_.SleepMs(10);
      continue;
    }
    answer += static_cast<char>(b);
  }
  LogLine("<< " + HexBytes(Bytes(answer)) + " (" + ControlText(answer) + ")");
  if (Upper(answer).find("OK") != std::string::npos) return true;
  // "0" followed by CR or LF is the numeric form of OK, so it counts as confirmed as well.
  for (size_t i = 0; i + 1 < answer.size(); ++i)
    if (answer[i] == '0' && (answer[i + 1] == '\r' || answer[i + 1] == '\n')) {
      // The modem answers in numbers: back to words for the next dialogue.
      Command("AT V1", true, 1000, StopRule::KLines, 1, numeric);
      return true;
    }
  return false;
}

bool AtDialogue::HangUp(bool numeric) {
  bool done = false;
  // Two tries of drain then escape come first. The DTR drop is the last resort, with one more
  // escape after it.
  for (int attempt = 0; attempt < 2 && !done; ++attempt) {
    Drain();
    done = EscapeAndHangUp(numeric);
  }
  if (!done) {
    port_.SetDtr(false);
    port_.SetRts(false);
    clock_.SleepMs(1000);
    Drain();
    done = EscapeAndHangUp(numeric);
  }
  // DTR and RTS are raised again only on a confirmed hang-up. On failure they stay down.
  if (done) {
    port_.SetDtr(true);
    port_.SetRts(true);
  }
  return done;
}

}  // namespace ctl
