/*
 * Runs the modem in two modes. In command mode Feed gathers bytes into lines ended by CR, and
 * Command parses each line as a chain of AT commands, answering through emit. In online mode Feed
 * passes bytes through and only watches for a "+++" escape. Pending work lives in escapeAt_ and
 * connectAt_: Poll fires these timers, and NextTimerMs tells the owner when to call Poll next.
 * Every time comes from the clock given to the constructor, so that clock must not be null.
 */
#include "sim/SimModem.h"

#include <cctype>

#include "platform/Clock.h"

namespace ctl::sim {

SimModem::SimModem(ModemOptions options, Clock* clock)
    : opt_(std::move(options)), clock_(clock), echo_(opt_.echo), pinOk_(opt_.pin.empty()) {
  // Starts as if guardMs of silence had already passed since the last data. pinOk_ starts true
  // when no PIN is configured.
  lastDataMs_ = clock_->NowMs() - opt_.guardMs;
}

std::string SimModem::Result(int code, const char* word) const {
  // In numeric mode (V0) only the code and a CR are sent, so OK is "0\r". In word mode the word is
  // wrapped in CR LF on both sides.
  if (numeric_) return std::to_string(code) + "\r";
  return std::string("\r\n") + word + "\r\n";
}

bool SimModem::Registered() const {
  // Modems that are not GSM always count as registered. A GSM modem registers only once its PIN is
  // accepted and registeredAt_ has passed.
  if (opt_.kind != ModemKind::Gsm) return true;
  return pinOk_ && clock_->NowMs() >= registeredAt_;
}

int64_t SimModem::NextTimerMs() const {
  int64_t t = -1;
  if (escapeAt_ >= 0) t = escapeAt_;
  if (connectAt_ >= 0 && (t < 0 || connectAt_ < t)) t = connectAt_;
  return t;
}

std::string SimModem::Feed(std::string_view bytes, const Emit& emit, const LogFn& log) {
  int64_t now = clock_->NowMs();
  std::string pass;
  if (online_) {
    for (char c : bytes) {
      // A '+' counts when it continues a run, or when it starts one after guardMs of silence since
      // the previous Feed. Any other byte, or a fourth '+', resets the count. Example: guardMs
      // 500, last data at 1000, "+++" at 1600 gives a count of 3 and escapeAt_ 2100. Any byte
      // arriving before 2100 sets escapeAt_ back to -1.
      if (c == '+' && (plusCount_ > 0 || now - lastDataMs_ >= opt_.guardMs) && plusCount_ < 3) {
        ++plusCount_;
      } else {
        plusCount_ = 0;
      }
    }
    lastDataMs_ = now;
    escapeAt_ = plusCount_ == 3 ? now + opt_.guardMs : -1;
    // The escape bytes still reach the controllers. Only Poll leaves online mode.
    pass.assign(bytes);
    return pass;
  }
  if (echo_) emit(std::string(bytes), 0);
  for (char c : bytes) {
    if (c == '\r') {
      std::string l = line_;
      line_.clear();
      // LF is dropped and empty lines are ignored. Characters beyond 256 in one line are silently
      // discarded.
      if (!l.empty()) Command(l, emit, log);
    } else if (c == '\n') {
      continue;
    } else if (line_.size() < 256) {
      line_.push_back(c);
    }
  }
  return pass;
}

void SimModem::Poll(const Emit& emit) {
  int64_t now = clock_->NowMs();
  // The escape returns to command mode but keeps connected_, so ATO can resume the call.
  if (escapeAt_ >= 0 && now >= escapeAt_) {
    escapeAt_ = -1;
    plusCount_ = 0;
    online_ = false;
    emit(Result(0, "OK"), 0);
  }
  if (connectAt_ >= 0 && now >= connectAt_) {
    connectAt_ = -1;
    connected_ = online_ = true;
    lastDataMs_ = now;
    // In word mode the result is the info line "CONNECT 9600". In numeric mode it is code 1.
    emit(numeric_ ? Result(1, "CONNECT") : Info("CONNECT 9600"), 0);
  }
}

void SimModem::DropCall(const Emit& emit) {
  // Does nothing without a call. Otherwise it also cancels a pending escape.
  if (!connected_) return;
  connected_ = online_ = false;
  escapeAt_ = -1;
  plusCount_ = 0;
  emit(Result(3, "NO CARRIER"), 0);
}

void SimModem::Command(const std::string& raw, const Emit& emit, const LogFn& log) {
  std::string up;
  // Matching uses an uppercased copy of the same length, so indexes into up also index raw; the
  // +CPIN argument is taken from raw with its case kept. The log masks everything after "+CPIN=".
  // Text before "AT" is skipped, and a line without "AT" gets no answer at all.
  for (char c : raw) up.push_back(char(std::toupper(uint8_t(c))));
  size_t at = up.find("AT");
  if (log) {
    size_t pin = up.find("+CPIN=");
    log("modem << " + (pin == std::string::npos ? raw : raw.substr(0, pin + 6) + "****"));
  }
  if (at == std::string::npos) return;  // not a command: ignored
  std::string out;
  bool error = false;
  bool pinAccepted = false;
  size_t i = at + 2;
  auto skip = [&] {
    while (i < up.size() && up[i] == ' ') ++i;
  };
  auto number = [&](int def) {
    // Returns def when no digit follows. The value is capped at 100000 so long digit runs cannot
    // overflow.
    skip();
    int v = 0;
    bool any = false;
    while (i < up.size() && std::isdigit(uint8_t(up[i]))) {
      v = v * 10 + (up[i++] - '0');
      any = true;
      if (v > 100000) v = 100000;
    }
    return any ? v : def;
  };
  while (!error) {
    skip();
    if (i >= up.size()) break;
    char c = up[i++];
    if (c == 'E') {
      // A letter with no digit counts as 0, so a bare "V" selects numeric results and a bare "E"
      // turns echo off.
      echo_ = number(0) != 0;
    } else if (c == 'V') {
      numeric_ = number(0) == 0;
    } else if (c == 'Z') {
      // Only the result mode is reset to words; echo is left as it is.
      number(0);
      numeric_ = false;
    } else if (c == 'H') {
      // Hangs up and cancels a pending CONNECT; the final OK is still sent.
      number(0);
      connected_ = online_ = false;
      connectAt_ = -1;
    } else if (c == 'O') {
      number(0);
      // Without a call, ATO is an ERROR. With one, CONNECT comes at once, the rest of the line is
      // ignored and no OK follows.
      if (!connected_) {
        error = true;
      } else {
        online_ = true;
        lastDataMs_ = clock_->NowMs();
        emit(Result(1, "CONNECT"), 0);
        return;
      }
    } else if (c == 'D') {
      std::string numberText;
      // The rest of the line is the number, keeping only digits, '+', '*' and '#'. For example,
      // "ATDT 123-45" dials "12345".
      for (; i < up.size(); ++i)
        if (std::isdigit(uint8_t(up[i])) || up[i] == '+' || up[i] == '*' || up[i] == '#')
          numberText += up[i];
      if (numberText.empty()) {
        error = true;
        break;
      }
      if (log) log("modem dials " + numberText);
      if (!Registered()) {
        // Without registration the dial fails with NO CARRIER after connectMs.
        emit(Result(3, "NO CARRIER"), opt_.connectMs);
        return;
      }
      const std::string& r = opt_.dialResult;
      if (r == "CONNECT") {
        connectAt_ = clock_->NowMs() + opt_.connectMs;
      } else {
        // A dial result outside this list is reported with code 3. Every dial ends the line
        // without an OK.
        int code = r == "BUSY"           ? 7
                   : r == "NO ANSWER"    ? 8
                   : r == "NO DIAL TONE" ? 6
                   : r == "ERROR"        ? 4
                                         : 3;
        emit(Result(code, r.c_str()), opt_.connectMs);
      }
      return;
    } else if (c == 'S') {
      number(0);
      skip();
      if (i < up.size() && up[i] == '=') {
        ++i;
        number(0);
      } else if (i < up.size() && up[i] == '?') {
        ++i;
        // S registers are accepted and discarded, and every query reads "000".
        out += Info("000");
      }
    } else if (c == '&' || c == '\\') {
      // Skips the letter after '&' or '\' plus its number, so "&F" or "\N3" is accepted with no
      // effect.
      if (i < up.size()) ++i;
      number(0);
    } else if (c == '+') {
      size_t end = up.find_first_of("=?;", i);
      std::string name = up.substr(i, end == std::string::npos ? std::string::npos : end - i);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      i = end == std::string::npos ? up.size() : end;
      bool query = i < up.size() && up[i] == '?';
      bool set = i < up.size() && up[i] == '=';
      std::string arg;
      if (set) {
        // A set takes the whole rest of the raw line as its argument and ends parsing.
        arg = raw.substr(i + 1);
        i = up.size();
      } else if (query) {
        ++i;
      }
      // On a non-GSM modem every '+' command is an ERROR. On GSM, names not listed below are
      // accepted with OK.
      if (opt_.kind != ModemKind::Gsm) {
        error = true;
      } else if (name == "CSQ") {
        out += Info("+CSQ: 21,0");
      } else if (name == "CPIN" && query) {
        out += Info(pinOk_ ? "+CPIN: READY" : "+CPIN: SIM PIN");
      } else if (name == "CPIN" && set) {
        std::string pin;
        // Quotes and spaces are stripped from the argument. A wrong PIN, or any PIN once one was
        // accepted, gives ERROR.
        for (char ch : arg)
          if (ch != '"' && ch != ' ') pin += ch;
        if (pinOk_ || pin != opt_.pin) {
          error = true;
        } else {
          pinOk_ = true;
          pinAccepted = true;
          registeredAt_ = clock_->NowMs() + opt_.registerMs;
        }
      } else if (name == "CREG" && query) {
        out += Info(Registered() ? "+CREG: 0,1" : "+CREG: 0,2");
      }
    } else if (std::isalpha(uint8_t(c))) {
      number(0);
    } else {
      error = true;
    }
  }
  out += error ? Result(4, "ERROR") : Result(0, "OK");
  // A SIM that took its PIN reports itself ready right after the OK, as modems do.
  if (!error && pinAccepted) out += Info("+CPIN: READY");
  // Info lines and the final result go out as one chunk with no delay.
  emit(out, 0);
}

}  // namespace ctl::sim
