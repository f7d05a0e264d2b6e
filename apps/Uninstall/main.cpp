// Uninstall: removes an installed product according to the description beside it.
#include <cstdlib>
#include <string>
#include <vector>

#include "ConsoleUi.h"
#include "platform/Folders.h"
#include "uninstall/PosixSystem.h"
#include "uninstall/Startup.h"
#include "uninstall/Uninstaller.h"

#ifdef CTL_UNINSTALL_QT
#include <QApplication>

#include "QtUninstallUi.h"
#endif

namespace {

// True when any of the listed environment variables is set and non-empty; only the Qt build calls
// it.
[[maybe_unused]] bool HasDisplay() {
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* s = std::getenv(v);
    if (s && *s) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ctl::uninstall;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string self = ctl::ProgramDir() + ctl::ProgramFileName();
  // When the platform gives no file name, the path from the command line is used instead.
  if (ctl::ProgramFileName().empty()) self = argv[0];
  TPosixSystem sys;

#ifdef CTL_UNINSTALL_QT
  if (HasDisplay()) {
    // The QApplication is created before the window-based UI and, being declared first, outlives
    // it.
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromUtf8(kDefaultTitle.data(), kDefaultTitle.size()));
    TQtUninstallUi ui;
    return RunUninstall(sys, ui, self, args);
  }
#endif
  // Builds without Qt, and runs with no display, use the console UI.
  TConsoleUi ui;
  return RunUninstall(sys, ui, self, args);
}
