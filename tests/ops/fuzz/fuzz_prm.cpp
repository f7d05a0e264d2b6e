// Settings values files from outside. Properties: memory stays within the input (every
// element read is eight bytes of it); the records cover the value list in order; writing
// the records and reading them back gives the same records (0xFFFF ones are not written);
// every value formats and binds to a field of any kind without harm.
#include <cstdint>
#include <string>
#include <vector>

#include "ops/PrmFile.h"
#include "ops/SettingsBinder.h"

using namespace ctl;

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool SameRecords(const std::vector<WriteEntry>& ea, const std::vector<WriteValue>& va,
                 const std::vector<WriteEntry>& eb, const std::vector<WriteValue>& vb) {
  if (ea.size() != eb.size()) return false;
  for (size_t i = 0; i < ea.size(); ++i) {
    const WriteEntry& a = ea[i];
    const WriteEntry& b = eb[i];
    if (a.parameter != b.parameter || a.elementCount != b.elementCount || a.valueType != b.valueType)
      return false;
    if (a.last - a.first != b.last - b.first) return false;
    for (int32_t k = 0; k <= a.last - a.first; ++k) {
      const WriteValue& x = va[a.first + k];
      const WriteValue& y = vb[b.first + k];
      if (x.index != y.index || x.bytes != y.bytes || x.valid != y.valid) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<WriteEntry> entries;
  std::vector<WriteValue> values;
  PrmReadReport report;
  ParsePrm(bytes, entries, values, &report);
  Check(values.size() * kPrmElementSize + entries.size() * kPrmHeaderSize <= size);
  int32_t next = 0;
  for (const WriteEntry& e : entries) {
    Check(e.first == next && e.last >= e.first);
    Check(e.last - e.first + 1 == std::max<int32_t>(e.elementCount, 1));
    next = e.last + 1;
  }
  Check(next == static_cast<int32_t>(values.size()));

  // Round trip of what is kept.
  std::vector<WriteEntry> kept;
  for (const WriteEntry& e : entries)
    if (e.parameter != kPrmSkipped) kept.push_back(e);
  const std::string written = BuildPrm(entries, values, false);
  std::vector<WriteEntry> e2;
  std::vector<WriteValue> v2;
  PrmReadReport r2;
  ParsePrm(written, e2, v2, &r2);
  Check(!r2.truncated && r2.droppedHeaders == 0);
  Check(SameRecords(kept, values, e2, v2));
  Check(BuildPrm(e2, v2, false) == written);

  // Every value into a field: each class and a kind chosen by the parameter number.
  static const int kKinds[] = {1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18,
                               19, 20, 21, 22, 23, 24, 25, 31};
  static const ControlClass kClasses[] = {ControlClass::Edit, ControlClass::IpEdit,
                                          ControlClass::SpinEdit, ControlClass::ComboBox,
                                          ControlClass::RadioGroup, ControlClass::CheckBox};
  size_t done = 0;
  for (const WriteEntry& e : entries) {
    if (++done > 64) break;
    Control root;
    root.cls = ControlClass::Panel;
    auto field = std::make_unique<Control>();
    field->cls = kClasses[e.parameter % std::size(kClasses)];
    field->tag = 10;
    field->items = {"a", "b"};
    Control& f = root.Add(std::move(field));
    auto list = std::make_unique<Control>();
    list->cls = ControlClass::ComboBox;
    list->tag = 210;
    list->items = {"x"};
    list->itemData = {e.parameter};
    root.Add(std::move(list));
    TBase_SE b;
    b.Create(&root, 0, nullptr);
    const int k = kKinds[(e.parameter >> 4) % std::size(kKinds)];
    const int aux = static_cast<int>(e.elementCount % 8) - 1;
    b.BindValue(10, e.valueType, PrmRecordText(e, values), k, aux, e.parameter);
    f.visible = (e.parameter & 0x100) == 0;
    std::array<uint8_t, 4> out{};
    std::string error, text;
    const int r = b.CheckValue(10, out, error, text);
    Check(r >= 0);
    (void)b.FilterKey(10, static_cast<char32_t>(e.valueType));
  }
  return 0;
}
