// End to end on a real X server (Xvfb, the xcb platform): ctlconf's window reads the
// configuration of a ctlsim published as a COM port on a pseudo-terminal, driven by input
// events, and leaves a picture of every page in build/screenshots/ for review.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTabWidget>
#include <QToolButton>

#include "ShellTestMain.h"
#include "ops/ConfigurationState.h"
#include "ops/ReadSettings.h"
#include "shell/Screenshots.h"

using namespace ctl;
using namespace ctl::shell;
using namespace ctl::shell::test;

class EndToEndTest : public QObject {
  Q_OBJECT
 private slots:
  void readFromSimulatorOnComPort() {
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
      QSKIP("needs an X server (run under xvfb-run)");
    Sandbox box;
    if (!LibraryBuilt()) QSKIP("the sample library is not built");
    box.WithLibrary();
    QProcess sim;
    // The controller holds the sample configuration's task queue.
    QVERIFY(StartSimulator(
        sim, 7, QStringLiteral("06C9"),
        {QStringLiteral("--config"), BinDir() + QStringLiteral("/samples/06C9-user.tsk"),
         QStringLiteral("--sync-ms"), QStringLiteral("500")}));

    Answers answers;
    answers.rules = {{QStringLiteral("Закрыть программу?"), Answer::Yes},
                     {kSaveQuestionText, Answer::No},
                     {QString::fromUtf8(kReadSettingsMode), Answer::Ignore}};
    auto w = MakeWindow(&answers);
    w->resize(1280, 800);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QTRY_VERIFY(w->State() && !w->Busy());

    // The link: USB on COM7, chosen and typed as a user would.
    auto* usb = w->findChild<QAbstractButton*>(QStringLiteral("RadioLinkUsb"));
    QTest::mouseClick(usb, Qt::LeftButton, {}, QPoint(6, usb->height() / 2));
    QVERIFY(usb->isChecked());
    auto* port = w->findChild<QLineEdit*>(QStringLiteral("EditPort"));
    QTest::mouseDClick(port, Qt::LeftButton);
    port->selectAll();
    QTest::keyClick(port, Qt::Key_Backspace);
    QTest::keyClicks(port, QStringLiteral("com7"));
    QCOMPARE(port->text(), QStringLiteral("COM7"));
    w->findChild<QAbstractButton*>(QStringLiteral("CheckBoxReport"))->setChecked(true);

    QSignalSpy done(w.get(), &TAtask::operationFinished);
    auto* read = w->findChild<QToolButton*>(QStringLiteral("ToolButtonRead"));
    QVERIFY(read && read->isEnabled());
    QTest::mouseClick(read, Qt::LeftButton);
    QVERIFY(done.wait(30000));
    auto* status = w->findChild<QLabel*>(QStringLiteral("LabelStatus"));
    // The simulator holds every parameter of its configuration: the read is complete.
    QVERIFY2(status->text().startsWith(QString::fromUtf8(kMsgReadDone)),
             qPrintable(status->text() + answers.unexpected.join("|")));
    QVERIFY(w->State()->Configuration()->UserTaskCount() > 0);
    QCOMPARE(w->CurrentTypeCode(), 0x06C9);
    QVERIFY(w->Pages()->isTabVisible(1));

    // The time synchronisation check, from its page, as a user would start it.
    // The configuration read synchronises over NTP: its page is offered.
    QVERIFY(w->findChild<QAbstractButton*>(QStringLiteral("ButtonSyncTasks"))->isChecked());
    QVERIFY(w->Pages()->isTabVisible(4));
    w->Pages()->setCurrentIndex(4);
    auto* check = w->findChild<QAbstractButton*>(QStringLiteral("ButtonSyncCheck"));
    QVERIFY(check && check->isEnabled());
    QTest::mouseClick(check, Qt::LeftButton);
    QVERIFY(done.wait(30000));
    auto* time = w->findChild<QLabel*>(QStringLiteral("LabelSyncTime"));
    QCOMPARE(time->property("syncState").toInt(), int(kSyncDone));
    QVERIFY(!w->findChild<QLabel*>(QStringLiteral("LabelSyncStatus"))->text().isEmpty());

    // Every page, for review.
    for (int i = 0; i < w->Pages()->count(); ++i) w->Pages()->setTabVisible(i, true);
    const int saved = SavePageScreenshots(*w, QStringLiteral(CTL_SCREENSHOT_DIR));
    QCOMPARE(saved, 6);

    QVERIFY(w->close());
    sim.terminate();
    sim.waitForFinished(5000);
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ctl::shell::InstallRussianTranslations();
  EndToEndTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "EndToEndTest.moc"
