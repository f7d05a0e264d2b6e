// What a long operation needs from whoever runs it: the window implements this on the UI
// thread, the command-line programs on the console, tests with a script. Operations never
// touch widgets; they log, step progress, set the status, ask, pump and poll for cancel
// through this interface only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ctl {

// Kinds of exchange-log lines.
enum LogKind : int {
  kLogFrame = 0,          // ">> " / "<< " frame lines
  kLogConnection = 1,     // connection messages
  kLogFound = 2,          // found modules
  kLogSearchFailure = -2  // failures during a search
};

enum class StatusColor { Neutral, Info /* green */, Error /* red */ };

// Buttons of a question and the answer given.
enum class Answer { None, Ok, Cancel, Yes, No, Abort, Retry, Ignore, All, NoToAll, YesToAll };

enum class QuestionKind { Information, Warning, Error, Confirmation };

class Host {
 public:
  virtual ~Host() = default;

  // A line of the exchange log.
  virtual void Log(std::string_view text, int kind) {}
  // 3 while the exchange log is shown, 0 otherwise; extra lines are logged above 0 or 1.
  virtual int LogLevel() const { return 0; }
  // Progress of the running step: position of max (max 0 hides the bar).
  virtual void Progress(int position, int max) {}
  // The status line.
  virtual void Status(std::string_view text, StatusColor color) {}
  // A question with the given buttons; returns the button chosen (Answer::None when the
  // host cannot ask, which callers treat as the safe choice).
  virtual Answer Ask(std::string_view text, QuestionKind kind, const std::vector<Answer>& buttons) {
    return Answer::None;
  }
  // Lets pending window messages run while an operation waits.
  virtual void Pump() {}
  // The cancel flag that running loops poll.
  virtual bool Cancelled() const { return false; }
};

// A host that shows nothing, never asks and never cancels.
inline Host& NullHost() {
  static Host host;
  return host;
}

}  // namespace ctl
