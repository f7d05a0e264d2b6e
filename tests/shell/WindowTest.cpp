// The configurator window driven through its widgets on the offscreen platform: start-up,
// new configurations, files, the checks before commands, the input rules of the link page,
// the exchange log and closing.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTabBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <thread>

#include "ShellTestMain.h"
#include "ops/AccessMode.h"
#include "ops/ConfigurationState.h"
#include "ops/ReadSettings.h"
#include "ops/WriteSettings.h"
#include "shell/FormView.h"

using namespace ctl;
using namespace ctl::shell;
using namespace ctl::shell::test;

class WindowTest : public QObject {
  Q_OBJECT

 private:
  template <typename W>
  static W* Find(QWidget& w, const char* name) {
    W* found = w.findChild<W*>(QString::fromLatin1(name));
    if (!found) qWarning("no widget %s", name);
    return found;
  }
  static QStringList VisibleTabs(TAtask& w) {
    QStringList tabs;
    for (int i = 0; i < w.Pages()->count(); ++i)
      if (w.Pages()->isTabVisible(i)) tabs << w.Pages()->tabText(i);
    return tabs;
  }
  static QString Errors(QWidget& w) {
    QStringList texts;
    for (QLabel* l : w.findChildren<QLabel*>())
      if (l->objectName().startsWith(QStringLiteral("LabelError")) && !l->text().isEmpty())
        texts << l->objectName() + QStringLiteral(": ") + l->text();
    return texts.join(QStringLiteral(" | "));
  }
  static int TypeIndex(TAtask& w, int code) {
    const auto& types = w.State()->Types();
    for (size_t i = 0; i < types.size(); ++i)
      if (types[i].code == code) return static_cast<int>(i);
    return -1;
  }
  // Time that runs a hundred times faster than the real one (the check waits for a minute
  // or more; each of its 100 ms pauses is ten seconds here).
  class FastClock : public Clock {
   public:
    std::int64_t NowMs() override { return now_.load(); }
    void SleepMs(int ms) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      now_ += std::int64_t(ms) * 100;
    }
    std::int64_t WallMs() override { return RealClock().WallMs(); }

   private:
    std::atomic<std::int64_t> now_{1000};
  };
  static void Type(QLineEdit* e, const QString& text) {
    e->setFocus();
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Backspace);
    QTest::keyClicks(e, text);
  }

 private slots:
  void firstRunWithoutSettings() {
    Sandbox box;
    Answers answers;
    answers.rules = {{QStringLiteral("Закрыть программу?"), Answer::Yes}};
    auto w = MakeWindow(&answers);
    w->FirstActivation();
    QCOMPARE(Find<QLabel>(*w, "LabelLibraryMessage")->text(),
             QStringLiteral("Не указан путь к RE-D9"));
    QCOMPARE(VisibleTabs(*w), QStringList{QStringLiteral("Общие настройки")});
    QVERIFY(!w->findChild<QAction*>(QStringLiteral("actSave"))->isEnabled());
    QVERIFY(!w->findChild<QAction*>(QStringLiteral("actWrite"))->isEnabled());
    QVERIFY(w->close());
    QFile settings(box.SettingsPath());
    QVERIFY(settings.open(QIODevice::ReadOnly));
    const QByteArray text = settings.readAll();
    QVERIFY(text.contains("[Parametrs]"));
    QVERIFY(text.contains("[Link]"));
    QVERIFY(answers.unexpected.isEmpty());
  }

  // A port 0 read from a controller is below the spin edit's minimum: the field shows 0, not
  // the minimum, so the engineer sees what the controller holds; a valid value shows as is.
  void spinBelowMinimumShowsItsValue() {
    Control root;
    root.cls = ControlClass::Panel;
    auto spin = std::make_unique<Control>();
    spin->cls = ControlClass::SpinEdit;
    spin->id = "SpinEditPort";
    spin->minValue = 1;
    spin->maxValue = 65534;
    spin->value = 0;
    Control& port = root.Add(std::move(spin));
    QWidget host;
    FormView view(&root, &host);
    auto* box = host.findChild<QSpinBox*>(QStringLiteral("SpinEditPort"));
    QVERIFY(box);
    QCOMPARE(box->value(), 0);
    QCOMPARE(box->text(), QStringLiteral("0"));
    QCOMPARE(port.value, 0);
    port.value = 51960;
    view.Sync();
    QCOMPARE(box->value(), 51960);
    QCOMPARE(box->minimum(), 1);
  }

  void newConfigurationOfEachType() {
    Sandbox box;
    if (!LibraryBuilt()) QSKIP("the sample library is not built");
    box.WithLibrary();
    Answers answers;
    auto w = MakeWindow(&answers);
    w->FirstActivation();
    QVERIFY(w->State());
    const auto types = w->State()->Types();
    QVERIFY(types.size() >= 4);
    // Start-up made a new configuration of the newest type.
    QCOMPARE(w->CurrentTypeCode(), types.back().code);
    QCOMPARE(w->findChild<QAction*>(QStringLiteral("MenuItem0")) != nullptr, true);
    for (size_t i = 0; i < types.size(); ++i) {
      w->NewConfiguration(static_cast<int>(i));
      QCOMPARE(w->CurrentTypeCode(), types[i].code);
      QVERIFY(w->Pages()->isTabVisible(1));
      QVERIFY(w->Binder(0));
      QVERIFY(Find<QLineEdit>(*w, "EditNetNumber"));
      // The controller box names the execution once, in its "Исполнение:" row.
      QVERIFY(!Find<QLabel>(*w, "LabelModuleName")->isVisibleTo(w->Pages()));
      // The defaults of a new configuration pass the checks before a write.
      QVERIFY2(w->CheckAndStoreSettings(CheckMode::BeforeWrite),
               qPrintable(QString::number(types[i].code, 16) + QStringLiteral(" ") + Errors(*w)));
      QVERIFY2(answers.unexpected.isEmpty(), qPrintable(answers.unexpected.join("|")));
    }
    // Every control has an objectName and an accessible name.
    QStringList unnamed;
    for (QWidget* c : w->findChildren<QWidget*>()) {
      if (c->objectName().startsWith(QStringLiteral("qt_"))) continue;
      const char* cls = c->metaObject()->className();
      const bool control = qobject_cast<QAbstractButton*>(c) || qobject_cast<QLineEdit*>(c) ||
                           qobject_cast<QComboBox*>(c) || qobject_cast<QAbstractSpinBox*>(c) ||
                           qobject_cast<QLabel*>(c) || qobject_cast<QPlainTextEdit*>(c);
      if (!control || c->parentWidget() == nullptr) continue;
      // Parts of composite Qt widgets carry Qt's own names.
      if (qobject_cast<QAbstractSpinBox*>(c->parentWidget()) ||
          qobject_cast<QComboBox*>(c->parentWidget()) || QByteArray(cls) == "QTabBar")
        continue;
      if (qobject_cast<QToolButton*>(c) && c->parentWidget()->inherits("QTabBar")) continue;
      if (c->objectName().isEmpty() || c->accessibleName().isEmpty())
        unnamed << QStringLiteral("%1 '%2'").arg(QString::fromLatin1(cls), c->objectName());
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
  }

  void saveAndOpenRoundTrip() {
    Sandbox box;
    if (!LibraryBuilt()) QSKIP("the sample library is not built");
    box.WithLibrary();
    Answers answers;
    answers.rules = {{kSaveQuestionText, Answer::No}};
    auto w = MakeWindow(&answers);
    w->FirstActivation();
    auto* net = Find<QLineEdit>(*w, "EditNetNumber");
    QVERIFY(net);
    Type(net, QStringLiteral("7"));
    QVERIFY(w->Modified());
    const QString path = box.dir.path() + QStringLiteral("/conf.tsk");
    w->fileDialog = [path](bool save) { return save ? path : path; };
    w->SaveCommand();
    QVERIFY2(QFile::exists(path), qPrintable(Errors(*w) + answers.unexpected.join("|")));
    QVERIFY(QFile::exists(box.dir.path() + QStringLiteral("/conf.prm")));
    QVERIFY(!w->Modified());
    const int code = w->CurrentTypeCode();
    w->NewConfiguration(0);
    QVERIFY(w->CurrentTypeCode() != code);
    QCOMPARE(Find<QLineEdit>(*w, "EditNetNumber")->text() == QStringLiteral("7"), false);
    w->OpenCommand();
    QCOMPARE(w->CurrentTypeCode(), code);
    QCOMPARE(Find<QLineEdit>(*w, "EditNetNumber")->text(), QStringLiteral("7"));
    QVERIFY(!w->Modified());

    // A damaged file: the loader's message, no configuration open.
    const QString broken = box.dir.path() + QStringLiteral("/broken.tsk");
    QFile f(broken);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not a configuration");
    f.close();
    answers.rules << qMakePair(QString(), Answer::Ok);
    QVERIFY(!w->OpenConfiguration(broken));
    QCOMPARE(w->CurrentTypeCode(), 0);
    QCOMPARE(VisibleTabs(*w), QStringList{QStringLiteral("Общие настройки")});
  }

  void checkErrors_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("network number empty") << "EditNetNumber"
                                          << ""
                                          << "не указан";
    QTest::newRow("password zeros") << "EditPassword"
                                    << "00 00 00 00"
                                    << "введен некорректно";
    QTest::newRow("RS answer time") << "EditRsAnswerTime"
                                    << "999"
                                    << "Значение должно быть не меньше 1000 мс";
  }
  void checkErrors() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, error);
    Sandbox box;
    if (!LibraryBuilt()) QSKIP("the sample library is not built");
    box.WithLibrary();
    Answers answers;
    auto w = MakeWindow(&answers);
    w->show();
    w->FirstActivation();
    if (field == QStringLiteral("EditPassword")) {
      auto* lock = Find<QCheckBox>(*w, "CheckBoxLock");
      QVERIFY(lock);
      if (!lock->isChecked()) QTest::mouseClick(lock, Qt::LeftButton, {}, QPoint(5, 5));
      QVERIFY(lock->isChecked());
    }
    if (field == QStringLiteral("EditRsAnswerTime")) {
      // The RS channel is shown when the module bus is RS-232/485.
      if (auto* rs = w->findChild<QAbstractButton*>(QStringLiteral("RadioGroupBus1")))
        if (rs->isVisible()) rs->click();
    }
    auto* edit = Find<QLineEdit>(*w, field.toLatin1().constData());
    QVERIFY(edit);
    if (!edit->isVisibleTo(w.get())) QSKIP("the field is not shown for this type");
    edit->setText(text);
    emit edit->textEdited(text);
    // Before a write every error stops at once, without a question.
    QVERIFY(!w->CheckAndStoreSettings(CheckMode::BeforeWrite));
    QVERIFY2(answers.unexpected.isEmpty(), qPrintable(answers.unexpected.join("|")));
    bool shown = false;
    for (QLabel* l : w->findChildren<QLabel*>())
      if (l->objectName().startsWith(QStringLiteral("LabelError")) && l->text().contains(error))
        shown = true;
    QVERIFY2(shown, qPrintable(error + QStringLiteral(" / ") + Errors(*w)));
    QCOMPARE(w->Pages()->currentIndex(), 1);
    // Before a save the question offers to go back (Да), or to ignore (Нет для всех).
    answers.rules = {{error, Answer::Yes}};
    QVERIFY(!w->CheckAndStoreSettings(CheckMode::BeforeSave));
    QVERIFY(w->Host().asked.last().contains(QStringLiteral("Нет для всех/NoToAll")));
    answers.rules = {{error, Answer::NoToAll}};
    QVERIFY(w->CheckAndStoreSettings(CheckMode::BeforeSave));
  }

  // Page rules of the channels page: the CSD and UDP restrictions by type, the allowed
  // silence against the CSD exit time, the alarm-page lock.
  void pageRules() {
    Sandbox box;
    if (!LibraryBuilt()) QSKIP("the sample library is not built");
    box.WithLibrary();
    Answers answers;
    auto w = MakeWindow(&answers);
    w->FirstActivation();
    const auto& types = w->State()->Types();
    auto indexOf = [&](int code) {
      for (size_t i = 0; i < types.size(); ++i)
        if (types[i].code == code) return static_cast<int>(i);
      return -1;
    };
    // 06C9: UDP is not supported, the protocol is TCP and cannot be changed.
    w->NewConfiguration(indexOf(0x06C9));
    auto* tcp = Find<QAbstractButton>(*w, "RadioGroupProtocol1");
    QVERIFY(tcp);
    QVERIFY(tcp->isChecked());
    QVERIFY(!Find<QWidget>(*w, "RadioGroupProtocol")->isEnabled());
    QCOMPARE(Find<QAbstractButton>(*w, "RadioModeCsd")->text(),
             QStringLiteral("CSD (рекомендовано)"));
    // 06C8: CSD is not supported, the mode stays GPRS.
    w->NewConfiguration(indexOf(0x06C8));
    QVERIFY(Find<QAbstractButton>(*w, "RadioModeGprs")->isChecked());
    QVERIFY(!Find<QWidget>(*w, "RadioGroupModemMode")->isEnabled());
    // Without authorization tasks the alarm page is locked with its warning.
    QVERIFY(!Find<QWidget>(*w, "PanelAlarmTasks")->isEnabled());
    QVERIFY(!Find<QWidget>(*w, "PanelAlarmWarning")->isHidden());

    // 06C5 (minutes): an allowed silence of 1 minute needs a CSD exit time below 60 s.
    w->NewConfiguration(indexOf(0x06C5));
    Find<QAbstractButton>(*w, "RadioModeCsd")->click();
    auto* silence = Find<QLineEdit>(*w, "EditCsdSilenceMin");
    auto* exit = Find<QLineEdit>(*w, "EditCsdExit");
    QVERIFY(silence && exit);
    if (!silence->isVisibleTo(w->Pages()->widget(1)) || !exit->isVisibleTo(w->Pages()->widget(1)))
      QSKIP("the sample type has no CSD silence and exit time");
    silence->setText(QStringLiteral("1"));
    emit silence->textEdited(silence->text());
    exit->setText(QStringLiteral("60"));
    emit exit->textEdited(exit->text());
    QVERIFY(!w->CheckAndStoreSettings(CheckMode::BeforeWrite));
    QVERIFY2(Errors(*w).contains(
                 QStringLiteral("должно быть больше времении выхода из режима CSD (60 с)")),
             qPrintable(Errors(*w)));
    exit->setText(QStringLiteral("59"));
    emit exit->textEdited(exit->text());
    QVERIFY2(w->CheckAndStoreSettings(CheckMode::BeforeWrite), qPrintable(Errors(*w)));
  }

  // The service panel changes the type; applying the library options keeps the open
  // configuration with its edits.
  void servicePanelAndLibraryReload() {
    Sandbox box;
    if (!LibraryBuilt()) QSKIP("the sample library is not built");
    box.WithLibrary();
    Answers answers;
    answers.rules = {{kSaveQuestionText, Answer::No}};
    auto w = MakeWindow(&answers);
    w->show();
    w->FirstActivation();
    Find<QAbstractButton>(*w, "LabelUserFolder")->click();
    QVERIFY(!Find<QWidget>(*w, "PanelService")->isHidden());
    auto* type = Find<QComboBox>(*w, "ComboBoxServiceType");
    type->setCurrentIndex(type->findData(0));
    Find<QAbstractButton>(*w, "ButtonServiceOk")->click();
    QCOMPARE(w->CurrentTypeCode(), w->State()->Types()[0].code);

    Type(Find<QLineEdit>(*w, "EditNetNumber"), QStringLiteral("6"));
    Find<QAbstractButton>(*w, "ButtonLibrarySave")->click();
    QCOMPARE(w->CurrentTypeCode(), w->State()->Types()[0].code);
    QCOMPARE(Find<QLineEdit>(*w, "EditNetNumber")->text(), QStringLiteral("6"));
    QVERIFY(
        Find<QLabel>(*w, "LabelVersNameMain")->text().startsWith(QStringLiteral("версия RE-D9")));
  }

  void linkPageInputRules() {
    Sandbox box;
    if (!LibraryBuilt()) QSKIP("the sample library is not built");
    box.WithLibrary();
    auto w = MakeWindow();
    w->show();
    w->FirstActivation();
    auto* port = Find<QLineEdit>(*w, "EditPort");
    Type(port, QStringLiteral("com1"));
    QKeyEvent cyrillic(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("ж"));
    QApplication::sendEvent(port, &cyrillic);
    QTest::keyClicks(port, QStringLiteral("0x"));
    QCOMPARE(port->text(), QStringLiteral("COM10"));
    auto* number = Find<QLineEdit>(*w, "EditCanNumber");
    Type(number, QStringLiteral("1a2"));
    QCOMPARE(number->text(), QStringLiteral("12"));
    // Hexadecimal display: the field is rewritten and takes A to F (upper-cased).
    Find<QCheckBox>(*w, "CheckBoxDecHexSetN")->click();
    QCOMPARE(number->text(), QStringLiteral("0C"));
    QVERIFY(Find<QLabel>(*w, "LabelCanNumbers")->text().contains(QStringLiteral("(Hex)")));
    Type(number, QStringLiteral("1fz"));
    QCOMPARE(number->text(), QStringLiteral("1F"));
    // Timeout and repeats: digits only; repeats one digit.
    auto* repeats = Find<QLineEdit>(*w, "EditRepeats");
    Type(repeats, QStringLiteral("x34"));
    QCOMPARE(repeats->text(), QStringLiteral("3"));
    // The RS-232 link kind shows its page and the warning in red.
    Find<QAbstractButton>(*w, "RadioLinkRs232")->click();
    QWidget* page0 = w->Pages()->widget(0);
    QVERIFY(Find<QWidget>(*w, "GroupBoxRsLink")->isVisibleTo(page0));
    QVERIFY(!Find<QWidget>(*w, "GroupBoxCanLink")->isVisibleTo(page0));
    QCOMPARE(Find<QLabel>(*w, "LabelStatus")->text(), QString::fromUtf8(kMsgRs232Only));
    // A port field without a number stops an exchange with the message in the status line.
    Type(port, QStringLiteral("COM"));
    w->ReadCommand();
    QCOMPARE(Find<QLabel>(*w, "LabelStatus")->text(), QString::fromUtf8(kMsgBadPort));
  }

  // The sample configuration is written into ctlsim and read back through the window; the
  // exchange runs on the worker while the test's event loop keeps going.
  void writeAndReadAgainstSimulator() {
    Sandbox box;
    if (!LibraryBuilt()) QSKIP("the sample library is not built");
    box.WithLibrary();
    QProcess sim;
    QVERIFY(StartSimulator(sim, 11));
    Answers answers;
    answers.rules = {{kSaveQuestionText, Answer::No}};
    auto w = MakeWindow(&answers);
    w->FirstActivation();
    QVERIFY(w->OpenConfiguration(BinDir() + QStringLiteral("/samples/06C9-user.tsk")));
    const int tasks = static_cast<int>(w->State()->Configuration()->TaskCount());
    QVERIFY(tasks > 0);
    // The queue fits: the memory-fill box is offered and the panel shows no overflow.
    QVERIFY(!Find<QCheckBox>(*w, "CheckBoxMemoryFill")->isHidden());
    QVERIFY(w->findChild<QAction*>(QStringLiteral("actMemory"))->isEnabled());
    // The sample collects alarms: they need a recipient before a write.
    QVERIFY(Find<QWidget>(*w, "IpEditAlarm")->isVisibleTo(w->Pages()->widget(1)));
    QVERIFY(!w->CheckAndStoreSettings(CheckMode::BeforeWrite));
    auto* ip = Find<QLineEdit>(*w, "IpEditAlarm");
    ip->setText(QStringLiteral("192.168.1.10"));
    emit ip->textEdited(ip->text());
    Find<QAbstractButton>(*w, "RadioLinkUsb")->click();
    Type(Find<QLineEdit>(*w, "EditPort"), QStringLiteral("COM11"));
    Find<QCheckBox>(*w, "CheckBoxReport")->setChecked(true);
    QSignalSpy done(w.get(), &TAtask::operationFinished);
    w->WriteCommand();
    QVERIFY2(w->Busy() || done.count() == 1, qPrintable(Errors(*w)));
    // Closing is refused while the exchange runs, without a question.
    if (w->Busy()) {
      QVERIFY(!w->close());
      QVERIFY(w->Host().asked.isEmpty());
    }
    QVERIFY(done.count() == 1 || done.wait(30000));
    auto* status = Find<QLabel>(*w, "LabelStatus");
    QVERIFY2(status->property("statusColor").toInt() == int(StatusColor::Info),
             qPrintable(status->text()));
    QVERIFY2(status->text().startsWith(QString::fromUtf8(kMsgWriteDone)),
             qPrintable(status->text()));
    QVERIFY(w->LogLineCount() > 10);

    // The read takes the whole configuration, the written tasks' parameters included.
    answers.rules << qMakePair(QString::fromUtf8(kReadSettingsMode), Answer::Ignore);
    w->ReadCommand();
    QVERIFY(done.wait(30000));
    QVERIFY2(status->text().startsWith(QString::fromUtf8(kMsgReadDone)),
             qPrintable(status->text() + answers.unexpected.join("|")));
    QCOMPARE(w->CurrentTypeCode(), 0x06C9);
    QCOMPARE(static_cast<int>(w->State()->Configuration()->TaskCount()), tasks);
    QVERIFY2(answers.unexpected.isEmpty(), qPrintable(answers.unexpected.join("|")));

    // The modem page reads the modem information of the controller.
    Find<QAbstractButton>(*w, "ButtonModemRead")->click();
    QVERIFY(done.wait(30000));
    QStringList values;
    for (QLabel* l : w->findChildren<QLabel*>())
      if (l->objectName().startsWith(QStringLiteral("LabelModemValue")) &&
          l->isVisibleTo(w->Pages()->widget(5)))
        values << l->text();
    QVERIFY(!values.isEmpty());
    QVERIFY2(values.filter(QStringLiteral("-")).size() < values.size(),
             qPrintable(values.join("|")));

    // The controller goes away: the read fails, says so, and the window stays usable.
    sim.terminate();
    QVERIFY(sim.waitForFinished(5000));
    w->ReadCommand();
    QVERIFY(done.wait(30000));
    QCOMPARE(status->property("statusColor").toInt(), int(StatusColor::Error));
    QVERIFY(
        status->text().contains(QStringLiteral("Чтение прервано. Открыта пустая конфигурация.")));
    QVERIFY(!w->Busy());
    QVERIFY(w->Pages()->isTabVisible(1));
  }

  // The time synchronisation page against ctlsim: the settings written and read back alone,
  // and every outcome of the check. The check waits on a clock that runs fast, except where
  // the stop button ends it.
  void syncPageAgainstSimulator_data() {
    QTest::addColumn<QString>("sync");  // ctlsim --sync, empty: no simulator on the port
    QTest::addColumn<bool>("stop");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("shown");
    QTest::newRow("synchronised") << "ok" << false << int(kSyncDone) << "синхронизация выполнена";
    QTest::newRow("never synchronises")
        << "fail" << false << int(kSyncFailed) << "ОШИБКА СИНХРОНИЗАЦИИ";
    QTest::newRow("not supported")
        << "unsupported" << false << int(kSyncNotSupported)
        << "ПРИБОР НЕ ПОДДЕРЖИВАЕТ СИНХРОНИЗАЦИЮ";
    QTest::newRow("stopped by the user")
        << "fail" << true << int(kSyncAborted) << "ПРОВЕРКА ПРЕРВАНА ПОЛЬЗОВАТЕЛЕМ";
    QTest::newRow("nothing on the port")
        << "" << false << int(kSyncLinkUnusable) << "COM-порт занят другим приложением";
  }
  void syncPageAgainstSimulator() {
    QFETCH(QString, sync);
    QFETCH(bool, stop);
    QFETCH(int, state);
    QFETCH(QString, shown);
    Sandbox box;
    if (!LibraryBuilt()) QSKIP("the sample library is not built");
    box.WithLibrary();
    QProcess sim;
    if (!sync.isEmpty())
      QVERIFY(StartSimulator(sim, 12, QStringLiteral("06C9"),
                             {QStringLiteral("--sync"), sync, QStringLiteral("--sync-ms"),
                              QStringLiteral("0")}));
    Answers answers;
    answers.rules = {{kSaveQuestionText, Answer::No}};
    auto w = MakeWindow(&answers);
    FastClock fast;
    if (!stop) w->syncClock = &fast;
    w->show();
    w->FirstActivation();
    w->NewConfiguration(TypeIndex(*w, 0x06C9));
    auto* toggle = Find<QAbstractButton>(*w, "ButtonSyncTasks");
    QVERIFY2(toggle->isEnabled(), qPrintable(Find<QLabel>(*w, "LabelSyncSummary")->text()));
    // A new configuration of the type starts with NTP: its page is already offered.
    QVERIFY(toggle->isChecked());
    QVERIFY(w->Pages()->isTabVisible(4));
    w->Pages()->setCurrentIndex(4);
    Find<QAbstractButton>(*w, "RadioLinkUsb")->click();
    Type(Find<QLineEdit>(*w, "EditPort"), QStringLiteral("COM12"));
    QSignalSpy done(w.get(), &TAtask::operationFinished);

    if (sync == QStringLiteral("ok")) {
      // The settings alone: written from the page, then read back over an edit.
      auto* period = Find<QLineEdit>(*w, "EditSyncPeriod");
      auto* source = Find<QComboBox>(*w, "ComboBoxSyncType");
      QVERIFY(period && source);
      source->setCurrentIndex(2);
      emit source->activated(2);
      QVERIFY(Find<QWidget>(*w, "PanelSyncNtp")->isVisibleTo(w->Pages()->widget(4)));
      QVERIFY(!Find<QWidget>(*w, "PanelSyncCan")->isVisibleTo(w->Pages()->widget(4)));
      Type(period, QStringLiteral("72x0"));
      QCOMPARE(period->text(), QStringLiteral("720"));
      QVERIFY(w->Modified());
      Find<QAbstractButton>(*w, "ButtonSyncWrite")->click();
      QVERIFY(done.wait(30000));
      QCOMPARE(Find<QLabel>(*w, "LabelSyncStatus")->text(), QStringLiteral("Выполнено"));
      Type(period, QStringLiteral("100"));
      source->setCurrentIndex(0);
      emit source->activated(0);
      Find<QAbstractButton>(*w, "ButtonSyncRead")->click();
      QVERIFY(done.wait(30000));
      QCOMPARE(period->text(), QStringLiteral("720"));
      QCOMPARE(source->currentIndex(), 2);
      QVERIFY2(answers.unexpected.isEmpty(), qPrintable(answers.unexpected.join("|")));
    }

    done.clear();
    auto* check = Find<QAbstractButton>(*w, "ButtonSyncCheck");
    auto* stopButton = Find<QAbstractButton>(*w, "ButtonSyncStop");
    check->click();
    auto* time = Find<QLabel>(*w, "LabelSyncTime");
    auto* date = Find<QLabel>(*w, "LabelSyncDate");
    if (w->Busy()) {
      // Meanwhile the other pages are out of reach and the stop button is offered.
      QCOMPARE(time->text(), QStringLiteral("ПРОВЕРКА"));
      QVERIFY(!w->Pages()->tabBar()->isEnabled());
      QVERIFY(stopButton->isVisible());
    }
    if (stop) {
      // Stopped once the controller was asked (the progress counts the seconds).
      QTRY_COMPARE_WITH_TIMEOUT(Find<QProgressBar>(*w, "ProgressBarSync")->maximum(), 82, 20000);
      stopButton->click();
    }
    QVERIFY(done.count() >= 1 || done.wait(60000));
    QVERIFY(!w->Busy());
    QCOMPARE(time->property("syncState").toInt(), state);
    QVERIFY(w->Pages()->tabBar()->isEnabled());
    QVERIFY(!stopButton->isVisible());
    if (state == kSyncDone) {
      // The controller's clock is shown; variant 2 adds the status text in green.
      QVERIFY(QTime::fromString(time->text(), QStringLiteral("hh:mm:ss")).isValid());
      QVERIFY2(date->text().count(QLatin1Char('.')) == 2, qPrintable(date->text()));
      QCOMPARE(Find<QLabel>(*w, "LabelSyncStatus")->text(), shown);
    } else {
      QCOMPARE(time->text(), shown);
      QCOMPARE(date->text(), shown);
    }
    QVERIFY2(answers.unexpected.isEmpty(), qPrintable(answers.unexpected.join("|")));
  }

  // A configuration read from ctlsim brings the sync settings along: the names of NTP
  // servers 2 and 3 are texts (an unset one reads empty, never "0"), and a server counts as
  // set only when it names an address or a server.
  void syncServersAfterRead_data() {
    QTest::addColumn<QString>("params");  // [Params] rows the controller holds
    QTest::addColumn<bool>("server2");
    QTest::addColumn<bool>("server3");
    QTest::addColumn<QString>("name2");
    QTest::newRow("servers 2 and 3 unset") << "" << false << false << "";
    QTest::newRow("server 2 by name")
        << "00A7=1x32;t:ntp2.vniiftri.ru\n" << true << false << "ntp2.vniiftri.ru (Москва)";
    QTest::newRow("server 2 by a name not listed")
        << "00A7=1x32;t:time.example.ru\n" << true << false << "time.example.ru";
    QTest::newRow("server 3 by address") << "00A8=1x16;t:192.168.0.9\n" << false << true << "";
  }
  void syncServersAfterRead() {
    QFETCH(QString, params);
    QFETCH(bool, server2);
    QFETCH(bool, server3);
    QFETCH(QString, name2);
    Sandbox box;
    if (!LibraryBuilt()) QSKIP("the sample library is not built");
    box.WithLibrary();
    // The controller synchronises from NTP (source 2 of variant 2).
    const QString list = box.dir.path() + QStringLiteral("/params.ini");
    QFile f(list);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write((QStringLiteral("[Params]\n00A0=1;u:2\n") + params).toUtf8());
    f.close();
    QProcess sim;
    QVERIFY(StartSimulator(sim, 14, QStringLiteral("06C9"),
                           {QStringLiteral("--config"),
                            BinDir() + QStringLiteral("/samples/06C9-user.tsk"),
                            QStringLiteral("--params"), list}));
    Answers answers;
    answers.rules = {{kSaveQuestionText, Answer::No},
                     {QString::fromUtf8(kReadSettingsMode), Answer::Ignore}};
    auto w = MakeWindow(&answers);
    w->show();
    w->FirstActivation();
    Find<QAbstractButton>(*w, "RadioLinkUsb")->click();
    Type(Find<QLineEdit>(*w, "EditPort"), QStringLiteral("COM14"));
    QSignalSpy done(w.get(), &TAtask::operationFinished);
    w->ReadCommand();
    QVERIFY(done.wait(30000));
    auto* status = Find<QLabel>(*w, "LabelStatus");
    QVERIFY2(status->text().startsWith(QString::fromUtf8(kMsgReadDone)),
             qPrintable(status->text() + answers.unexpected.join("|")));
    QCOMPARE(w->CurrentTypeCode(), 0x06C9);
    // The read configuration synchronises: its page is offered with NTP chosen.
    QVERIFY(Find<QAbstractButton>(*w, "ButtonSyncTasks")->isChecked());
    QVERIFY(w->Pages()->isTabVisible(4));
    QCOMPARE(Find<QComboBox>(*w, "ComboBoxSyncType")->currentIndex(), 2);
    QVERIFY(Find<QCheckBox>(*w, "CheckBoxServer1")->isChecked());
    QCOMPARE(Find<QCheckBox>(*w, "CheckBoxServer2")->isChecked(), server2);
    QCOMPARE(Find<QCheckBox>(*w, "CheckBoxServer3")->isChecked(), server3);
    QCOMPARE(Find<QComboBox>(*w, "ComboBoxServerName2")->currentText(), name2);
    QCOMPARE(Find<QComboBox>(*w, "ComboBoxServerName3")->currentText(), QString());
    // An unchecked server's fields are out of use.
    QCOMPARE(Find<QWidget>(*w, "ComboBoxServerName2")->isEnabled(), server2);
    QCOMPARE(Find<QWidget>(*w, "IpEditServer3")->isEnabled(), server3);
    QVERIFY2(answers.unexpected.isEmpty(), qPrintable(answers.unexpected.join("|")));

    // Erasing a chosen name leaves no server chosen: the name is not sent.
    auto* name = Find<QComboBox>(*w, "ComboBoxServerName2");
    if (server2) {
      name->setFocus();
      name->lineEdit()->selectAll();
      QTest::keyClick(name->lineEdit(), Qt::Key_Backspace);
      QCOMPARE(name->currentText(), QString());
      // (The sample's alarm recipient is not set: that error is ignored here.)
      answers.rules << qMakePair(QString(), Answer::NoToAll);
      QVERIFY(w->CheckAndStoreSettings(CheckMode::BeforeSave));
      QCOMPARE(QString::fromStdString(ConfigValueText(w->State()->Vocabulary(), 0x00A7)),
               QString());
    }
  }

  // A cancelled Open dialog leaves the pages as the shown configuration has them: the sync
  // button pressed again when the configuration synchronises, and the first page shown.
  void cancelledOpenRestoresTheSyncButton_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("pressed");
    QTest::newRow("06C9 synchronises") << 0x06C9 << true;
    QTest::newRow("06C5 has no synchronisation") << 0x06C5 << false;
  }
  void cancelledOpenRestoresTheSyncButton() {
    QFETCH(int, type);
    QFETCH(bool, pressed);
    Sandbox box;
    if (!LibraryBuilt()) QSKIP("the sample library is not built");
    box.WithLibrary();
    Answers answers;
    answers.rules = {{kSaveQuestionText, Answer::No}};
    auto w = MakeWindow(&answers);
    w->show();
    w->FirstActivation();
    w->NewConfiguration(TypeIndex(*w, type));
    auto* sync = Find<QAbstractButton>(*w, "ButtonSyncTasks");
    QCOMPARE(sync->isChecked(), pressed);
    // The user puts the sync page away, then opens a file and thinks better of it.
    if (sync->isChecked()) sync->click();
    QVERIFY(!w->Pages()->isTabVisible(4));
    w->Pages()->setCurrentIndex(1);
    w->fileDialog = [](bool) { return QString(); };
    w->OpenCommand();
    QCOMPARE(w->CurrentTypeCode(), type);
    QCOMPARE(sync->isChecked(), pressed);
    QCOMPARE(w->Pages()->isTabVisible(4), pressed);
    QVERIFY(w->Pages()->isTabVisible(1));
    QVERIFY(w->Pages()->isTabVisible(5));
    QCOMPARE(w->Pages()->currentIndex(), 0);
    QVERIFY2(answers.unexpected.isEmpty(), qPrintable(answers.unexpected.join("|")));

    // Without a configuration a cancelled Open shows the first page alone.
    const QString broken = box.dir.path() + QStringLiteral("/broken.tsk");
    QFile f(broken);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not a configuration");
    f.close();
    answers.rules << qMakePair(QString(), Answer::Ok);
    QVERIFY(!w->OpenConfiguration(broken));
    w->OpenCommand();
    QCOMPARE(VisibleTabs(*w), QStringList{QStringLiteral("Общие настройки")});
  }

  // The service panel shows the shown type, the link settings and the exchange log, which
  // it switches on.
  void servicePanelSwitchesOnTheLog() {
    Sandbox box;
    if (!LibraryBuilt()) QSKIP("the sample library is not built");
    box.WithLibrary(QStringLiteral("Report=0\n"));
    auto w = MakeWindow();
    w->show();
    w->FirstActivation();
    auto* report = Find<QCheckBox>(*w, "CheckBoxReport");
    auto* log = Find<QWidget>(*w, "MemoLog");
    QWidget* page0 = w->Pages()->widget(0);
    QVERIFY(!report->isChecked());
    QVERIFY(!log->isVisibleTo(page0));
    QCOMPARE(w->Host().LogLevel(), 0);
    auto* type = Find<QComboBox>(*w, "ComboBoxServiceType");
    Find<QAbstractButton>(*w, "LabelUserFolder")->click();
    QVERIFY(Find<QWidget>(*w, "PanelService")->isVisibleTo(page0));
    QVERIFY(Find<QWidget>(*w, "GroupBoxLink")->isVisibleTo(page0));
    QVERIFY(report->isChecked());
    QVERIFY(log->isVisibleTo(page0));
    QCOMPARE(w->Host().LogLevel(), 3);
    QCOMPARE(type->currentText(), QStringLiteral("%1").arg(w->CurrentTypeCode(), 4, 16,
                                                           QLatin1Char('0')).toUpper());
    // A type chosen and not applied is forgotten when the panel opens again.
    type->setCurrentIndex(type->findData(0));
    Find<QAbstractButton>(*w, "ButtonServiceClose")->click();
    QVERIFY(!Find<QWidget>(*w, "PanelService")->isVisibleTo(page0));
    Find<QAbstractButton>(*w, "LabelUserFolder")->click();
    QCOMPARE(type->currentData().toInt(), TypeIndex(*w, w->CurrentTypeCode()));
  }

  // The keyboard walks pages 0 and 1 as they are seen: the left column from top to bottom,
  // then the right one; within a row from left to right.
  void tabOrderFollowsTheLayout_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("type");
    QTest::newRow("page 0, 06C5 with the mode row") << 0 << 0x06C5;
    QTest::newRow("page 1, 06C9") << 1 << 0x06C9;
    QTest::newRow("page 1, 06C5") << 1 << 0x06C5;
  }
  void tabOrderFollowsTheLayout() {
    QFETCH(int, page);
    QFETCH(int, type);
    Sandbox box;
    if (!LibraryBuilt()) QSKIP("the sample library is not built");
    box.WithLibrary(QStringLiteral("Report=1\n"));
    auto w = MakeWindow();
    w->resize(1280, 800);
    w->show();
    w->FirstActivation();
    w->NewConfiguration(TypeIndex(*w, type));
    // The service panel too, with the mode row of the older types.
    Find<QAbstractButton>(*w, "LabelUserFolder")->click();
    w->Pages()->setCurrentIndex(page);
    QApplication::processEvents();
    QWidget* content = Find<QWidget>(*w, page == 0 ? "Page0Content" : "Page1Content");
    QVERIFY(content);
    QList<QWidget*> chain;
    for (QWidget* f = content->nextInFocusChain(); f && f != content && chain.size() < 2000;
         f = f->nextInFocusChain()) {
      if (!content->isAncestorOf(f) || !f->isVisibleTo(content) || !f->isEnabled() ||
          !(f->focusPolicy() & Qt::TabFocus) || f->focusProxy())
        continue;
      chain << f;
    }
    QVERIFY(chain.size() > 5);
    auto where = [&](QWidget* f) { return QRect(f->mapTo(content, QPoint(0, 0)), f->size()); };
    const int middle = content->width() / 2;
    QStringList wrong;
    for (int i = 1; i < chain.size(); ++i) {
      const QRect a = where(chain[i - 1]), b = where(chain[i]);
      const int colA = a.center().x() < middle ? 0 : 1, colB = b.center().x() < middle ? 0 : 1;
      const bool sameRow = qAbs(a.center().y() - b.center().y()) < 10;
      const bool ok = colB > colA ||
                      (colB == colA && (sameRow ? b.left() >= a.left() : b.top() >= a.top() - 4));
      if (!ok)
        wrong << QStringLiteral("%1 (%2,%3) -> %4 (%5,%6)")
                     .arg(chain[i - 1]->objectName())
                     .arg(a.left())
                     .arg(a.top())
                     .arg(chain[i]->objectName())
                     .arg(b.left())
                     .arg(b.top());
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
  }

  // The service panel's mode button runs and stops the controller.
  void modeSwitchAgainstSimulator() {
    Sandbox box;
    if (!LibraryBuilt()) QSKIP("the sample library is not built");
    box.WithLibrary();
    QProcess sim;
    QVERIFY(StartSimulator(sim, 13, QStringLiteral("06C5"),
                           {QStringLiteral("--stop-ms"), QStringLiteral("0"),
                            QStringLiteral("--run-ms"), QStringLiteral("0")}));
    Answers answers;
    answers.rules = {{kSaveQuestionText, Answer::No}};
    auto w = MakeWindow(&answers);
    w->show();
    w->FirstActivation();
    w->NewConfiguration(TypeIndex(*w, 0x06C5));
    w->Pages()->setCurrentIndex(0);
    Find<QAbstractButton>(*w, "LabelUserFolder")->click();
    auto* button = Find<QAbstractButton>(*w, "ButtonMode");
    QVERIFY(button->isVisible());
    QCOMPARE(button->text(), QString::fromUtf8(kModeRun));
    Find<QAbstractButton>(*w, "RadioLinkUsb")->click();
    Type(Find<QLineEdit>(*w, "EditPort"), QStringLiteral("COM13"));
    QSignalSpy done(w.get(), &TAtask::operationFinished);
    auto* status = Find<QLabel>(*w, "LabelStatus");
    auto* mode = Find<QLabel>(*w, "LabelMode");
    struct Step {
      const char* pressed;
      const char* now;
    } steps[] = {{kModeRun, kModeRun}, {kModeStop, kModeStop}, {kModeRun, kModeRun}};
    for (const Step& step : steps) {
      QCOMPARE(button->text(), QString::fromUtf8(step.pressed));
      button->click();
      QVERIFY(done.wait(30000));
      QVERIFY2(status->text().contains(QString::fromUtf8(kMsgModeDone)), qPrintable(status->text()));
      QCOMPARE(mode->text(), QString::fromUtf8(step.now));
      QCOMPARE(button->text(),
               QString::fromUtf8(step.now == kModeRun ? kModeStop : kModeRun));
    }
    QVERIFY2(answers.unexpected.isEmpty(), qPrintable(answers.unexpected.join("|")));
    // The newer family has no mode switch here.
    w->NewConfiguration(TypeIndex(*w, 0x06C9));
    Find<QAbstractButton>(*w, "LabelUserFolder")->click();
    QVERIFY(!button->isVisible());
  }

  // The service panel's type change adapts the open configuration: its edits stay.
  void typeChangeAdaptsTheConfiguration_data() {
    QTest::addColumn<QString>("file");  // a sample configuration, or a new one of `from`
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("changes");
    QTest::newRow("06C9 to 06C8") << "" << 0x06C9 << 0x06C8 << true;
    // A new 06C8 holds a data mode the 06C9 does not offer: refused, the user changes it first.
    QTest::newRow("06C8 to 06C9") << "" << 0x06C8 << 0x06C9 << false;
    // The sample's GPRS authorization and SMS do not run on a 06C0: refused, the log names
    // them. The 06C5 runs every task of the sample: all four come along.
    QTest::newRow("sample 06C9 to 06C0") << "06C9-user.tsk" << 0x06C9 << 0x06C0 << false;
    QTest::newRow("sample 06C9 to 06C5") << "06C9-user.tsk" << 0x06C9 << 0x06C5 << true;
  }
  void typeChangeAdaptsTheConfiguration() {
    QFETCH(QString, file);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, changes);
    Sandbox box;
    if (!LibraryBuilt()) QSKIP("the sample library is not built");
    box.WithLibrary();
    Answers answers;
    answers.rules = {{kSaveQuestionText, Answer::No},
                     {QString::fromUtf8(kMsgAdaptedQuestion).left(40), Answer::Yes},
                     {QString::fromUtf8(kMsgRemoveExtraAuth), Answer::Ok}};
    auto w = MakeWindow(&answers);
    w->show();
    w->FirstActivation();
    if (file.isEmpty())
      w->NewConfiguration(TypeIndex(*w, from));
    else
      QVERIFY(w->OpenConfiguration(BinDir() + QStringLiteral("/samples/") + file));
    QCOMPARE(w->CurrentTypeCode(), from);
    const size_t tasks = w->State()->Configuration()->TaskCount();
    const int userTasks = w->State()->Configuration()->UserTaskCount();
    Type(Find<QLineEdit>(*w, "EditNetNumber"), QStringLiteral("7"));
    Find<QAbstractButton>(*w, "LabelUserFolder")->click();
    auto* type = Find<QComboBox>(*w, "ComboBoxServiceType");
    type->setCurrentIndex(type->findData(TypeIndex(*w, to)));
    Find<QAbstractButton>(*w, "ButtonServiceOk")->click();
    QCOMPARE(w->CurrentTypeCode(), changes ? to : from);
    QCOMPARE(w->State()->CurrentTypeCode(), changes ? to : from);
    // The same configuration: its tasks and the edited value, not a new one of the type.
    // The user's tasks all stay; only the template tasks become the new type's (the 06C5
    // template has fewer than the 06C9's).
    if (file.isEmpty() || !changes) QCOMPARE(w->State()->Configuration()->TaskCount(), tasks);
    QCOMPARE(w->State()->Configuration()->UserTaskCount(), userTasks);
    QCOMPARE(Find<QLineEdit>(*w, "EditNetNumber")->text(), QStringLiteral("7"));
    if (changes) {
      QVERIFY(w->Modified());
      QCOMPARE(w->State()->Configuration()->moduleNumber, to);
    } else {
      QCOMPARE(Find<QLabel>(*w, "LabelStatus")->property("statusColor").toInt(),
               int(StatusColor::Error));
      QCOMPARE(w->Pages()->currentIndex(), 0);
      if (!file.isEmpty())
        QVERIFY(Find<QPlainTextEdit>(*w, "MemoLog")
                    ->toPlainText()
                    .contains(QString::fromUtf8(kMsgRemoveUnknownTasks)));
    }
    QVERIFY2(answers.unexpected.isEmpty(), qPrintable(answers.unexpected.join("|")));
  }

  // Without a user folder in the settings, the default one is in the per-user folder, not
  // inside the library (whose next compile would take it along).
  void defaultUserFolder() {
    Sandbox box;
    if (!LibraryBuilt()) QSKIP("the sample library is not built");
    box.WriteSettings(QStringLiteral("[Parametrs]\nWay_BD=") + LibDir() +
                      QStringLiteral("\nType_BD=1\n"));
    auto w = MakeWindow();
    w->FirstActivation();
    const QString expected = box.dir.path() + QStringLiteral("/appdata/Tesmar/USER/");
    QCOMPARE(Find<QLineEdit>(*w, "EditUserFolder")->text(), expected);
    QVERIFY(QDir(expected).exists());
  }

  // Qt's own texts speak Russian: the standard buttons of every question.
  void standardButtonsInRussian() {
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Yes)->text().remove(QLatin1Char('&')), QStringLiteral("Да"));
    QCOMPARE(box.button(QMessageBox::No)->text().remove(QLatin1Char('&')), QStringLiteral("Нет"));
    QCOMPARE(box.button(QMessageBox::Cancel)->text().remove(QLatin1Char('&')),
             QStringLiteral("Отмена"));
  }

  void logKeepsAtMost500Lines() {
    Sandbox box;
    auto w = MakeWindow();
    for (int i = 0; i < 501; ++i) w->LogExchangeLine(QString::number(i), kLogConnection);
    QCOMPARE(w->LogLineCount(), 501);
    w->LogExchangeLine(QStringLiteral("next"), kLogConnection);
    QCOMPARE(w->LogLineCount(), 1);

    // With "Сохранить протокол обмена на диске" each line also goes to the daily file.
    w->FirstActivation();
    Find<QCheckBox>(*w, "CheckBoxReport")->setChecked(true);
    w->LogExchangeLine(QStringLiteral("строка протокола"), kLogConnection);
    const QString file = box.dir.path() + QStringLiteral("/appdata/Tesmar/LogsR31_R41/") +
                         QDate::currentDate().toString(QStringLiteral("dd_MM_yy")) +
                         QStringLiteral(".Txt");
    QFile log(file);
    QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(file));
    const QByteArray bytes = log.readAll();
    QVERIFY(bytes.endsWith(QByteArray(Utf8ToCp1251(" : строка протокола").c_str()) + "\r\n"));
    QCOMPARE(bytes.indexOf(" : "), 12);  // hh:nn:ss:zzz
  }

  void closing() {
    Sandbox box;
    if (!LibraryBuilt()) QSKIP("the sample library is not built");
    box.WithLibrary();
    Answers answers;
    answers.rules = {{QStringLiteral("Закрыть программу?"), Answer::Yes},
                     {kSaveQuestionText, Answer::No}};
    {
      auto w = MakeWindow(&answers);
      w->FirstActivation();
      QVERIFY(w->close());
      QCOMPARE(w->Host().asked, QStringList{QStringLiteral("Закрыть программу?")});
    }
    {
      auto w = MakeWindow(&answers);
      w->FirstActivation();
      Type(Find<QLineEdit>(*w, "EditNetNumber"), QStringLiteral("9"));
      QVERIFY(w->close());
      QCOMPARE(w->Host().asked, (QStringList{QStringLiteral("Закрыть программу?"),
                                             QString::fromUtf8(kSaveQuestionText)}));
    }
    {
      answers.rules = {{QStringLiteral("Закрыть программу?"), Answer::No}};
      auto w = MakeWindow(&answers);
      w->FirstActivation();
      QVERIFY(!w->close());
    }
  }
};

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ctl::shell::InstallRussianTranslations();
  WindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "WindowTest.moc"
