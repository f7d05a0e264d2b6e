// Configurations on disk without a window: making a new one of a type, listing its settings
// values with their captions and groups, and editing values through the settings binder's
// checks. The binder's error text comes back unchanged and nothing is written then.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Host.h"

namespace ctl {

class ConfigurationState;
class ReferenceFile;

// Loads the descriptions of the open configuration's type, filled with its values.
bool PrepareDescriptions(ConfigurationState& state, const ReferenceFile& ref, std::string& error);

// Makes a new configuration of a type from the library's template with the reference file's
// default settings, and saves it as tskPath with its ".prm".
bool NewConfigurationFiles(ConfigurationState& state, const ReferenceFile& ref, uint16_t code,
                           const std::string& tskPath, std::string& error);

struct SettingsValueRow {
  int group = 0;
  std::string groupKey;
  int number = 0;        // the parameter's number within its group
  int32_t parameter = 0;  // the controller parameter
  uint8_t valueType = 0;
  int elementCount = 0;
  std::string caption;   // as the group's form shows it (empty when it has no field)
  std::string text;      // the value as text
};
// Every settings value of the open configuration (groups 0 to 9), in list order, after
// PrepareDescriptions.
std::vector<SettingsValueRow> ListSettingsValues(const ConfigurationState& state);

struct SettingEdit {
  int group = -1;
  int number = -1;
  std::string text;
};
// Parses "GROUP.PARAM=TEXT": GROUP a group key ("system", "Can", …) or number, PARAM the
// parameter's number within the group, or a controller parameter as 0xHHHH.
bool ParseSettingEdit(const ConfigurationState& state, const std::string& arg, SettingEdit& edit,
                      std::string& error);

// Puts the texts into the groups' fields, checks them as before a write and stores them
// into the open configuration's values. False with the binder's error text (or why the
// edit has no field) and the configuration's values unchanged.
bool ApplySettingEdits(Host& host, ConfigurationState& state, const ReferenceFile& ref,
                       const std::vector<SettingEdit>& edits, std::string& error);

// Writes the open configuration's settings values to the ".prm" beside tskPath (atomically).
bool SaveSettingsValues(ConfigurationState& state, const std::string& tskPath, std::string& error);

}  // namespace ctl
