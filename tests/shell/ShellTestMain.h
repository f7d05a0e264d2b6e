// Shared set-up of the window tests: a per-test program folder in a temporary place, the
// program settings file written there, and a window whose questions are answered by a
// script.
#pragma once

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "library/LibraryFiles.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "shell/MainWindow.h"

namespace ctl::shell::test {

inline QString BinDir() {
  return QStringLiteral(CTL_BIN_DIR);
}
inline QString LibDir() {
  return BinDir() + QStringLiteral("/RE-D9");
}

inline bool LibraryBuilt() {
  return QFile::exists(LibDir() + QStringLiteral("/version.txt")) &&
         QFile::exists(BinDir() + QStringLiteral("/R31sprav.ini"));
}

// The per-user folder of the test and the program settings file in it.
struct Sandbox {
  QTemporaryDir dir;
  Sandbox() {
    qputenv("CTL_APPDATA", (dir.path() + QStringLiteral("/appdata")).toUtf8());
    ReleaseSharedLibrary();
  }
  ~Sandbox() { ReleaseSharedLibrary(); }
  QString SettingsPath() const {
    return dir.path() + QStringLiteral("/appdata/Tesmar/ctlconf.ini");
  }
  void WriteSettings(const QString& text) const {
    QDir().mkpath(dir.path() + QStringLiteral("/appdata/Tesmar"));
    QVERIFY(WriteFileAtomic(SettingsPath().toStdString(), Utf8ToCp1251(text.toStdString())));
  }
  // The user folder is named in the sandbox, so that each test starts with an empty one.
  void WithLibrary(const QString& extra = {}) const {
    QDir().mkpath(dir.path() + QStringLiteral("/user"));
    WriteSettings(QStringLiteral("[Parametrs]\nWay_BD=") + LibDir() +
                  QStringLiteral("\nType_BD=1\nWay_prm=") + dir.path() +
                  QStringLiteral("/user/\n") + extra);
  }
};

// Answers questions from a list of (text fragment, answer); unknown questions get None and
// are recorded.
struct Answers {
  QList<QPair<QString, Answer>> rules;
  QStringList unexpected;
  Answer operator()(const QString& text, const std::vector<Answer>&) {
    for (auto& [fragment, answer] : rules)
      if (text.contains(fragment)) return answer;
    unexpected << text;
    return Answer::None;
  }
};

// Starts ctlsim on a pseudo-terminal published as COM `com`; false when it did not come up.
inline bool StartSimulator(QProcess& sim, int com, const QString& type = QStringLiteral("06C9"),
                           const QStringList& extra = {}) {
  sim.setProcessChannelMode(QProcess::MergedChannels);
  sim.start(BinDir() + QStringLiteral("/ctlsim"),
            QStringList{QStringLiteral("--type"), type, QStringLiteral("--nnum"),
                        QStringLiteral("1"), QStringLiteral("--pty"), QStringLiteral("--com"),
                        QString::number(com), QStringLiteral("--library"), LibDir(),
                        QStringLiteral("--sprav"), BinDir() + QStringLiteral("/R31sprav.ini")} +
                extra);
  if (!sim.waitForStarted()) return false;
  QByteArray out;
  // Start-up output only; the simulator answers on its pseudo-terminal.
  while (!out.contains("ready") && sim.waitForReadyRead(10000)) out += sim.readAll();
  return out.contains("ready");
}

inline std::unique_ptr<TAtask> MakeWindow(Answers* answers = nullptr) {
  WindowOptions options;
  options.programDir = BinDir().toStdString();
  auto w = std::make_unique<TAtask>(options);
  if (answers)
    w->Host().SetScript(
        [answers](const QString& t, const std::vector<Answer>& b) { return (*answers)(t, b); });
  return w;
}

}  // namespace ctl::shell::test
