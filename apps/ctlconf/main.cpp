// ctlconf: the configurator window.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QTimer>

#include "shell/MainWindow.h"
#include "shell/Screenshots.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ctlconf"));
  QApplication::setApplicationVersion(QStringLiteral(CTL_VERSION));
  ctl::shell::InstallRussianTranslations();
  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addVersionOption();
  QCommandLineOption shots(QStringLiteral("screenshots"),
                           QStringLiteral("save a picture of every page into DIR and exit"),
                           QStringLiteral("DIR"));
  parser.addOption(shots);
  // Handles --help and --version itself, ending the program there.
  parser.process(app);
  ctl::shell::TAtask window;
  window.show();
  if (parser.isSet(shots)) {
    const QString dir = parser.value(shots);
    // The 800 ms delay lets the shown window lay out first. exit(0) ends app.exec(), so main
    // returns 0 while window is still alive.
    QTimer::singleShot(800, &window, [&window, dir] {
      ctl::shell::SavePageScreenshots(window, dir);
      QApplication::exit(0);
    });
  }
  return app.exec();
}
