// What the removal needs from its window: message boxes, the small progress window and a
// report line for each action. The program implements it with Qt; tests script it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Host.h"

namespace ctl::uninstall {

enum class TBoxIcon { None, Information, Warning, Error, Question };
enum class TBoxButtons { Ok, OkCancel, YesNo, AbortRetryIgnore };

class TUninstallUi {
 public:
  virtual ~TUninstallUi() = default;

  // A modal message box; returns the button pressed (Answer::None when it cannot be
  // shown, which the engine takes as the cautious choice).
  virtual Answer MessageBox(std::string_view text, std::string_view caption, TBoxIcon icon,
                            TBoxButtons buttons, Answer defaultButton, bool onTop) = 0;
  // Shows the progress window; a silent run keeps it (and the application) hidden.
  virtual void ShowProgressWindow(bool hidden) = 0;
  // The window's and the application's title.
  virtual void SetTitle(std::string_view title) = 0;
  virtual void SetProgress(int percent) = 0;  // 0..100
  // Lets pending window messages run.
  virtual void Pump() = 0;
  virtual void CloseWindow() = 0;
  // One line about what was done or skipped.
  virtual void Report(std::string_view line) = 0;
};

}  // namespace ctl::uninstall
