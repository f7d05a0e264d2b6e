// Shared steps of the controller commands mode, lock, sync, modem and ipfilter: the link
// opened, the controller found at the link's network number, and for the commands that
// need value types a configuration of the found type made from the library's template.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "LinkOptions.h"
#include "model/GroupVocabulary.h"
#include "ops/ConfigurationState.h"

namespace ctl::cli {

// The console host that answers questions from --yes: Yes where offered; without it every
// question is refused (and says so on stderr). Never waits on input.
class AnsweringHost : public ConsoleHost {
 public:
  AnsweringHost(bool log, bool yes) : ConsoleHost(log), yes_(yes) {}
  Answer Ask(std::string_view text, QuestionKind kind, const std::vector<Answer>& buttons) override;
  void Status(std::string_view text, StatusColor color) override;
  std::vector<std::string> statuses;

 private:
  bool yes_;
};

// "\r" between lines becomes "\n".
std::string ConsoleLines(std::string t);

struct DeviceSession {
  std::string command;
  LinkOptions options;
  ExtraOptions extra;
  std::unique_ptr<AnsweringHost> host;
  TFront front;
  int n = 0;
  uint16_t type = 0;
  // With a configuration (LoadConfiguration).
  std::unique_ptr<ConfigurationState> state;
  ReferenceFile reference;
};

// Parses the options (valueOptions beyond the shared ones; --yes is a switch), opens the
// link and finds the controller. False with the exit status.
bool StartDevice(DeviceSession& s, const Args& args, std::vector<std::string> valueOptions,
                 const std::string& usage, int& status);
// The reference file (--sprav, else beside the program) and a configuration of the found
// type from the library (--library, else RE-D9 beside the program); --config FILE.tsk
// opens that configuration with its .prm instead. False with the exit status.
bool LoadConfiguration(DeviceSession& s, int& status);

int UsageError(const std::string& command, const std::string& usage, const std::string& error);

}  // namespace ctl::cli
