// Reference files from outside: the section rule, the description parser, the replacement
// tables and the write list built from what a file gives. Properties: nothing crashes, every
// description read has a group of its section, and the write list covers each of its
// values exactly once.
#include <algorithm>
#include <cstdint>
#include <string>

#include "model/GroupVocabulary.h"
#include "platform/Text.h"

using namespace ctl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  ReferenceFile ref(IniFile::FromBytes(std::string(reinterpret_cast<const char*>(data), size)));
  auto keys = ref.NamesKeys();
  keys.push_back("FFFF");  // a type the file does not know
  for (const auto& key : keys) {
    GroupVocabulary v;
    v.LoadGroupDescriptions(ref, key, nullptr);
    for (const auto& d : v.First())
      if (d.group < 0 || d.group >= kGroupCount) __builtin_trap();
    for (const auto& d : v.Second())
      if (!IsTaskGroup(d.group)) __builtin_trap();
    int32_t code = 0;
    TryStrToInt("$" + key.substr(0, std::min<size_t>(4, key.size())), code);
    v.BuildWriteList(-1, static_cast<uint16_t>(code));
    int32_t next = 0;
    for (const auto& e : v.Entries()) {
      if (e.first != next || e.last < e.first) __builtin_trap();
      next = e.last + 1;
      (void)v.WriteEntryText(e);
    }
    if (next != static_cast<int32_t>(v.Values().size())) __builtin_trap();
    v.BuildWriteList(4, static_cast<uint16_t>(code));
    (void)ref.ZamenaOb(static_cast<uint16_t>(code));
    std::string value;
    (void)ref.ZamenaHP(static_cast<uint16_t>(code), 0x47, value);
    (void)ref.Devices(ref.TypePrefix(key));
    (void)ref.CsdUdpNotSupported(static_cast<uint16_t>(code));
  }
  return 0;
}
