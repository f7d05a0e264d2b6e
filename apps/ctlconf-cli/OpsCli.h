// What the configuration commands of ctlconf-cli share (search, read, new, show, set): the
// library and reference-file options, the configuration state built from them, and a
// console host that answers the operations' questions by options.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CliCommands.h"
#include "LinkOptions.h"
#include "model/GroupVocabulary.h"
#include "ops/ConfigurationState.h"

namespace ctl::cli {

// Exit status of a run the user cancelled (Ctrl+C), as shells report SIGINT.
constexpr int kExitCancelled = 130;

struct OpsOptions {
  std::string library;    // folder; default RE-D9 beside the program
  std::string reference;  // default R31sprav.ini beside the program
  std::string output;     // -o
  int from = -1, to = -1;
  OnError onError = OnError::None;
  int retries = 3;
  bool yes = false;          // answers Yes to "continue with the accessible parameters"
  bool keepPartial = false;  // save a partial read
};

// Takes the options above out of args; the rest goes to `rest`.
bool TakeOpsOptions(const Args& args, OpsOptions& o, Args& rest, std::string& error);

// The state with its type list read, the reference file loaded and the ".prm" reader set.
struct OpsState {
  std::unique_ptr<ConfigurationState> state;
  ReferenceFile reference;
};
bool LoadOpsState(const OpsOptions& o, OpsState& s, std::string& error);

// The console host of the operations: the exchange log and Ctrl+C of ConsoleHost; questions
// answered by --on-error and --yes, printed with the answer; a question without an answer is
// refused (Cancel), never waited on.
class OpsHost : public ConsoleHost {
 public:
  OpsHost(bool log, const OpsOptions& o) : ConsoleHost(log), o_(o) {}
  void Status(std::string_view text, StatusColor color) override;
  Answer Ask(std::string_view text, QuestionKind kind, const std::vector<Answer>& buttons) override;
  bool asked = false;  // a question went without an answer

 private:
  const OpsOptions& o_;
  std::string lastQuestion_;
  int repeats_ = 0;
};

// The network numbers a command searches (0 with the range, else the range check's code and
// message): --from/--to when given; else --nnum, or the number a link file names for a link
// other than CAN-BUS (where it is the computer's own); else the link's own rule, as the
// window applies it: 0 and 1 before a write and on RS-232 and USB links, else number 1.
int CliSearchRange(int mode, int from, int to, const LinkOptions& lo, const TCustomLink* link,
                   int& first, int& last, std::string& message);

// "\r" of the core's texts as line breaks.
std::string ConsoleText(std::string t);

}  // namespace ctl::cli
