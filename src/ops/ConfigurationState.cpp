/*
 * Implements the configuration state that the window and the command line share. ReadTypeList
 * builds types_ by peeking the module header named by each [Names] key. OpenConfigurationFile and
 * MakeNewConfiguration each replace the single Task_CL in config_, which is built over
 * algorithms_. An opened file's values come from the ".prm" beside it, read through prmReader_
 * into the vocabulary's header and item lists. Every refusal is reported through the Host and also
 * handed back as text.
 */
#include "ops/ConfigurationState.h"

#include <algorithm>
#include <filesystem>

#include "library/Modul.h"
#include "model/ValueTypes.h"
#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace ctl {

// Only the extension changes, so "D:/cfg/a.tsk" gives "D:/cfg/a.prm", and a path without an
// extension gets ".prm" appended.
std::string SettingsValuesPath(const std::string& configPath) {
  std::filesystem::path p = PathFromUtf8(configPath);
  p.replace_extension(".prm");
  return PathToUtf8(p);
}

ConfigurationState::ConfigurationState(std::string referenceFile, std::string libraryRoot,
                                       Host& host, LibraryFiles& library)
    : referenceFile_(std::move(referenceFile)),
      libraryRoot_(std::move(libraryRoot)),
      host_(host),
      library_(library),
      algorithms_(std::make_unique<TSpisAlg>()),
      prmReader_([](const std::string& path, std::vector<WriteEntry>& headers,
                    std::vector<WriteValue>& items, std::string& error) {
        // The default reader forwards to ReadPrmFile and passes the error text through.
        // SetSettingsValuesReader can replace it or leave it empty.
        return ReadPrmFile(path, headers, items, nullptr, &error);
      }) {}

ConfigurationState::~ConfigurationState() {
  ReleaseConfigurationState();
}

void ConfigurationState::Report(const std::string& text) {
  host_.Ask(text, QuestionKind::Warning, {Answer::Ok});
}

void ConfigurationState::ClearConfiguration() {
  // The configuration refers to the algorithm index: it goes first.
  config_.reset();
  // The vocabulary's First and Second lists are left alone here; CreateConfigurationState and
  // ReleaseConfigurationState clear them themselves.
  vocabulary_.ClearWriteList();
}

void ConfigurationState::CreateConfigurationState() {
  ClearConfiguration();
  vocabulary_.First().clear();
  vocabulary_.Second().clear();
  // An existing algorithm index is kept; a new one is made only when there is none, so
  // Algorithms() can always dereference it.
  if (!algorithms_) algorithms_ = std::make_unique<TSpisAlg>();
  currentFile_.clear();
  types_.clear();
}

void ConfigurationState::ReleaseConfigurationState() {
  ClearConfiguration();
  vocabulary_.First().clear();
  vocabulary_.Second().clear();
  types_.clear();
}

bool ConfigurationState::ReadTypeList(std::vector<std::string>& choices, std::string& message) {
  choices.clear();
  types_.clear();
  message.clear();
  missingWarning_.clear();
  newestType_ = 0;
  // Without the reference file the type list stays empty, and the message names the missing path.
  if (!FileExists(referenceFile_)) {
    message = kMsgNoReferenceFile + referenceFile_;
    return false;
  }
  const ReferenceFile ref = ReferenceFile::Load(referenceFile_);
  const std::vector<std::string> keys = ref.NamesKeys();
  types_.reserve(keys.size());
  const int n = static_cast<int>(keys.size());
  for (int i = 0; i < n; ++i) {
    uint16_t code = 0;
    std::string name;
    const bool read =
        library_.Valid() && TModul::PeekHeader(ModFolder() + keys[i] + ".mod", code, name);
    if (read) {
      types_.push_back({code, keys[i], name});
      choices.push_back(IntToHex(code, 4));
      newestType_ = code;
    } else if (i == n - 2) {
      // The entry before "All" is the newest type: the library is older than the program.
      missingWarning_ = kMsgNewModulesMissing;
      Report(missingWarning_);
    }
  }
  if (!types_.empty()) return true;
  // Succeeds when at least one type was read. The message tells an empty [Names] section apart
  // from a library with no readable module.
  message = keys.empty() ? kMsgNoNamesSection : kMsgNoModules;
  return false;
}

// This is a linear search, so with duplicate codes the first entry wins.
int ConfigurationState::FindType(int32_t code, bool clear) {
  int found = -1;
  for (size_t i = 0; i < types_.size(); ++i)
    if (types_[i].code == code) {
      found = static_cast<int>(i);
      break;
    }
  if (clear) {
    labels_.Clear();
    currentType_ = found >= 0 ? code : 0;
  }
  return found;
}

Task_CL& ConfigurationState::MakeNewConfiguration(int32_t code, bool clear) {
  if (clear) labels_.Clear();
  ClearConfiguration();
  password_ = PasswordMask();
  // A fresh index is made after config_ was released at 172, so the old configuration is never
  // left holding a destroyed index.
  algorithms_ = std::make_unique<TSpisAlg>();
  config_ = std::make_unique<Task_CL>(static_cast<uint16_t>(code), false, algorithms_.get(), "",
                                      TaskFolder(), ModFolder(), AlgFolder());
  return *config_;
}

int ConfigurationState::OpenConfigurationFile(const std::string& path,
                                              const TypeNameCallback& typeName,
                                              std::string* message) {
  ClearConfiguration();
  prmError_.clear();
  password_ = PasswordMask();
  // Every failure ends here. No configuration stays open, the current file is emptied, and the
  // text is both reported and copied out before -1 is returned.
  auto refuse = [&](const std::string& text) {
    ClearConfiguration();
    currentFile_.clear();
    Report(text);
    if (message) *message = text;
    return -1;
  };
  // A file that is not there would otherwise read as a configuration of type 0000, whose
  // message sends the user to update the library.
  if (!FileExists(path)) return refuse(kMsgNoFile + path);
  // The file's header supplies moduleNumber; 0 there means the header could not be read.
  config_ = std::make_unique<Task_CL>(0, false, algorithms_.get(), path, TaskFolder(), ModFolder(),
                                      AlgFolder());
  if (config_->moduleNumber == 0) return refuse(kMsgBrokenFile + std::string("\"") + path + "\"");
  const uint16_t code = config_->moduleNumber;
  const int index = FindType(code, true);
  // For a code not in the type list, a non-empty module name from the library gives the
  // foreign-type text with code and name; otherwise the unknown-type text is used.
  if (index < 0) {
    const std::string description = config_->ModuleName();
    if (!description.empty())
      return refuse(kMsgForeignType + IntToHex(code, 4) + " / " + description + "\r" +
                    kMsgServedFamily);
    return refuse(kMsgUnknownType);
  }
  // The current file is set only once the type is accepted.
  currentFile_ = path;
  const std::string prm = SettingsValuesPath(path);
  // The ".prm" is optional: if it is absent, or the reader is empty, the values stay empty and the
  // open still succeeds.
  if (prmReader_ && FileExists(prm)) ReadSettingsValues(prm, typeName);
  if (HoldsPassword(Headers(), Items())) password_ = {true, PasswordOrigin::File};
  if (message) message->clear();
  return index;
}

void ConfigurationState::ReadSettingsValues(const std::string& prmPath,
                                            const TypeNameCallback& typeName) {
  std::vector<WriteEntry>& headers = vocabulary_.Entries();
  std::vector<WriteValue>& items = vocabulary_.Values();
  // A failed read keeps the configuration open and shows prmError_. The records read before the
  // fault are still scanned below.
  if (!prmReader_(prmPath, headers, items, prmError_)) {
    if (prmError_.empty()) prmError_ = kMsgBrokenFile + std::string("\"") + prmPath + "\"";
    host_.Status(prmError_, StatusColor::Error);
  }
  // The identity records show who the values were read from.
  for (const WriteEntry& h : headers) {
    // h.first indexes items; headers pointing outside the list are skipped.
    if (h.first < 0 || h.first >= static_cast<int32_t>(items.size())) continue;
    const auto& bytes = items[static_cast<size_t>(h.first)].bytes;
    // The view is capped at the type's width (at least 1) and at the bytes stored. A 4-byte type
    // with 6 stored bytes uses 4; a width of 0 uses 1.
    const std::string_view value(
        reinterpret_cast<const char*>(bytes.data()),
        std::min<size_t>(bytes.size(), std::max(TypeWidth(h.valueType), 1)));
    if (h.parameter == 0xF001) {
      labels_.serial = Trim(FormatValue(h.valueType, value));
    } else if (h.parameter == 0xF002) {
      labels_.version = Trim(FormatValue(h.valueType, value));
    } else if (h.parameter == kParamModuleNumber && typeName) {
      // The code is read little-endian: bytes C8 06 give 0x06C8.
      typeName(static_cast<uint16_t>(bytes[0] | bytes[1] << 8));
    }
  }
}

}  // namespace ctl
