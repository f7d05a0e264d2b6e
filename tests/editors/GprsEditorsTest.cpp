// The GPRS editors in the real window on the offscreen platform: the authorization editor
// of page 3, the GPRS form of the channels page and the password request window.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>

#include "../shell/ShellTestMain.h"
#include "editors/GprsAuthEditor.h"
#include "editors/PasswordDialog.h"
#include "ops/ConfigurationState.h"
#include "ops/GprsForms.h"
#include "ops/SettingsBinder.h"

using namespace ctl;
using namespace ctl::shell;
using namespace ctl::shell::test;

// Each test slot builds its own sandbox with the sample library, its own list of answers to the
// window's questions and its own window, so no window, configuration or answer rule passes from
// one test to the next.
class GprsEditorsTest : public QObject {
  Q_OBJECT

 private:
  // Looks up a descendant by object name; when none is found it logs the name before returning
  // nullptr, so a renamed widget shows up in the test log by name.
  template <typename W>
  static W* Find(QWidget& w, const char* name) {
    W* found = w.findChild<W*>(QString::fromLatin1(name));
    if (!found) qWarning("no widget %s", name);
    return found;
  }
  // Clears the field by select-all and Backspace, then sends each character as a key click, so the
  // field's validator and key rules judge every key as they would for a user; text the rules
  // refuse simply never appears.
  static void Type(QLineEdit* e, const QString& text) {
    e->setFocus();
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Backspace);
    QTest::keyClicks(e, text);
  }
  // Linear scan of the library's type list: returns the index of the first type with the code, or
  // -1 when the library lacks it.
  static int TypeIndex(TAtask& w, int32_t code) {
    const auto& types = w.State()->Types();
    for (size_t i = 0; i < types.size(); ++i)
      if (types[i].code == code) return static_cast<int>(i);
    return -1;
  }
  // A window with a new configuration of the type, page 3 shown.
  static std::unique_ptr<TAtask> Window(Answers& answers, int32_t code) {
    // The window is resized and shown so that visibility and geometry checks in the tests see a
    // laid-out window.
    auto w = MakeWindow(&answers);
    w->resize(1100, 760);
    w->show();
    w->FirstActivation();
    const int index = TypeIndex(*w, code);
    // A new configuration is made only when the type exists and is not already current; with an
    // unknown code the window keeps whatever FirstActivation chose, which is why tests that depend
    // on the type check CurrentTypeCode.
    if (index >= 0 && w->CurrentTypeCode() != code) w->NewConfiguration(index);
    return w;
  }
  static editors::TAAutoriz* OpenAuthPage(TAtask& w) {
    auto* toggle = Find<QPushButton>(w, "ButtonAuthTasks");
    // Clicked only when unchecked, so opening the page twice does not hide it again.
    if (toggle && !toggle->isChecked()) toggle->click();
    // May be null when the page did not open; callers check it with QVERIFY.
    return w.AuthEditor();
  }
  static void AddRecipient(TAtask& w, const QString& ip) {
    editors::TAAutoriz* e = w.AuthEditor();
    // After a save the editor moves on to editing the saved recipient, so the Add button is needed
    // again for the second and later recipients; port and period keep the form's current values.
    if (!e->Model().Adding()) Find<QPushButton>(*e, "ButtonAuthAdd")->click();
    Type(Find<QLineEdit>(*e, "IpEditAuth"), ip);
    Find<QPushButton>(*e, "ButtonAuthSave")->click();
  }
  static QStringList TopTexts(QTreeWidget* t) {
    QStringList out;
    for (int i = 0; i < t->topLevelItemCount(); ++i) out << t->topLevelItem(i)->text(0);
    return out;
  }

 private slots:
  void initTestCase() {
    // Skips every test of the class at once when the sample library is missing.
    if (!LibraryBuilt()) QSKIP("the sample library is not built");
  }

  void addEditDeleteAuthorizationTasks() {
    Sandbox box;
    box.WithLibrary();
    Answers answers;
    // Only questions containing these texts are answered; any other question lands in
    // answers.unexpected, which some tests check is empty at the end.
    answers.rules = {{QStringLiteral("Удалить задачу авторизации"), Answer::Yes},
                     {QStringLiteral("Закрыть программу?"), Answer::Yes}};
    auto w = Window(answers, 0x1108);
    editors::TAAutoriz* e = OpenAuthPage(*w);
    QVERIFY(e);
    QCOMPARE(w->Pages()->currentIndex(), 3);
    QCOMPARE(Find<QLabel>(*e, "LabelAuthHeading")->text(),
             QStringLiteral("Список получателей сообщений об авторизации в режиме GPRS"));
    QCOMPARE(Find<QLabel>(*e, "LabelAuthMode")->text(), QStringLiteral("Режим \"Добавление\""));
    QCOMPARE(Find<QLabel>(*e, "LabelAuthLimit")->text(),
             QStringLiteral("допускается не более 5 получателей авторизации"));
    QCOMPARE(Find<QLineEdit>(*e, "IpEditAuth")->text(), QStringLiteral("0.0.0.0"));
    QVERIFY(Find<QWidget>(*e, "PanelAuthNotes")->isVisibleTo(e));
    QVERIFY(Find<QLabel>(*e, "LabelAuthNotes")->text().startsWith(QStringLiteral("Авторизация:")));

    AddRecipient(*w, QStringLiteral("10.0.0.1"));
    AddRecipient(*w, QStringLiteral("10.0.0.2"));
    AddRecipient(*w, QStringLiteral("10.0.0.3"));
    QTreeWidget* tree = e->Tree();
    QCOMPARE(TopTexts(tree), (QStringList{QStringLiteral("IP-адрес  10.0.0.1"),
                                          QStringLiteral("IP-адрес  10.0.0.2"),
                                          QStringLiteral("IP-адрес  10.0.0.3")}));
    // Short names count from zero: the third recipient is Auto2, and the deleted second one below
    // is Auto1.
    QCOMPARE(e->Model().Items()[2].shortName, std::string("Auto2"));
    // The count reached the window: the vocabulary and the GPRS form, whose binder reads it
    // back as the count. The page shows the editor's own limit line and no second one.
    QCOMPARE(w->State()->Vocabulary().GroupTaskCount(kGroupAu), 3);
    QCOMPARE(Find<QLineEdit>(*w, "EditGprsAuthCount")->text(), QStringLiteral("3"));
    // The binder of form 4 reads the count back from the field, so the vocabulary, the GPRS field
    // and the binder must agree.
    QCOMPARE(w->Binder(4)->GetValueText(kAuthCountParam), std::string("3"));
    QVERIFY(!w->findChild<QLabel*>(QStringLiteral("LabelAuthTaskCount")));
    QVERIFY(w->Modified());

    // The port display option rewrites the port nodes.
    auto* portHex = Find<QCheckBox>(*w, "CheckBoxDecHexPort");
    // The box's starting state is not assumed: it is first made checked, so the two clicks give
    // hexadecimal then decimal; 0xCAF8 is 51960, and the spin box keeps showing decimal whatever
    // the tree shows.
    if (!portHex->isChecked()) portHex->click();
    QCOMPARE(tree->topLevelItem(0)->child(0)->text(0), QStringLiteral("Порт CAF8"));
    portHex->click();
    QCOMPARE(tree->topLevelItem(0)->child(0)->text(0), QStringLiteral("Порт 51960"));
    QCOMPARE(Find<QSpinBox>(*e, "SpinEditAuthPort")->text(), QStringLiteral("51960"));

    // Editing: choose the second recipient (through its port node) and change its address.
    tree->setCurrentItem(tree->topLevelItem(1)->child(0));
    QCOMPARE(Find<QLabel>(*e, "LabelAuthMode")->text(), QStringLiteral("Режим \"Редактирование\""));
    QVERIFY(Find<QPushButton>(*e, "ButtonAuthAdd")->isEnabled());
    QCOMPARE(Find<QLineEdit>(*e, "IpEditAuth")->text(), QStringLiteral("10.0.0.2"));
    Type(Find<QLineEdit>(*e, "IpEditAuth"), QStringLiteral("10.0.0.22"));
    QVERIFY(Find<QPushButton>(*e, "ButtonAuthCancel")->isEnabled());
    Find<QPushButton>(*e, "ButtonAuthSave")->click();
    QCOMPARE(tree->topLevelItem(1)->text(0), QStringLiteral("IP-адрес  10.0.0.22"));

    // The window's check asks about pending edits; "No" leaves them unstored.
    Type(Find<QLineEdit>(*e, "IpEditAuth"), QStringLiteral("10.0.0.99"));
    answers.rules.prepend({QStringLiteral("Сохранить изменения ?"), Answer::No});
    answers.rules.prepend({QStringLiteral("Сохранить конфигурацию"), Answer::No});
    w->CheckAndStoreSettings(CheckMode::BeforeSave);
    const QStringList asked = w->Host().asked;
    QVERIFY2(asked.contains(QStringLiteral("Авторизация в режиме GPRS\nСохранить изменения ?")),
             qPrintable(asked.join(QStringLiteral(" | "))));
    QCOMPARE(e->Model().Items()[1].ip, std::string("10.0.0.22"));
    QVERIFY(e->Model().Changed());
    // Cancel reloads the field from the model, dropping the typed 10.0.0.99.
    Find<QPushButton>(*e, "ButtonAuthCancel")->click();
    QCOMPARE(Find<QLineEdit>(*e, "IpEditAuth")->text(), QStringLiteral("10.0.0.22"));

    // Deleting through the pop-up menu over the task.
    e->PrepareMenu(tree->topLevelItem(1));
    QAction* del = e->Menu()->findChild<QAction*>(QStringLiteral("MenuAuthDelete"));
    QVERIFY(del);
    QCOMPARE(del->text(), QStringLiteral("Удалить задачу авторизации \"Auto1\""));
    del->trigger();
    QCOMPARE(TopTexts(tree), (QStringList{QStringLiteral("IP-адрес  10.0.0.1"),
                                          QStringLiteral("IP-адрес  10.0.0.3")}));
    QCOMPARE(w->State()->Vocabulary().GroupTaskCount(kGroupAu), 2);
    QVERIFY(answers.unexpected.isEmpty());
  }

  void garbageInTheFieldsLeavesTheConfigurationUnchanged() {
    Sandbox box;
    box.WithLibrary();
    Answers answers;
    answers.rules = {{QStringLiteral("Закрыть программу?"), Answer::Yes}};
    auto w = Window(answers, 0x1108);
    editors::TAAutoriz* e = OpenAuthPage(*w);
    QVERIFY(e);
    const int tasks = w->State()->Configuration()->UserTaskCount();
    auto* ip = Find<QLineEdit>(*e, "IpEditAuth");
    auto* error = Find<QLabel>(*e, "LabelErrorAuth");
    // Each case gives the text typed, the text the field then shows and the expected error, or no
    // error when the key rule alone is being checked.
    struct Case {
      QString typed, shown, message;
    };
    const QString caption = QStringLiteral("Параметр \"IP-адрес диспетчерского компьютера\" ");
    const Case cases[] = {
        // Letters and other characters are refused by the key rule.
        {QStringLiteral("1x0.a0.0!.1"), QStringLiteral("10.0.0.1"), QString()},
        {QStringLiteral("10.0.0.256"), QStringLiteral("10.0.0.256"),
         caption + QStringLiteral("вне допустимого значения")},
        {QStringLiteral("10..0.1"), QStringLiteral("10..0.1"),
         caption + QStringLiteral("ошибка ввода")},
        {QStringLiteral("0.0.0.0"), QStringLiteral("0.0.0.0"),
         caption + QStringLiteral("не указан")},
    };
    for (const Case& c : cases) {
      if (c.message.isEmpty()) {
        Type(ip, c.typed);
        QCOMPARE(ip->text(), c.shown);
        continue;
      }
      Type(ip, c.typed);
      QCOMPARE(ip->text(), c.shown);
      Find<QPushButton>(*e, "ButtonAuthSave")->click();
      QCOMPARE(error->text(), c.message);
      // The faulty field takes the focus.
      Find<QPushButton>(*e, "ButtonAuthSave")->setFocus();
      Find<QPushButton>(*e, "ButtonAuthSave")->click();
      QCOMPARE(w->focusWidget(), ip);
      // No failing save may add a task or a tree node.
      QCOMPARE(w->State()->Configuration()->UserTaskCount(), tasks);
      QVERIFY(e->Tree()->topLevelItemCount() == 0);
    }
    // The port: garbage keys change nothing; the value stays in range.
    auto* port = Find<QSpinBox>(*e, "SpinEditAuthPort");
    const int before = port->value();
    port->setFocus();
    // Letters and signs sent to the spin box leave its value unchanged; its range is 1 to 65534.
    QTest::keyClicks(port, QStringLiteral("zq!"));
    QCOMPARE(port->value(), before);
    QCOMPARE(port->minimum(), 1);
    QCOMPARE(port->maximum(), 65534);
  }

  void theTypesMaximumAndTheMemoryFill() {
    Sandbox box;
    box.WithLibrary();
    Answers answers;
    answers.rules = {{QStringLiteral("Нельзя добавить"), Answer::Ok},
                     {QStringLiteral("Закрыть программу?"), Answer::Yes}};
    // With this type the limit line reads one recipient, so after one add the Add button and the
    // menu's add item are disabled and the form stays in editing mode.
    auto w = Window(answers, 0x06C8);  // at most one recipient
    QCOMPARE(w->CurrentTypeCode(), 0x06C8);
    editors::TAAutoriz* e = OpenAuthPage(*w);
    QVERIFY(e);
    QCOMPARE(Find<QLabel>(*e, "LabelAuthLimit")->text(),
             QStringLiteral("допускается не более 1 получателей авторизации"));
    AddRecipient(*w, QStringLiteral("10.0.0.1"));
    QCOMPARE(e->Tree()->topLevelItemCount(), 1);
    QVERIFY(!Find<QPushButton>(*e, "ButtonAuthAdd")->isEnabled());
    QCOMPARE(Find<QLabel>(*e, "LabelAuthMode")->text(), QStringLiteral("Режим \"Редактирование\""));
    e->PrepareMenu(nullptr);
    QVERIFY(!e->Menu()->findChild<QAction*>(QStringLiteral("MenuAuthAdd"))->isEnabled());

    // A queue that no longer fits: adding is disabled and a new task is refused.
    EditContext ctx;
    // A second editor works on the same configuration and vocabulary, with the window's host
    // answering its questions, so the queue can be filled past what the page allows.
    ctx.config = w->State()->Configuration();
    ctx.vocab = &w->State()->Vocabulary();
    ctx.host = &w->Host();
    GprsAuthEditor filler(ctx, 100000);
    filler.Rebuild();
    std::string m;
    for (int i = 0; i < 5000 && ctx.Fill({}, false).result == 0; ++i)
      filler.Add(
          {"10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1), "CAF8", "", ""},
          m);
    QCOMPARE(ctx.Fill({}, false).result, 1);
    const int tasks = w->State()->Configuration()->UserTaskCount();
    // Page 3 is shown again for the same type so the editor is rebuilt from the full
    // configuration; the pointer is fetched again afterwards.
    w->ShowConfiguration(TypeIndex(*w, 0x06C8), 3, false);
    e = w->AuthEditor();
    QVERIFY(e);
    QVERIFY(!e->Model().AddEnabled());
    // Forced through the model: the refusal, and the configuration is unchanged.
    e->Model().List().Rebuild();
    AuthFields f{"10.0.0.9", "CAF8", "", ""};
    std::string message;
    // A fresh editor forced to add must refuse with a negative result and the "cannot add"
    // message, and the user task count must not move.
    GprsAuthEditor big(ctx, 100000);
    big.Rebuild();
    QVERIFY(big.Add(f, message) < 0);
    QVERIFY2(QString::fromStdString(message).contains(QStringLiteral("Нельзя добавить")),
             message.c_str());
    QCOMPARE(w->State()->Configuration()->UserTaskCount(), tasks);
  }

  // Page 3 and the pages below 2 show the authorization panel again, which reloads the list:
  // edits still pending in the fields are settled first, never silently dropped.
  void pageChangeSettlesPendingAuthorizationEdits() {
    Sandbox box;
    box.WithLibrary();
    Answers answers;
    answers.rules = {{QStringLiteral("Закрыть программу?"), Answer::Yes}};
    auto w = Window(answers, 0x1108);
    editors::TAAutoriz* e = OpenAuthPage(*w);
    QVERIFY(e);
    AddRecipient(*w, QStringLiteral("10.0.0.1"));
    AddRecipient(*w, QStringLiteral("10.0.0.2"));
    // Each case: open page 3, choose the second recipient, type, then leave for page 1 with one
    // answer; leaving must ask exactly once, and the answer decides what is stored and whether the
    // edit stays pending.
    const QString question = QStringLiteral("Авторизация в режиме GPRS\nСохранить изменения ?");
    struct Case {
      Answer answer;
      QString typed, stored;
      bool pending;
    };
    const Case cases[] = {
        {Answer::Yes, QStringLiteral("10.0.0.22"), QStringLiteral("10.0.0.22"), false},
        // "No" drops the edit by the user's choice.
        {Answer::No, QStringLiteral("10.0.0.99"), QStringLiteral("10.0.0.22"), false},
        // A value that does not pass keeps the edit pending, with its error shown.
        {Answer::Yes, QStringLiteral("10.0.0.256"), QStringLiteral("10.0.0.22"), true},
    };
    // Starts on page 1 so the first switch to page 3 is a real page change.
    w->Pages()->setCurrentIndex(1);
    for (const Case& c : cases) {
      w->Pages()->setCurrentIndex(3);
      // Nothing pending: no question, the list shown again with the first recipient.
      const int asked = w->Host().asked.count(question);
      QVERIFY(e->isVisible());
      QCOMPARE(e->Tree()->topLevelItemCount(), 2);
      QCOMPARE(e->Model().Selected(), e->Model().Items()[0].number);
      e->Tree()->setCurrentItem(e->Tree()->topLevelItem(1));
      auto* ip = Find<QLineEdit>(*e, "IpEditAuth");
      Type(ip, c.typed);
      QVERIFY(e->Model().Changed());
      answers.rules.prepend({question, c.answer});
      w->Pages()->setCurrentIndex(1);
      // The rule is removed again at once so it cannot answer the next case's question.
      answers.rules.removeFirst();
      QCOMPARE(w->Host().asked.count(question), asked + 1);
      QCOMPARE(QString::fromStdString(e->Model().Items()[1].ip), c.stored);
      QCOMPARE(e->Model().Changed(), c.pending);
      // A refused value stays in the field with its error, and the model still reports the edit as
      // pending.
      if (c.pending) {
        QCOMPARE(ip->text(), c.typed);
        QVERIFY(!Find<QLabel>(*e, "LabelErrorAuth")->text().isEmpty());
      }
    }
    // Declined in the window's own check: the next page change does not ask a second time.
    answers.rules.prepend({question, Answer::No});
    w->Pages()->setCurrentIndex(3);
    QVERIFY(!e->Model().Changed());
    e->Tree()->setCurrentItem(e->Tree()->topLevelItem(1));
    Type(Find<QLineEdit>(*e, "IpEditAuth"), QStringLiteral("10.0.0.44"));
    answers.rules.prepend({QStringLiteral("Сохранить конфигурацию"), Answer::No});
    const int before = w->Host().asked.count(question);
    w->CheckAndStoreSettings(CheckMode::BeforeSave);
    QCOMPARE(w->Host().asked.count(question), before + 1);
    w->Pages()->setCurrentIndex(0);
    w->Pages()->setCurrentIndex(3);
    QCOMPARE(w->Host().asked.count(question), before + 1);
    QCOMPARE(e->Model().Items()[1].ip, std::string("10.0.0.22"));
    QVERIFY(!e->Model().Changed());
    QVERIFY(answers.unexpected.isEmpty());
  }

  // The field side takes half of the editor; nothing of it sits left of the middle.
  void authorizationFieldsStartAtHalfTheWidth() {
    Sandbox box;
    box.WithLibrary();
    Answers answers;
    answers.rules = {{QStringLiteral("Закрыть программу?"), Answer::Yes}};
    auto w = Window(answers, 0x1108);
    editors::TAAutoriz* e = OpenAuthPage(*w);
    QVERIFY(e);
    for (int width : {1100, 1700}) {
      w->resize(width, 760);
      // Events are processed so the new width is laid out before any geometry is read.
      QCoreApplication::processEvents();
      QVERIFY(e->isVisible());
      const int half = e->width() / 2;
      // The field side and the list panel may differ by one pixel, from halving an odd width.
      QVERIFY(qAbs(e->FieldSide()->width() - Find<QWidget>(*e, "PanelAuthList")->width()) <= 1);
      for (const char* name :
           {"LabelAuthIp", "IpEditAuth", "LabelAuthPort", "SpinEditAuthPort", "LabelAuthPeriod",
            "EditAuthPeriod", "BevelAuth", "ButtonAuthAdd", "ButtonAuthSave", "ButtonAuthCancel"}) {
        QWidget* x = Find<QWidget>(*e, name);
        // Every field, label and button must start at or right of the middle and end inside the
        // editor; the failure message prints the positions to show which one crossed.
        QVERIFY2(x && x->mapTo(e, QPoint(0, 0)).x() >= half,
                 qPrintable(QStringLiteral("%1 at %2, half %3, side at %4 width %5")
                                .arg(QLatin1String(name))
                                .arg(x->mapTo(e, QPoint(0, 0)).x())
                                .arg(half)
                                .arg(e->FieldSide()->x())
                                .arg(e->FieldSide()->width())));
        QVERIFY2(x->mapTo(e, QPoint(x->width(), 0)).x() <= e->width(), name);
      }
    }
  }

  // Replacing the GPRS form by the CSD form runs its closing check: a value that does not
  // pass keeps the form (and the mode) when the user wants it stored.
  void modemFormClosingCheckOnModeSwitch() {
    Sandbox box;
    box.WithLibrary();
    Answers answers;
    answers.rules = {{QStringLiteral("Закрыть программу?"), Answer::Yes}};
    auto w = Window(answers, 0x1108);
    w->Pages()->setCurrentIndex(1);
    auto* gprs = Find<QRadioButton>(*w, "RadioModeGprs");
    auto* csd = Find<QRadioButton>(*w, "RadioModeCsd");
    QVERIFY(gprs && csd && gprs->isChecked() && csd->isEnabled());
    // "0" is a value the answer field's check refuses, so the GPRS form's closing check fails when
    // storing is wanted.
    Type(Find<QLineEdit>(*w, "EditGprsAnswer"), QStringLiteral("0"));
    const QString question = QStringLiteral("Работа модема в режиме GPRS\nСохранить изменения?");
    answers.rules.prepend({question, Answer::Yes});
    csd->click();
    // With Yes the switch is refused: GPRS stays checked, the GPRS form and its error remain, and
    // the question was asked.
    QVERIFY(gprs->isChecked());
    QVERIFY(w->findChild<QLineEdit*>(QStringLiteral("EditGprsAnswer")));
    QVERIFY(!Find<QLabel>(*w, "LabelErrorGprs")->text().isEmpty());
    QVERIFY(w->Host().asked.contains(question));
    // The prepended rule is the first one in the list, so changing its answer to No lets the
    // second click drop the form and switch to CSD.
    answers.rules.first().second = Answer::No;
    csd->click();
    QVERIFY(csd->isChecked());
    QVERIFY(!w->findChild<QLineEdit*>(QStringLiteral("EditGprsAnswer")));
    QVERIFY(w->findChild<QWidget*>(QStringLiteral("PanelCsd")));
    // The CSD panel already exists before processEvents, but it is checked for visibility only
    // after events are processed.
    QCoreApplication::processEvents();
    QVERIFY(w->findChild<QWidget*>(QStringLiteral("PanelCsd"))->isVisible());
    QVERIFY(w->findChild<QWidget*>(QStringLiteral("LabelCsdHeading"))->isVisible());
    QVERIFY(answers.unexpected.isEmpty());
  }

  void gprsForm() {
    Sandbox box;
    box.WithLibrary();
    Answers answers;
    answers.rules = {{QStringLiteral("Закрыть программу?"), Answer::Yes}};
    auto w = Window(answers, 0x1108);
    w->Pages()->setCurrentIndex(1);
    auto* udp = Find<QRadioButton>(*w, "RadioGroupProtocol0");
    auto* tcp = Find<QRadioButton>(*w, "RadioGroupProtocol1");
    auto* timeout = Find<QLineEdit>(*w, "EditTcpTimeout");
    QVERIFY(udp && tcp && timeout);
    QVERIFY(udp->isChecked());
    // UDP is the starting protocol and the TCP session timeout is shown only while TCP is chosen.
    QVERIFY(!timeout->isVisibleTo(w.get()));
    tcp->click();
    QVERIFY(timeout->isVisibleTo(w.get()));
    QVERIFY(Find<QWidget>(*w, "LabelTcpTimeout")->isVisibleTo(w.get()));
    QCOMPARE(qobject_cast<QLabel*>(Find<QWidget>(*w, "LabelTcpTimeout"))->text(),
             QStringLiteral("Таймаут сессии TCP, с"));
    udp->click();
    QVERIFY(!timeout->isVisibleTo(w.get()));
    // The PIN takes digits only.
    auto* pin = Find<QLineEdit>(*w, "EditGprsPin");
    Type(pin, QStringLiteral("12a3"));
    QCOMPARE(pin->text(), QStringLiteral("123"));
    // The GPRS password is never shown in the clear.
    QCOMPARE(Find<QLineEdit>(*w, "EditGprsPassword")->echoMode(), QLineEdit::Password);

    // A type without the protocol parameter: UDP, fixed, no timeout.
    w->NewConfiguration(TypeIndex(*w, 0x06C0));
    // The form is rebuilt for the new configuration, so the radio button is looked up again.
    udp = Find<QRadioButton>(*w, "RadioGroupProtocol0");
    // Either a disabled or a hidden protocol group counts as fixed for this type.
    QVERIFY(!Find<QWidget>(*w, "RadioGroupProtocol")->isEnabled() ||
            !Find<QWidget>(*w, "RadioGroupProtocol")->isVisibleTo(w.get()));
    QVERIFY(udp->isChecked());
    QVERIFY(!Find<QLineEdit>(*w, "EditTcpTimeout")->isVisibleTo(w.get()));

    // A type without UDP: TCP, fixed, with its timeout.
    w->NewConfiguration(TypeIndex(*w, 0x06C9));
    QVERIFY(Find<QRadioButton>(*w, "RadioGroupProtocol1")->isChecked());
    QVERIFY(!Find<QWidget>(*w, "RadioGroupProtocol")->isEnabled());
    QVERIFY(Find<QLineEdit>(*w, "EditTcpTimeout")->isVisibleTo(w.get()));
  }

  void passwordDialog() {
    Sandbox box;
    box.WithLibrary();
    Answers answers;
    answers.rules = {{QStringLiteral("Закрыть программу?"), Answer::Yes}};
    auto w = Window(answers, 0x1108);
    // A configuration read from a controller locked with 12345678.
    GroupVocabulary& v = w->State()->Vocabulary();
    GroupVocabulary scratch;
    const std::string text = "12 34 56 78";
    // The scratch vocabulary turns the text into the stored value; any existing entry for the
    // parameter is removed so only one remains.
    scratch.AddWriteValue(0xF025, 0x84, 1, 0, &text);
    const int f = v.FindWriteEntry(0xF025);
    if (f >= 0) v.Entries().erase(v.Entries().begin() + f);
    WriteEntry entry;
    entry.parameter = 0xF025;
    entry.valueType = 0x84;
    entry.elementCount = 1;
    // The new entry points at the value appended next: if the vocabulary held 10 values, the new
    // one is index 10 and the entry spans 10 to 10.
    entry.first = static_cast<int32_t>(v.Values().size());
    entry.last = entry.first;
    v.Values().push_back(scratch.Values().front());
    v.Entries().push_back(entry);
    // Marks the password as masked and read from the controller; the page is shown again so the
    // field and the lock box take that state.
    w->State()->Password() = PasswordMask{true, PasswordOrigin::Controller};
    w->ShowConfiguration(w->State()->FindType(0x1108, false), 1, false);
    w->Pages()->setCurrentIndex(1);

    auto* field = Find<QLineEdit>(*w, "EditPassword");
    auto* lock = Find<QCheckBox>(*w, "CheckBoxLock");
    QVERIFY(field && lock);
    QVERIFY(lock->isChecked());
    QVERIFY(field->isVisibleTo(w.get()));
    QVERIFY(field->isReadOnly());
    QVERIFY(!lock->isEnabled());
    QCOMPARE(field->echoMode(), QLineEdit::Password);

    editors::TAparol* dialog = w->PasswordDialog();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Запрос пароля доступа к контроллеру"));
    QCOMPARE(Find<QLabel>(*dialog, "LabelPasswordRequest")->text(),
             QStringLiteral("Пароль Наладчика  "));
    QCOMPARE(dialog->SetButton()->text(), QStringLiteral("Установить"));
    QCOMPARE(dialog->CancelButton()->text(), QStringLiteral("Отмена"));

    // First showing: wrong, empty and malformed passwords keep it open; then cancel.
    QStringList messages;
    bool emptyOnShow = false;
    // The click on the field opens the dialog and returns only once it closes, so the scripted
    // input is queued with a zero timer to run while the dialog is up.
    QTimer::singleShot(0, this, [&] {
      emptyOnShow = dialog->Field()->text().isEmpty();
      for (const QString& typed : {QStringLiteral("11111111"), QString(), QStringLiteral("1234")}) {
        Type(dialog->Field(), typed);
        dialog->SetButton()->click();
        messages << dialog->Message()->text();
        // The expected list holds no "closed", so the dialog stays open after each of the three
        // refused passwords.
        if (!dialog->isVisible()) messages << QStringLiteral("closed");
      }
      Type(dialog->Field(), QStringLiteral("12345"));
      dialog->CancelButton()->click();
    });
    QTest::mouseClick(field, Qt::LeftButton);
    QVERIFY(emptyOnShow);
    QCOMPARE(
        messages,
        (QStringList{QStringLiteral("Введеный пароль не соответствует паролю в контроллере"),
                     QStringLiteral("Укажите значение пароля"),
                     QStringLiteral("Ошибка ввода пароля - пароль должен состоять из 8 "
                                    "символов\nДопускаются цифры от 0 - 9, буквы A,B,C,D,E.F")}));
    // Cancel leaves the password masked and the field read-only.
    QVERIFY(w->State()->Password().masked);
    QVERIFY(field->isReadOnly());

    // Second showing by a key: the field is empty again; the right password unlocks.
    bool emptyAgain = false;
    QTimer::singleShot(0, this, [&] {
      emptyAgain = dialog->Field()->text().isEmpty() && dialog->Message()->text().isEmpty();
      Type(dialog->Field(), QStringLiteral("12345678"));
      dialog->SetButton()->click();
    });
    field->setFocus();
    // A key press in the field opens the dialog again; its field and message start empty, and
    // afterwards the field shows exactly the unlocked password, without the pressed 5.
    QTest::keyClick(field, Qt::Key_5);
    QVERIFY(emptyAgain);
    QVERIFY(!w->State()->Password().masked);
    QVERIFY(!field->isReadOnly());
    QVERIFY(lock->isEnabled());
    QCOMPARE(field->text(), QStringLiteral("12345678"));
  }
};

// QTEST_MAIN builds the application and runs the private slots; the moc include provides the meta
// code Q_OBJECT needs for a class declared in this file.
QTEST_MAIN(GprsEditorsTest)
#include "GprsEditorsTest.moc"
