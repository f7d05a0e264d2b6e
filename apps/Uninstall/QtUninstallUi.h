// The uninstaller's window: the small progress window and the message boxes (Qt Widgets).
// Every message and report line is also printed, so a run can be followed on the console.
#pragma once

#include <memory>

#include "uninstall/UninstallUi.h"

class QDialog;
class QProgressBar;

namespace ctl::uninstall {

class TQtUninstallUi : public TUninstallUi {
 public:
  TQtUninstallUi();
  ~TQtUninstallUi() override;

  Answer MessageBox(std::string_view text, std::string_view caption, TBoxIcon icon, TBoxButtons buttons,
                    Answer defaultButton, bool onTop) override;
  void ShowProgressWindow(bool hidden) override;
  void SetTitle(std::string_view title) override;
  void SetProgress(int percent) override;
  void Pump() override;
  void CloseWindow() override;
  void Report(std::string_view line) override;

  QDialog* Window() const { return window_.get(); }
  QProgressBar* Bar() const { return bar_; }

 private:
  std::unique_ptr<QDialog> window_;
  QProgressBar* bar_ = nullptr;
  bool hidden_ = true;
};

}  // namespace ctl::uninstall
