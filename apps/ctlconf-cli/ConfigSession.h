// A configuration file opened for editing by the task commands (alarms, auth): the library
// and reference file, the configuration with its settings values and the group vocabulary
// of its type, the alarm-signal history beside it; saving writes the three files together
// or leaves them all as they were.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CliCommands.h"
#include "ops/AlarmSignals.h"
#include "ops/ConfigurationState.h"
#include "platform/Host.h"

namespace ctl::cli {

// Options the task commands share (the library and reference file default to the
// program's data folder).
struct TaskCommandOptions {
  std::string library;    // folder or zip; default RE-D9 beside the program
  std::string reference;  // default R31sprav.ini beside the program
  bool json = false;
  bool yes = false;    // answers Yes to the confirmations
  std::string change;  // "yes" / "no": answer to the change-values question
  std::vector<std::pair<std::string, std::string>> values;  // other --name value options
  std::vector<std::string> switches;                        // other --name options
  std::vector<std::string> positional;
  const std::string* Get(const std::string& name) const;
  bool Has(const std::string& name) const;
};

// Parses args; valueOptions take a value, switchOptions none. False with an error text.
bool ParseTaskOptions(const Args& args, const std::vector<std::string>& valueOptions,
                      const std::vector<std::string>& switchOptions, TaskCommandOptions& o,
                      std::string& error);

// Answers the questions of the editors from the options: the change-values question by
// --change, the confirmations by --yes (or the answer given to Confirm()); any other question
// is refused and remembered, so the command can say which one was left unanswered.
class TaskHost : public Host {
 public:
  explicit TaskHost(const TaskCommandOptions& o) : options_(o) {}
  Answer Ask(std::string_view text, QuestionKind kind, const std::vector<Answer>& buttons) override;
  const std::vector<std::string>& Unanswered() const { return unanswered_; }
  const std::vector<std::string>& Shown() const { return shown_; }
  bool confirmYes = false;  // confirmations the command's own options already answer

 private:
  const TaskCommandOptions& options_;
  std::vector<std::string> unanswered_;
  std::vector<std::string> shown_;
};

class ConfigSession {
 public:
  explicit ConfigSession(Host& host) : host_(host) {}
  ~ConfigSession();
  // Opens the configuration file; false with the loader's message.
  bool Open(const std::string& path, const TaskCommandOptions& o, std::string& error);
  // Writes .tsk, .prm and the history file; on any failure the files are put back.
  bool Save(std::string& error);

  EditContext& Context() { return ctx_; }
  ConfigurationState& State() { return *state_; }
  SignalAssociations& History() { return history_; }
  int TypeIndex() const { return typeIndex_; }
  const std::string& Path() const { return path_; }

 private:
  Host& host_;
  std::unique_ptr<ConfigurationState> state_;
  EditContext ctx_;
  SignalAssociations history_;
  int typeIndex_ = -1;
  std::string path_;
};

// "\r" line breaks of the core's messages as console lines.
std::string TaskConsoleText(std::string text);
// Prints a failure (stderr, and a JSON object on stdout with --json); returns kExitFailed.
int TaskFail(const std::string& command, const TaskCommandOptions& o, const std::string& message);

}  // namespace ctl::cli
