/*
 * Opens a configuration file, and the library, reference file and alarm-signal history that go
 * with it, for the task commands, then saves it. ParseTaskOptions fills TaskCommandOptions. Open
 * builds the ConfigurationState, loads the file and the group vocabulary of its type, and fills
 * the EditContext the editors work through. TaskHost answers the editors' questions from those
 * options. Save writes the .tsk, the .prm and the history in that order, and puts back all three
 * files as they were if any write fails.
 */
#include "ConfigSession.h"

#include <cstdio>

#include "library/LibraryFiles.h"
#include "model/TaskFile.h"
#include "ops/PrmFile.h"
#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace ctl::cli {

const std::string* TaskCommandOptions::Get(const std::string& name) const {
  // When a name was given twice, the first value wins. The pointer stays valid only while values
  // is not appended to.
  for (auto& [k, v] : values)
    if (k == name) return &v;
  return nullptr;
}

bool TaskCommandOptions::Has(const std::string& name) const {
  for (auto& s : switches)
    if (s == name) return true;
  return false;
}

bool ParseTaskOptions(const Args& args, const std::vector<std::string>& valueOptions,
                      const std::vector<std::string>& switchOptions, TaskCommandOptions& o,
                      std::string& error) {
  auto in = [](const std::vector<std::string>& v, const std::string& s) {
    for (auto& x : v)
      if (x == s) return true;
    return false;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    // The fixed options are matched first, so an entry such as "json" in valueOptions or
    // switchOptions is never reached.
    if (a == "--json") {
      o.json = true;
    } else if (a == "--yes") {
      o.yes = true;
    } else if (a == "--library") {
      if (!value(o.library)) return false;
    } else if (a == "--reference") {
      if (!value(o.reference)) return false;
    } else if (a == "--change") {
      if (!value(o.change)) return false;
      if (o.change != "yes" && o.change != "no") {
        error = "--change takes yes or no";
        return false;
      }
    } else if (a.rfind("--", 0) == 0 && in(valueOptions, a.substr(2))) {
      std::string v;
      if (!value(v)) return false;
      o.values.push_back({a.substr(2), v});
    } else if (a.rfind("--", 0) == 0 && in(switchOptions, a.substr(2))) {
      o.switches.push_back(a.substr(2));
    } else if (a.rfind("--", 0) == 0 && a.size() > 2) {
      error = "unknown option '" + a + "'";
      return false;
    } else {
      o.positional.push_back(a);
    }
  }
  return true;
}

Answer TaskHost::Ask(std::string_view text, QuestionKind kind, const std::vector<Answer>& buttons) {
  auto has = [&](Answer a) {
    for (Answer b : buttons)
      if (b == a) return true;
    return false;
  };
  // Only the change-values question offers both YesToAll and NoToAll. Without --change it is
  // refused and recorded.
  if (has(Answer::YesToAll) && has(Answer::NoToAll)) {
    if (options_.change == "yes") return Answer::YesToAll;
    if (options_.change == "no") return Answer::NoToAll;
    unanswered_.push_back(std::string(text));
    return Answer::None;
  }
  // Single-button boxes are recorded in shown_ and answered with their only button, so the editor
  // carries on.
  if (buttons.size() == 1) {  // a message box: shown, nothing to decide
    shown_.push_back(std::string(text));
    return buttons[0];
  }
  // --yes, or confirmYes set by the command, answers only questions that offer Yes. Anything else
  // is refused and recorded for the command to report.
  if (has(Answer::Yes) && (options_.yes || confirmYes)) return Answer::Yes;
  unanswered_.push_back(std::string(text));
  return Answer::None;
}

ConfigSession::~ConfigSession() = default;

// The steps run in order and the first failure returns with its text. A type list must be read
// before the file can be matched to a type index. The history is read last, after the
// configuration it belongs to has loaded.
bool ConfigSession::Open(const std::string& path, const TaskCommandOptions& o, std::string& error) {
  path_ = path;
  const std::string libPath = o.library.empty() ? ProgramDataDir() + "RE-D9" : o.library;
  const std::string reference = o.reference.empty() ? ProgramDataDir() + "R31sprav.ini" : o.reference;
  LibraryFiles& lib = SharedLibrary();
  std::string libMessage;
  if (!lib.OpenPath(libPath, libMessage)) {
    error = "Не удалось открыть RE-D9 " + libPath + (libMessage.empty() ? "" : ": " + libMessage);
    return false;
  }
  std::string root;
  if (lib.Kind() == 1) root = IncludeTrailingSeparator(lib.Path());
  state_ = std::make_unique<ConfigurationState>(reference, root, host_);
  state_->CreateConfigurationState();
  std::vector<std::string> choices;
  if (!state_->ReadTypeList(choices, error)) return false;
  if (!FileExists(path)) {
    error = std::string(kMsgNoFile) + path;
    return false;
  }
  std::string message;
  typeIndex_ = state_->OpenConfigurationFile(path, nullptr, &message);
  if (typeIndex_ < 0 || !state_->Configuration()) {
    error = message.empty() ? std::string(kMsgNoFile) + path : message;
    return false;
  }
  if (!state_->SettingsValuesError().empty()) {
    // Editing tasks over values that could not be read would lose them on saving.
    error = state_->SettingsValuesError();
    return false;
  }
  const ReferenceFile ref = ReferenceFile::Load(reference);
  // typeIndex_ has been checked to be non-negative, so it can index the type list read above.
  state_->Vocabulary().LoadGroupDescriptions(
      ref, state_->Types()[static_cast<size_t>(typeIndex_)].key, state_->Configuration());
  ctx_.config = state_->Configuration();
  ctx_.vocab = &state_->Vocabulary();
  ctx_.host = &host_;
  const uint16_t code = state_->Configuration()->moduleNumber;
  // newSet is false for codes 06C0 to 06C7 and for the six 11xx codes listed. Any other code sets
  // it true, for example 0x1103 or 0x06C8.
  ctx_.newSet = !((code >= 0x06C0 && code <= 0x06C7) || code == 0x1100 || code == 0x1101 ||
                  code == 0x1102 || code == 0x1104 || code == 0x1106 || code == 0x1107);
  std::string historyError;
  if (!history_.Read(path, &historyError)) {
    error = historyError;
    return false;
  }
  return true;
}

// Open must have succeeded first, because state_ is dereferenced without a check.
bool ConfigSession::Save(std::string& error) {
  Task_CL* config = state_->Configuration();
  const std::string prmPath = SettingsValuesPath(path_);
  const std::string histPath = SignalAssociations::HistoryPath(path_);
  // The files as they were, to put back should one of the writes fail.
  struct Old {
    std::string path, bytes;
    bool had = false;
  };
  std::vector<Old> olds;
  for (const std::string& p : {path_, prmPath, histPath}) {
    Old o;
    o.path = p;
    // had stays false when the file is absent or its bytes could not be read. Restore then removes
    // that path instead of rewriting it.
    o.had = FileExists(p) && ReadFileBytes(p, o.bytes, nullptr, kMaxTaskFileSize);
    olds.push_back(std::move(o));
  }
  auto restore = [&] {
    for (const Old& o : olds) {
      if (o.had)
        WriteFileAtomic(o.path, o.bytes, nullptr);
      else
        RemoveFileUtf8(o.path);
    }
  };
  // The .tsk is written first, then the .prm from the state's headers and items, then the history.
  // Each failure restores all three paths, including the ones not yet written.
  if (!WriteTaskFile(*config, path_, false, false, &error, &host_)) {
    restore();
    return false;
  }
  PrmWriteOptions options;
  options.typeCode = config->moduleNumber;
  options.withholdPassword = state_->Password().WithholdFromFile();
  std::vector<WriteEntry> entries = state_->Headers();
  std::vector<WriteValue> values = state_->Items();
  if (!WritePrmFile(prmPath, entries, values, options, &error)) {
    restore();
    return false;
  }
  if (!history_.Write(path_, &error)) {
    restore();
    return false;
  }
  return true;
}

std::string TaskConsoleText(std::string t) {
  for (char& c : t)
    if (c == '\r') c = '\n';
  return t;
}

int TaskFail(const std::string& command, const TaskCommandOptions& o, const std::string& message) {
  // With --json the JSON object goes to stdout, and the readable text goes to stderr in every
  // case.
  if (o.json) std::printf("{\"ok\":false,\"error\":%s}\n", JsonString(message).c_str());
  std::fprintf(stderr, "ctlconf-cli %s: %s\n", command.c_str(), TaskConsoleText(message).c_str());
  return kExitFailed;
}

}  // namespace ctl::cli
