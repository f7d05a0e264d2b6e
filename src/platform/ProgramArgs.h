// The program's command line as UTF-8, like every other text in the program. On Windows
// main() gets its arguments in the ANSI code page, where a file named in Cyrillic arrives
// mangled; the wide command line is converted instead. Elsewhere argv is taken as it is.
#pragma once

#include <string>
#include <vector>

namespace ctl {

class ProgramArgs {
 public:
  ProgramArgs(int argc, char** argv);
  ProgramArgs(const ProgramArgs&) = delete;
  ProgramArgs& operator=(const ProgramArgs&) = delete;

  int argc() const { return static_cast<int>(strings_.size()); }
  char** argv() { return pointers_.data(); }  // ends with a null pointer, as main's

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

}  // namespace ctl
