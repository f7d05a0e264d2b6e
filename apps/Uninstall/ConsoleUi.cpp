/*
 * Console version of the uninstaller UI. Every message box is printed as one line and answered
 * with its default button. Progress is printed only when the percentage changes.
 */
#include "ConsoleUi.h"

#include <cstdio>
#include <string>

namespace ctl::uninstall {

void PrintLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Drops carriage returns and turns each newline into " | ", so "a", CR, LF, "b" becomes "a | b".
std::string OneLine(std::string_view text) {
  std::string s;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') continue;
    s += text[i] == '\n' ? std::string(" | ") : std::string(1, text[i]);
  }
  return s;
}

Answer TConsoleUi::MessageBox(std::string_view text, std::string_view caption, TBoxIcon, TBoxButtons,
                              Answer defaultButton, bool) {
  PrintLine("[" + std::string(caption) + "] " + OneLine(text));
  return defaultButton;
}

void TConsoleUi::SetProgress(int percent) {
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  PrintLine("Progress: " + std::to_string(percent) + "%");
}

void TConsoleUi::Report(std::string_view line) { PrintLine(line); }

}  // namespace ctl::uninstall
