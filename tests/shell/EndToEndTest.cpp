// End to end on a real X server (Xvfb, the xcb platform): ctlconf's window reads the
// configuration of a ctlsim published as a COM port on a pseudo-terminal, driven by input
// events, and leaves a picture of every page in build/screenshots/ for review.
#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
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
#include "editors/AlarmTaskEditor.h"
#include "editors/GprsAuthEditor.h"
#include "editors/PasswordDialog.h"
#include "ops/GprsForms.h"
#include <QDir>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QScreen>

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
    // The service panel as it opens from the caption of the user folder.
    w->Pages()->setCurrentIndex(0);
    auto* caption = w->findChild<QAbstractButton*>(QStringLiteral("LabelUserFolder"));
    QTest::mouseClick(caption, Qt::LeftButton);
    QVERIFY(w->findChild<QWidget*>(QStringLiteral("PanelService"))->isVisible());
    QApplication::processEvents();
    QVERIFY(w->grab().save(QStringLiteral(CTL_SCREENSHOT_DIR) + QStringLiteral("/page0-service.png")));

    QVERIFY(w->close());
    sim.terminate();
    sim.waitForFinished(5000);
  }

  // The GPRS editors as a user sees them: the authorization editor with two recipients, the
  // GPRS and CSD forms of the channels page, and the password request window.
  void gprsEditorsScreenshots() {
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
      QSKIP("needs an X server (run under xvfb-run)");
    Sandbox box;
    if (!LibraryBuilt()) QSKIP("the sample library is not built");
    box.WithLibrary();
    Answers answers;
    answers.rules = {{QStringLiteral("Закрыть программу?"), Answer::Yes},
                     {kSaveQuestionText, Answer::No}};
    auto w = MakeWindow(&answers);
    w->resize(1280, 800);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QTRY_VERIFY(w->State() && !w->Busy());
    const QString dir = QStringLiteral(CTL_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    auto grab = [&](QWidget* widget, const char* name) {
      QApplication::processEvents();
      QVERIFY(widget->grab().save(dir + QLatin1Char('/') + QLatin1String(name)));
    };

    // The authorization editor with two recipients, the first one chosen.
    auto* toggle = w->findChild<QPushButton*>(QStringLiteral("ButtonAuthTasks"));
    QVERIFY(toggle && toggle->isEnabled());
    QTest::mouseClick(toggle, Qt::LeftButton);
    editors::TAAutoriz* auth = w->AuthEditor();
    QVERIFY(auth);
    for (const char* ip : {"192.168.10.5", "10.20.30.40"}) {
      auto* e = auth->findChild<QLineEdit*>(QStringLiteral("IpEditAuth"));
      QTest::mouseDClick(e, Qt::LeftButton);
      e->selectAll();
      QTest::keyClick(e, Qt::Key_Backspace);
      QTest::keyClicks(e, QString::fromLatin1(ip));
      QTest::mouseClick(auth->findChild<QPushButton*>(QStringLiteral("ButtonAuthSave")),
                        Qt::LeftButton);
    }
    QCOMPARE(auth->Tree()->topLevelItemCount(), 2);
    auth->Tree()->setCurrentItem(auth->Tree()->topLevelItem(0));
    QVERIFY(auth->isVisible());
    grab(w.get(), "editor-auth.png");

    // The GPRS form with TCP chosen, then the CSD form.
    w->Pages()->setCurrentIndex(1);
    auto* tcp = w->findChild<QRadioButton*>(QStringLiteral("RadioGroupProtocol1"));
    QVERIFY(tcp);
    QTest::mouseClick(tcp, Qt::LeftButton, {}, QPoint(6, tcp->height() / 2));
    QVERIFY(w->findChild<QLineEdit*>(QStringLiteral("EditTcpTimeout"))->isVisible());
    grab(w.get(), "form-gprs.png");
    auto* csd = w->findChild<QRadioButton*>(QStringLiteral("RadioModeCsd"));
    QVERIFY(csd && csd->isEnabled());
    QTest::mouseClick(csd, Qt::LeftButton, {}, QPoint(6, csd->height() / 2));
    QVERIFY(w->findChild<QWidget*>(QStringLiteral("LabelCsdHeading")));
    QTRY_VERIFY(w->findChild<QWidget*>(QStringLiteral("LabelCsdHeading"))->isVisible());
    grab(w.get(), "form-csd.png");

    // The password request window, with the message of a wrong password.
    editors::TAparol* dialog = w->PasswordDialog();
    dialog->check = [&](const std::string& text, std::string& message) {
      PasswordMask mask{true, PasswordOrigin::Controller};
      return PasswordFormSubmit(text, w->State()->Headers(), w->State()->Items(), mask, message);
    };
    bool shot = false;
    QTimer::singleShot(0, this, [&] {
      QTest::qWaitForWindowExposed(dialog);
      QTest::keyClicks(dialog->Field(), QStringLiteral("1234"));
      QTest::mouseClick(dialog->SetButton(), Qt::LeftButton);
      QApplication::processEvents();
      shot = dialog->grab().save(dir + QStringLiteral("/dialog-password.png"));
      dialog->reject();
    });
    dialog->exec();
    QVERIFY(shot);

    QVERIFY(w->close());
  }

  // The alarm task editor, the SMS task editor and the alarm signals dialog on a new
  // configuration with signals taken from a sample Orvel file, each saved as a picture.
  void alarmEditorsAndSignalsDialogPictures() {
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
      QSKIP("needs an X server (run under xvfb-run)");
    Sandbox box;
    if (!LibraryBuilt()) QSKIP("the sample library is not built");
    box.WithLibrary();
    Answers answers;
    answers.rules = {{QStringLiteral("Закрыть программу?"), Answer::Yes},
                     {kSaveQuestionText, Answer::No},
                     {QStringLiteral("назначить равным"), Answer::Yes}};
    auto w = MakeWindow(&answers);
    w->resize(1280, 800);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QTRY_VERIFY(w->State() && !w->Busy());
    w->findChild<QCheckBox*>(QStringLiteral("CheckBoxDecHexSetN"))->setChecked(true);
    int index = -1;
    for (size_t i = 0; i < w->State()->Types().size(); ++i)
      if (w->State()->Types()[i].code == 0x06C9) index = static_cast<int>(i);
    QVERIFY(index >= 0);
    w->NewConfiguration(index);
    // CSD mode: the alarm page needs no authorization.
    w->findChild<QAbstractButton*>(QStringLiteral("RadioModeCsd"))->click();
    auto* holder = w->AlarmEditorsHolder();
    QVERIFY(holder && holder->Editor(12) && holder->Editor(14));
    const QString dir = QStringLiteral(CTL_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    auto* dialog = w->findChild<QDialog*>(QStringLiteral("TAAvar_Sign"));
    QVERIFY(dialog);
    bool pictured = false;
    holder->Editor(12)->runDialog = [&](editors::AlarmSignalsDialog&) {
      dialog->show();
      QVERIFY(QTest::qWaitForWindowExposed(dialog));
      auto* path = dialog->findChild<QLineEdit*>(QStringLiteral("EditSignalsPath"));
      path->setText(BinDir() + QStringLiteral("/samples/orvel-pd8-combined.tsk"));
      QTest::keyClick(path, Qt::Key_Return);
      auto* net = dialog->findChild<QLineEdit*>(QStringLiteral("EditSignalsNet"));
      QTest::keyClicks(net, QStringLiteral("0A"));
      auto* tree = dialog->findChild<QTreeWidget*>(QStringLiteral("TreeSignals"));
      QVERIFY(tree && tree->topLevelItemCount() == 2);
      tree->topLevelItem(0)->setCheckState(0, Qt::Checked);
      QTest::mouseClick(dialog->findChild<QAbstractButton*>(QStringLiteral("ButtonSignalsApply")),
                        Qt::LeftButton);
      tree->topLevelItem(1)->setExpanded(true);
      tree->topLevelItem(1)->child(0)->setCheckState(0, Qt::Checked);
      QApplication::processEvents();
      pictured = dialog->grab().save(dir + QStringLiteral("/dialog-alarm-signals.png"));
      dialog->hide();
    };
    holder->Editor(12)->AddFromFile();
    QVERIFY(pictured);
    // Another slot of the collection task in the fields; an SMS task in the lower panel.
    auto* alarmTree = holder->Editor(12)->Tree();
    QVERIFY(alarmTree->topLevelItemCount() > 0);
    alarmTree->setCurrentItem(alarmTree->topLevelItem(0)->child(1));
    auto* sms = holder->Editor(14);
    auto type = [&](const char* id, const QString& text) {
      auto* e = sms->findChild<QLineEdit*>(QString::fromLatin1(id));
      e->setText(text);
      Q_EMIT e->textEdited(text);
    };
    type("EditTaskNet", QStringLiteral("0A"));
    type("EditTaskParam", QStringLiteral("0180"));
    type("EditTaskDelay", QStringLiteral("2"));
    type("EditTaskPhone", QStringLiteral("+79161234567"));
    type("EditTaskText", QStringLiteral("Погасло пламя котла"));
    sms->findChild<QAbstractButton*>(QStringLiteral("ButtonTaskSave"))->click();
    w->Pages()->setTabVisible(2, true);
    w->Pages()->setCurrentIndex(2);
    QApplication::processEvents();
    QVERIFY(w->findChild<QWidget*>(QStringLiteral("PanelAlarmTasks"))
                ->grab()
                .save(dir + QStringLiteral("/editor-alarm.png")));
    QVERIFY(w->findChild<QWidget*>(QStringLiteral("PanelSmsTasks"))
                ->grab()
                .save(dir + QStringLiteral("/editor-sms.png")));
    QVERIFY2(answers.unexpected.isEmpty(), qPrintable(answers.unexpected.join("|")));
    QVERIFY(w->close());
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ctl::shell::InstallRussianTranslations();
  EndToEndTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "EndToEndTest.moc"
