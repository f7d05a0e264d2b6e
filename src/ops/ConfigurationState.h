// The controller types the configurator serves and the configuration state of the
// application: the type list built from the reference file's [Names] and the library's
// module descriptions, the one open configuration with its settings values (the lists a
// ".prm" file is read into) and the parameter descriptions, making a new configuration from
// a type's template and opening a configuration file against the type list.
//
// Plain C++: messages go through the Host (a message box in the window) and are also
// returned, so that the command-line front can print them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "library/Algoritms.h"
#include "library/LibraryFiles.h"
#include "model/GroupVocabulary.h"
#include "model/TaskQueue.h"
#include "ops/PrmFile.h"
#include "platform/Host.h"

namespace ctl {

inline constexpr const char* kMsgNoReferenceFile = "Отсутствует справочный файл ";
inline constexpr const char* kMsgNoNamesSection =
    "Нарушена структура справочного файла, отсутствует секция [Names]";
inline constexpr const char* kMsgNoModules =
    "В RE-D9 отсутствуют описания модулей, обновите RE-D9 с сайта предприятия-изготовителя";
inline constexpr const char* kMsgNewModulesMissing =
    "В RE-D9 отсутствуют описания новых модулей, обновите RE-D9 на сайте "
    "предприятия-изготовителя";
// A configuration of a type the program does not serve, whose module the library describes:
// kMsgForeignType + code + " / " + description + "\r" + kMsgServedFamily.
inline constexpr const char* kMsgForeignType = "Выбрана конфигурация для контроллера ";
inline constexpr const char* kMsgServedFamily =
    "Программа конфигурации работает с контроллерами \"Контроллер R-31/R-41\"";
// ...and one whose module the library does not describe (the text as the program has
// always shown it, misspelling included).
inline constexpr const char* kMsgUnknownType =
    "Выбрана конфигурация для контроллера, описание которого отсутстует в RE-D9.\r"
    "Обновите RE-D9 на сайте предприятия-изготовителя.";
// A file that is not there (one whose header cannot be read gets kMsgBrokenFile).
inline constexpr const char* kMsgNoFile = "Нет файла ";

// One entry of the type list.
struct ControllerType {
  int32_t code = 0;  // 16-bit type code (the module number)
  std::string key;   // the [Names] key (also the module file's name)
  std::string name;  // the name in the type's module description
};

// The controller labels of the window: serial number, software version, execution name.
struct ControllerLabels {
  std::string serial;
  std::string version;
  std::string execution;
  void Clear() { *this = ControllerLabels(); }
};

// Reads a settings values file (".prm") into the header and item lists, appending. False
// with a text when the file could not be read; the records read before a fault stay. The
// format belongs to the settings binding (ReadPrmFile, the default); the state only says
// when and into what.
using SettingsValuesReader =
    std::function<bool(const std::string& prmPath, std::vector<WriteEntry>& headers,
                       std::vector<WriteValue>& items, std::string& error)>;
// Receives the type code (the value of 0xF000) of an opened settings values file.
using TypeNameCallback = std::function<void(uint16_t code)>;

class ConfigurationState {
 public:
  // referenceFile: the reference file's full path; libraryRoot: the library folder with a
  // trailing separator (empty for a zip library: files are then found by their names).
  ConfigurationState(std::string referenceFile, std::string libraryRoot, Host& host = NullHost(),
                     LibraryFiles& library = SharedLibrary());
  ~ConfigurationState();
  ConfigurationState(const ConfigurationState&) = delete;
  ConfigurationState& operator=(const ConfigurationState&) = delete;

  // Empties everything: no configuration, empty lists and type list, no current file.
  void CreateConfigurationState();
  // Releases the configuration, the lists and the type list.
  void ReleaseConfigurationState();

  // Builds the type list; choices receives the codes as four upper-case hexadecimal
  // digits. False with the message when no type could be listed. A missing description of
  // the newest type leaves MissingTypesWarning() set (and reported) but succeeds.
  bool ReadTypeList(std::vector<std::string>& choices, std::string& message);
  // Index of the first entry with the code, or -1. With clear: the controller labels are
  // cleared and the current type code becomes the code when found, else 0.
  int FindType(int32_t code, bool clear);

  // Replaces the open configuration by the template of the type (new algorithm index,
  // empty settings values). With clear the controller labels are cleared first. The
  // configuration's Messages() tell what the library lacked.
  Task_CL& MakeNewConfiguration(int32_t code, bool clear);
  // Opens a configuration file against the type list, with its ".prm" beside it; the
  // index in the type list, or -1 (with the message, also reported; no configuration open).
  int OpenConfigurationFile(const std::string& path, const TypeNameCallback& typeName,
                            std::string* message = nullptr);

  // The reader of settings values files (ReadPrmFile unless replaced); an empty one leaves
  // a ".prm" unread.
  void SetSettingsValuesReader(SettingsValuesReader reader) { prmReader_ = std::move(reader); }
  // The text of the last failed ".prm" read (the configuration stays open).
  const std::string& SettingsValuesError() const { return prmError_; }

  // ---- the state ----
  const std::vector<ControllerType>& Types() const { return types_; }
  int32_t NewestTypeCode() const { return newestType_; }
  int32_t CurrentTypeCode() const { return currentType_; }
  void SetCurrentTypeCode(int32_t code) { currentType_ = code; }
  const std::string& MissingTypesWarning() const { return missingWarning_; }
  const std::string& CurrentFile() const { return currentFile_; }
  void SetCurrentFile(std::string path) { currentFile_ = std::move(path); }
  // The open configuration, or nullptr.
  Task_CL* Configuration() { return config_.get(); }
  const Task_CL* Configuration() const { return config_.get(); }
  TSpisAlg& Algorithms() { return *algorithms_; }
  // The settings values (the header and item lists) and the parameter descriptions.
  GroupVocabulary& Vocabulary() { return vocabulary_; }
  std::vector<WriteEntry>& Headers() { return vocabulary_.Entries(); }
  std::vector<WriteValue>& Items() { return vocabulary_.Values(); }
  ControllerLabels& Labels() { return labels_; }
  const ControllerLabels& Labels() const { return labels_; }
  // Whether the configuration's adjuster password is shown masked, and where it came from:
  // cleared by a new configuration; after an open, masked when the file holds a password
  // (which then came from the file and is written back when the file is saved).
  PasswordMask& Password() { return password_; }
  const PasswordMask& Password() const { return password_; }

  const std::string& ReferenceFilePath() const { return referenceFile_; }
  const std::string& LibraryRoot() const { return libraryRoot_; }
  // The library's folders as the configuration is made with them.
  std::string TaskFolder() const { return libraryRoot_ + "TASK/"; }
  std::string ModFolder() const { return libraryRoot_ + "MOD/"; }
  std::string AlgFolder() const { return libraryRoot_ + "ALG/"; }

 private:
  void Report(const std::string& text);
  void ClearConfiguration();
  void ReadSettingsValues(const std::string& prmPath, const TypeNameCallback& typeName);

  std::string referenceFile_;
  std::string libraryRoot_;
  Host& host_;
  LibraryFiles& library_;
  std::unique_ptr<TSpisAlg> algorithms_;
  std::unique_ptr<Task_CL> config_;
  GroupVocabulary vocabulary_;
  std::vector<ControllerType> types_;
  int32_t newestType_ = 0;
  int32_t currentType_ = 0;
  std::string missingWarning_;
  std::string currentFile_;
  ControllerLabels labels_;
  PasswordMask password_;
  SettingsValuesReader prmReader_;
  std::string prmError_;
};

// The settings values file of a configuration file: its extension replaced by ".prm".
std::string SettingsValuesPath(const std::string& configPath);

}  // namespace ctl
