// Module files from outside: the binary reader must stay inside its bytes, write back exactly
// what it read, and the text form must carry every complete file through unchanged. The same
// input is also offered to the text parser.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "library/LibraryText.h"
#include "library/Modul.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  ctl::TModul m(nullptr);
  m.LoadBytes(bytes, "");
  for (int i = -1; i <= 4; ++i) (void)m.AreaValue(i % 2, i);
  (void)m.AlgorithmOfInternal(1, true);
  if (ctl::mod::SerializeModFile(m.Layout()) != bytes) std::abort();
  if (m.Layout().complete) {
    ctl::mod::ModFileLayout back;
    std::vector<std::string> errors;
    if (!ctl::libtext::ParseMod(ctl::libtext::PrintMod(m.Layout()), back, errors)) std::abort();
    if (ctl::mod::SerializeModFile(back) != bytes) std::abort();
  }
  ctl::mod::ModFileLayout fromText;
  std::vector<std::string> errors;
  if (ctl::libtext::ParseMod(bytes, fromText, errors)) (void)ctl::mod::SerializeModFile(fromText);
  return 0;
}
