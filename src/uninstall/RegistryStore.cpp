/*
 * Emulates registry keys and values on top of INI files. Each operation loads the whole file for
 * the key's root and view into sections, edits them in memory and writes the whole file back. Key
 * paths and value names compare case-insensitively through UpperUtf8, after Norm strips outer
 * backslashes. A key's subkeys are the sections whose names continue its path after a backslash;
 * KeyExists, DeleteKey and MoveKey rely on this. Writers refuse to save when Load reports the file
 * unreadable.
 */
#include "uninstall/RegistryStore.h"

#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Text.h"

namespace ctl::uninstall {
namespace {

std::string Norm(std::string_view path) {
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return std::string(path);
}

bool SamePath(std::string_view a, std::string_view b) { return UpperUtf8(a) == UpperUtf8(b); }

// `path` is `key` itself or lies below it.
bool Under(std::string_view path, std::string_view key) {
  if (SamePath(path, key)) return true;
  // The character just past the key's length must be a backslash, so Software\AppX is not under
  // Software\App, while Software\App\Sub is.
  return path.size() > key.size() && path[key.size()] == '\\' &&
         SamePath(path.substr(0, key.size()), key);
}

// The default value has an empty name and is stored as "@". Load maps "@" back to empty, which is
// why WriteString refuses "@" as a name.
std::string StoredName(const std::string& name) { return name.empty() ? "@" : name; }

// The store is an INI file: a line break would split the entry, and NUL ends a name or value.
bool Storable(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

const char* RootName(TRegRoot root) {
  switch (root) {
    case TRegRoot::ClassesRoot: return "HKEY_CLASSES_ROOT";
    case TRegRoot::CurrentUser: return "HKEY_CURRENT_USER";
    case TRegRoot::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case TRegRoot::Users: return "HKEY_USERS";
  }
  // Reached only for a value outside the listed roots; such a key uses the current user's file.
  return "HKEY_CURRENT_USER";
}

}  // namespace

TRegistryStore::TRegistryStore(std::string folder) : folder_(IncludeTrailingSeparator(folder)) {}

std::string TRegistryStore::FileOf(TRegRoot root, TRegView view) const {
  // For example, LocalMachine with View64 gives the folder plus "HKEY_LOCAL_MACHINE.64.ini". Any
  // other view uses the .32 file.
  return folder_ + RootName(root) + (view == TRegView::View64 ? ".64.ini" : ".32.ini");
}

TRegistryStore::THive TRegistryStore::Load(const TRegKey& key) const {
  THive hive;
  IniFile ini(FileOf(key.root, key.view));
  if (!ini.LoadError().empty()) return hive;
  // ok marks the file as read. The writing methods check it before saving.
  hive.ok = true;
  for (const std::string& s : ini.ReadSections()) {
    TSection sec{Norm(s), {}};
    for (auto& [n, v] : ini.ReadSectionValues(s)) sec.values.emplace_back(n == "@" ? std::string() : n, v);
    hive.sections.push_back(std::move(sec));
  }
  return hive;
}

bool TRegistryStore::Save(const TRegKey& key, const THive& hive) {
  std::string text;
  for (const TSection& s : hive.sections) {
    // Sections and value lines end in CR LF. The text is converted with Utf8ToCp1251 before it is
    // written.
    text += "[" + s.name + "]\r\n";
    // Values are always quoted so that blanks and quotes at their ends survive.
    for (const auto& [n, v] : s.values) text += StoredName(n) + "=\"" + v + "\"\r\n";
  }
  // The folder is created on the first save.
  if (!ForceDirectories(folder_)) return false;
  return WriteFileAtomic(FileOf(key.root, key.view), Utf8ToCp1251(text));
}

bool TRegistryStore::KeyExists(const TRegKey& key) const {
  THive h = Load(key);
  std::string path = Norm(key.path);
  for (const TSection& s : h.sections)
    if (Under(s.name, path)) return true;
  return false;
}

bool TRegistryStore::ReadString(const TRegKey& key, const std::string& name, std::string& value) const {
  THive h = Load(key);
  std::string path = Norm(key.path);
  for (const TSection& s : h.sections) {
    // Only the first section with this name is searched. A missing value there ends the search
    // with false.
    if (!SamePath(s.name, path)) continue;
    for (const auto& [n, v] : s.values)
      if (SamePath(n, name)) {
        value = v;
        return true;
      }
    return false;
  }
  return false;
}

bool TRegistryStore::ValueExists(const TRegKey& key, const std::string& name) const {
  std::string v;
  return ReadString(key, name, v);
}

bool TRegistryStore::CreateKey(const TRegKey& key) {
  std::string path = Norm(key.path);
  // ']' would end the section header early and a line break would split it, so such paths are
  // refused.
  if (path.empty() || !Storable(path) || path.find(']') != std::string::npos) return false;
  THive h = Load(key);
  if (!h.ok) return false;
  for (const TSection& s : h.sections)
    if (SamePath(s.name, path)) return true;
  h.sections.push_back(TSection{path, {}});
  return Save(key, h);
}

bool TRegistryStore::WriteString(const TRegKey& key, const std::string& name, const std::string& value) {
  // An '=' in a name would split the stored line into a different name and value.
  if (!Storable(name) || !Storable(value) || name.find('=') != std::string::npos || name == "@") return false;
  THive h = Load(key);
  if (!h.ok) return false;
  std::string path = Norm(key.path);
  TSection* sec = nullptr;
  bool below = false;
  for (TSection& s : h.sections) {
    if (SamePath(s.name, path)) sec = &s;
    else if (Under(s.name, path)) below = true;
  }
  // A key that exists only through its subkeys gets its own section here.
  if (!sec) {
    if (!below) return false;  // the key does not exist
    h.sections.push_back(TSection{path, {}});
    sec = &h.sections.back();
  }
  for (auto& [n, v] : sec->values)
    if (SamePath(n, name)) {
      // A value of the same name, ignoring case, is replaced in place and keeps its stored
      // spelling.
      v = value;
      return Save(key, h);
    }
  sec->values.emplace_back(name, value);
  return Save(key, h);
}

bool TRegistryStore::DeleteValue(const TRegKey& key, const std::string& name) {
  THive h = Load(key);
  if (!h.ok) return false;
  std::string path = Norm(key.path);
  for (TSection& s : h.sections) {
    if (!SamePath(s.name, path)) continue;
    for (size_t i = 0; i < s.values.size(); ++i)
      if (SamePath(s.values[i].first, name)) {
        s.values.erase(s.values.begin() + static_cast<std::ptrdiff_t>(i));
        return Save(key, h);
      }
    return false;
  }
  return false;
}

bool TRegistryStore::DeleteKey(const TRegKey& key) {
  std::string path = Norm(key.path);
  if (path.empty()) return false;
  THive h = Load(key);
  if (!h.ok) return false;
  size_t before = h.sections.size();
  // Removes the key's section and every section below it. Nothing is saved when none existed.
  std::erase_if(h.sections, [&](const TSection& s) { return Under(s.name, path); });
  if (h.sections.size() == before) return false;
  return Save(key, h);
}

bool TRegistryStore::MoveKey(const TRegKey& from, const std::string& toPath) {
  std::string src = Norm(from.path), dst = Norm(toPath);
  // Moving a key into its own subtree or onto one of its ancestors is refused, since the renamed
  // sections would overlap the source.
  if (src.empty() || dst.empty() || Under(dst, src) || Under(src, dst)) return false;
  THive h = Load(from);
  if (!h.ok) return false;
  bool any = false;
  // Any existing destination subtree is dropped first, so the moved key replaces it rather than
  // merging with it.
  std::erase_if(h.sections, [&](const TSection& s) { return Under(s.name, dst); });
  for (TSection& s : h.sections)
    if (Under(s.name, src)) {
      // The source prefix is swapped for dst and the rest is kept: moving A\B to C turns A\B\D
      // into C\D.
      s.name = dst + s.name.substr(src.size());
      any = true;
    }
  // When the source had no sections, nothing is saved, and the dropped destination stays on disk.
  return any && Save(from, h);
}

}  // namespace ctl::uninstall
