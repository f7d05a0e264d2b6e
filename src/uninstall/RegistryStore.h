// A per-user file store standing in for the system registry where there is none: one INI
// file per root and view ("HKEY_CURRENT_USER.64.ini"), a section per key path, a line per
// value ("@" is the default value). A key exists when its section or a section below it
// does. Stored atomically; a file that exists but cannot be read is never written over.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "uninstall/System.h"

namespace ctl::uninstall {

class TRegistryStore {
 public:
  explicit TRegistryStore(std::string folder);

  const std::string& Folder() const { return folder_; }
  std::string FileOf(TRegRoot root, TRegView view) const;

  bool KeyExists(const TRegKey& key) const;
  bool ValueExists(const TRegKey& key, const std::string& name) const;
  bool ReadString(const TRegKey& key, const std::string& name, std::string& value) const;
  // The key must exist.
  bool WriteString(const TRegKey& key, const std::string& name, const std::string& value);
  bool CreateKey(const TRegKey& key);
  bool DeleteValue(const TRegKey& key, const std::string& name);
  bool DeleteKey(const TRegKey& key);  // with its subkeys
  bool MoveKey(const TRegKey& from, const std::string& toPath);

 private:
  struct TSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;
  };
  struct THive {
    bool ok = false;
    std::vector<TSection> sections;
  };
  THive Load(const TRegKey& key) const;
  bool Save(const TRegKey& key, const THive& hive);

  std::string folder_;
};

}  // namespace ctl::uninstall
