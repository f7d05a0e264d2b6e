// The uninstaller's front without a window: messages go to the console and every question
// takes its default button, which is the cautious one for the questions that start a
// removal.
#pragma once

#include "uninstall/UninstallUi.h"

namespace ctl::uninstall {

class TConsoleUi : public TUninstallUi {
 public:
  Answer MessageBox(std::string_view text, std::string_view caption, TBoxIcon icon, TBoxButtons buttons,
                    Answer defaultButton, bool onTop) override;
  void ShowProgressWindow(bool hidden) override {}
  void SetTitle(std::string_view title) override {}
  void SetProgress(int percent) override;
  void Pump() override {}
  void CloseWindow() override {}
  void Report(std::string_view line) override;

 private:
  int lastPercent_ = -1;
};

// Prints one line to standard output at once (the second stage runs on after the first).
void PrintLine(std::string_view line);
// A message box's text on one line, for the console.
std::string OneLine(std::string_view text);

}  // namespace ctl::uninstall
