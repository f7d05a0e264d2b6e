// Algorithm files from outside: the binary reader must stay inside its bytes, write back
// exactly what it read, and the text form must carry every complete file through unchanged.
// The same input is also offered to the text parser.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "library/Algoritms.h"
#include "library/LibraryText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (bool full : {true, false}) {
    ctl::TAlgoritms a;
    a.ReadBytes(bytes, "ALG/0001.alg", full);
    for (int i = -1; i <= a.ParamCount(); ++i) (void)a.ParamTypeWord(i);
    if (ctl::alg::SerializeAlgFile(a.Layout()) != bytes) std::abort();
  }
  const ctl::alg::AlgFileLayout layout = ctl::alg::ParseAlgFile(bytes, true);
  if (layout.complete) {
    ctl::alg::AlgFileLayout back;
    std::vector<std::string> errors;
    if (!ctl::libtext::ParseAlg(ctl::libtext::PrintAlg(layout), back, errors)) std::abort();
    if (ctl::alg::SerializeAlgFile(back) != bytes) std::abort();
  }
  ctl::alg::AlgFileLayout fromText;
  std::vector<std::string> errors;
  if (ctl::libtext::ParseAlg(bytes, fromText, errors)) (void)ctl::alg::SerializeAlgFile(fromText);
  return 0;
}
