// The alarm task editor, the SMS task editor and the alarm signals dialog driven through
// the real window on the offscreen platform: adding, editing and deleting tasks and slots,
// the checks and questions, alarm signals taken from the sample Orvel configurations, the
// memory limit, bad device files and bad field input, and save/open with the history file.
//
// The task model has members named "slots": its headers come before Qt's, and Qt's keyword
// macro is dropped after the includes.
#include "ops/AlarmForms.h"
#include "ops/AlarmSignals.h"
#include "ops/AlarmWriteChecks.h"
#include "ops/GprsAuth.h"
#include "ops/TaskGroupEdit.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "../shell/ShellTestMain.h"
#include "editors/AlarmSignalsDialog.h"
#include "editors/AlarmTaskEditor.h"
#include "platform/Files.h"
#include "shell/FormView.h"

#undef slots

using namespace ctl;
using namespace ctl::editors;
using namespace ctl::shell;
using namespace ctl::shell::test;

namespace {

QString Samples() {
  return BinDir() + QStringLiteral("/samples/");
}

template <typename W>
W* Find(QWidget* w, const char* name) {
  W* found = w ? w->findChild<W*>(QString::fromLatin1(name)) : nullptr;
  if (!found) qWarning("no widget %s", name);
  return found;
}

void Type(QLineEdit* e, const QString& text) {
  e->setFocus();
  e->selectAll();
  QTest::keyClick(e, Qt::Key_Backspace);
  bool ascii = true;
  for (QChar c : text) ascii = ascii && c.unicode() < 128;
  if (ascii) {
    QTest::keyClicks(e, text);
  } else {
    // Key clicks are Latin only: Russian text arrives as an edit of the whole field.
    e->setText(text);
    Q_EMIT e->textEdited(text);
  }
}

QStringList TopTexts(QTreeWidget* t) {
  QStringList out;
  for (int i = 0; i < t->topLevelItemCount(); ++i) out << t->topLevelItem(i)->text(0);
  return out;
}

int Tasks(TAtask& w, int group) {
  return static_cast<int>(w.State()->Vocabulary().GroupTaskCount(group));
}

}  // namespace

class AlarmEditorsTest : public QObject {
  Q_OBJECT

  // A window with a new 06C9 configuration in CSD mode (the alarm page open without an
  // authorization), network numbers in hexadecimal.
  struct Rig {
    Sandbox box;
    Answers answers;
    std::unique_ptr<TAtask> w;
    AlarmTaskEditorWidget* alarm = nullptr;
    AlarmTaskEditorWidget* sms = nullptr;
    bool Make() {
      if (!LibraryBuilt() || !QFile::exists(Samples() + QStringLiteral("orvel-pd8.tsk")))
        return false;
      box.WithLibrary();
      w = MakeWindow(&answers);
      w->FirstActivation();
      Find<QCheckBox>(w.get(), "CheckBoxDecHexSetN")->setChecked(true);
      int index = -1;
      for (size_t i = 0; i < w->State()->Types().size(); ++i)
        if (w->State()->Types()[i].code == 0x06C9) index = static_cast<int>(i);
      if (index < 0) return false;
      w->NewConfiguration(index);
      Find<QRadioButton>(w.get(), "RadioModeCsd")->click();
      Attach();
      return alarm && sms;
    }
    void Attach() {
      alarm = w->AlarmEditorsHolder() ? w->AlarmEditorsHolder()->Editor(kGroupAvar32) : nullptr;
      sms = w->AlarmEditorsHolder() ? w->AlarmEditorsHolder()->Editor(kGroupSms) : nullptr;
    }
    int TaskCount() const { return w->State()->Configuration()->TaskCount(); }
  };

  static QString Label(AlarmTaskEditorWidget* e, const char* id) {
    auto* l = Find<QLabel>(e, id);
    return l ? l->text() : QStringLiteral("?");
  }
  static void Fill(AlarmTaskEditorWidget* e, const QString& net, const QString& param,
                   const QString& delay) {
    Type(Find<QLineEdit>(e, "EditTaskNet"), net);
    Type(Find<QLineEdit>(e, "EditTaskParam"), param);
    Type(Find<QLineEdit>(e, "EditTaskDelay"), delay);
  }
  static void Save(AlarmTaskEditorWidget* e) { Find<QPushButton>(e, alarmform::kSave)->click(); }
  static void Trigger(AlarmTaskEditorWidget* e, const char* item) {
    e->PrepareMenu();
    QAction* a = e->Menu()->findChild<QAction*>(QString::fromLatin1(item));
    QVERIFY2(a && a->isVisible() && a->isEnabled(), item);
    a->trigger();
  }
  // Ticks the parameters of a device tree's task node (all of them).
  static void TickTask(AlarmSignalsDialog& d, int task) {
    d.Tree()->topLevelItem(task)->setCheckState(0, Qt::Checked);
  }
  static void SetNet(AlarmSignalsDialog& d, const QString& net) {
    auto* e = Find<QLineEdit>(&d, "EditSignalsNet");
    e->setReadOnly(false);
    Type(e, net);
  }

 private Q_SLOTS:
  void alarmEditorAddEditClearDelete() {
    Rig r;
    if (!r.Make()) QSKIP("the sample library or samples are not built");
    QCOMPARE(r.alarm->parentWidget()->objectName(), QStringLiteral("PanelAlarmTasks"));
    QCOMPARE(r.sms->parentWidget()->objectName(), QStringLiteral("PanelSmsTasks"));
    QCOMPARE(r.alarm->Tree()->topLevelItemCount(), 0);
    QCOMPARE(Label(r.alarm, alarmform::kMode), QStringLiteral("Режим \"Добавление\""));
    QCOMPARE(Label(r.alarm, "LabelTaskNet"), QStringLiteral("Сетевой номер Orvel по CAN-BUS  "));
    QVERIFY(!Label(r.alarm, alarmform::kNotes).isEmpty());  // from the reference file
    const int before = r.TaskCount();

    // The delay must be at least 4 s: nothing is added.
    Fill(r.alarm, QStringLiteral("0a"), QStringLiteral("0100"), QStringLiteral("3"));
    QCOMPARE(Find<QLineEdit>(r.alarm, "EditTaskNet")->text(), QStringLiteral("0A"));
    Save(r.alarm);
    QCOMPARE(Label(r.alarm, alarmform::kError), QString::fromUtf8(kMsgDelayMin4));
    QCOMPARE(r.TaskCount(), before);
    Type(Find<QLineEdit>(r.alarm, "EditTaskDelay"), QStringLiteral("4"));
    Save(r.alarm);
    QCOMPARE(Label(r.alarm, alarmform::kError), QString());
    QCOMPARE(r.TaskCount(), before + 1);
    QCOMPARE(r.alarm->Tree()->topLevelItemCount(), 1);
    QTreeWidgetItem* task = r.alarm->Tree()->topLevelItem(0);
    QCOMPARE(task->childCount(), 32);
    QCOMPARE(task->child(0)->text(0),
             QStringLiteral("Pазряд 00  / Сетевой №  0A / № параметра  0100"));
    QCOMPARE(task->child(5)->text(0), QStringLiteral("Pазряд 05 -"));
    // Auto-advance: slot 1 is next, in editing mode; the count reached the window.
    QCOMPARE(r.alarm->Tree()->currentItem(), task->child(1));
    QCOMPARE(Label(r.alarm, alarmform::kMode), QStringLiteral("Режим \"Редактирование\""));
    QCOMPARE(Tasks(*r.w, kGroupAvar32), 1);
    QCOMPARE(Find<QLabel>(r.w.get(), "LabelAlarmTaskCount")->text(),
             QStringLiteral("Задач сбора аварийных сигналов: 1"));
    QVERIFY(r.w->Modified());

    // Editing slot 0; another slot cannot be chosen while the edit is pending.
    r.alarm->Tree()->setCurrentItem(task->child(0));
    QCOMPARE(Find<QLineEdit>(r.alarm, "EditTaskParam")->text(), QStringLiteral("0100"));
    Type(Find<QLineEdit>(r.alarm, "EditTaskParam"), QStringLiteral("0101"));
    r.alarm->Tree()->setCurrentItem(r.alarm->Tree()->topLevelItem(0)->child(2));
    QCOMPARE(Label(r.alarm, alarmform::kError), QString::fromUtf8(kMsgSaveOrCancel));
    QCOMPARE(r.alarm->Session().SelectedSlot(), 0);
    Save(r.alarm);
    task = r.alarm->Tree()->topLevelItem(0);
    QCOMPARE(task->child(0)->text(0),
             QStringLiteral("Pазряд 00  / Сетевой №  0A / № параметра  0101"));

    // Clearing the slot asks with the slot named.
    r.alarm->Tree()->setCurrentItem(task->child(0));
    r.answers.rules = {{QStringLiteral("Удалить параметр \"Pазряд 00"), Answer::Yes}};
    Trigger(r.alarm, "ItemClearSlot");
    QCOMPARE(r.alarm->Tree()->topLevelItem(0)->child(0)->text(0), QStringLiteral("Pазряд 00 -"));

    // A single-signal task by hand.
    Trigger(r.alarm, "ItemAddSingle");
    QCOMPARE(Label(r.alarm, alarmform::kTitle),
             QStringLiteral("Задача \"Аварийный сигнал из объединенного\n32-х битного параметра\""));
    Fill(r.alarm, QStringLiteral("0C"), QStringLiteral("0200"), QStringLiteral("5"));
    Save(r.alarm);
    QCOMPARE(r.alarm->Tree()->topLevelItemCount(), 2);
    QCOMPARE(r.alarm->Tree()->topLevelItem(1)->childCount(), 1);
    QCOMPARE(Tasks(*r.w, kGroupAvarSB), 1);
    QCOMPARE(Find<QLabel>(r.w.get(), "LabelAlarmTaskCount")->text(),
             QStringLiteral("Задач сбора аварийных сигналов: 2"));

    // Deleting the single-signal task, then all.
    r.alarm->Tree()->setCurrentItem(r.alarm->Tree()->topLevelItem(1)->child(0));
    const QString name = r.alarm->Tree()->topLevelItem(1)->text(0);
    r.answers.rules = {{QStringLiteral("Удалить задачу \"") + name + QStringLiteral("\"?"),
                        Answer::Yes}};
    Trigger(r.alarm, "ItemDeleteTask");
    QCOMPARE(r.alarm->Tree()->topLevelItemCount(), 1);
    QCOMPARE(Tasks(*r.w, kGroupAvarSB), 0);
    r.answers.rules = {{QStringLiteral("Удалить все задачи?"), Answer::Yes}};
    Trigger(r.alarm, "ItemDeleteAll");
    QCOMPARE(r.alarm->Tree()->topLevelItemCount(), 0);
    QCOMPARE(r.TaskCount(), before);
    QCOMPARE(Tasks(*r.w, kGroupAvar32), 0);
    QVERIFY2(r.answers.unexpected.isEmpty(), qPrintable(r.answers.unexpected.join("|")));
  }

  // Before a write the alarm tasks need an authorization task and, in CSD mode, the
  // recipient's phone number; the window refuses with the error on the recipient's label
  // and shows the channels page.
  void writeChecksOfTheAlarmTasks() {
    Rig r;
    if (!r.Make()) QSKIP("the sample library or samples are not built");
    auto recipientError = [&] {
      auto* l = r.w->findChild<QLabel*>(QStringLiteral("LabelErrorAlarm"));
      return l ? l->text() : QStringLiteral("?");
    };
    Fill(r.alarm, QStringLiteral("0A"), QStringLiteral("0100"), QStringLiteral("5"));
    Save(r.alarm);
    QCOMPARE(Tasks(*r.w, kGroupAvar32), 1);
    QVERIFY(!r.w->CheckAndStoreSettings(CheckMode::BeforeWrite));
    QVERIFY2(recipientError().startsWith(
                 QStringLiteral("Сообщения об авариях не подерживаются без настроенной авторизации.")),
             qPrintable(recipientError()));
    QCOMPARE(r.w->Pages()->currentIndex(), 1);

    // With an authorization task the recipient's phone is still missing.
    EditContext ctx;
    ctx.config = r.w->State()->Configuration();
    ctx.vocab = &r.w->State()->Vocabulary();
    GprsAuthEditor auth(ctx, 4);
    std::string m;
    QVERIFY2(auth.Add(AuthFields{"10.0.0.7", "CAF8", "300", "00"}, m) >= 0, m.c_str());
    QCOMPARE(Tasks(*r.w, kGroupAu), 1);
    // The recipient's frame is shown with the missing phone: named by the window while the
    // frame was hidden, by the recipient's own field check once it shows.
    QVERIFY(!r.w->CheckAndStoreSettings(CheckMode::BeforeWrite));
    const QString missing = recipientError();
    QVERIFY2(missing == QString::fromUtf8(kMsgNoRecipient) ||
                 missing.contains(QStringLiteral("Номер телефона получателя")),
             qPrintable(missing));
    QVERIFY2(r.answers.unexpected.isEmpty(), qPrintable(r.answers.unexpected.join("|")));
    // Before a save the errors may be ignored.
    r.answers.rules = {{QString::fromUtf8(kMsgNoRecipient), Answer::No},
                       {QStringLiteral("Номер телефона получателя"), Answer::No}};
    QVERIFY(r.w->CheckAndStoreSettings(CheckMode::BeforeSave));
  }

  void smsEditorChecksAndPhoneNodes() {
    Rig r;
    if (!r.Make()) QSKIP("the sample library or samples are not built");
    const int before = r.TaskCount();
    QVERIFY(Find<QPushButton>(r.sms, alarmform::kAdd));
    struct Bad {
      QString net, param, phone, text, error;
    } bad[] = {
        // The binder's messages name the field by its caption as shown (two blanks appended);
        // its key rules drop the letters of the phone number.
        {"", "0100", "+79161234567", "Пламя", "Параметр \"Сетевой номер Orvel по CAN-BUS  \" не указан"},
        {"05", "", "+79161234567", "Пламя", "Параметр \"Номер параметра Orvel  \" не указан"},
        {"05", "0100", "12ab34", "Пламя", "Параметр \"Номер телефона (+7...)  \"  введен не полностью"},
        {"05", "0100", "+7916", "Пламя", "Параметр \"Номер телефона (+7...)  \"  введен не полностью"},
        {"05", "0100", "+79161234567", "", "Параметр \"Текст сообщения об аварии   \" не указан"},
    };
    for (const Bad& b : bad) {
      Fill(r.sms, b.net, b.param, QStringLiteral("2"));
      Type(Find<QLineEdit>(r.sms, "EditTaskPhone"), b.phone);
      Type(Find<QLineEdit>(r.sms, "EditTaskText"), b.text);
      Save(r.sms);
      QVERIFY2(Label(r.sms, alarmform::kError).startsWith(b.error),
               qPrintable(Label(r.sms, alarmform::kError)));
      QCOMPARE(r.TaskCount(), before);
    }
    // Keys the field's value type does not take are dropped as they are typed.
    Fill(r.sms, QStringLiteral("Z5"), QStringLiteral("G100"), QStringLiteral("2"));
    QCOMPARE(Find<QLineEdit>(r.sms, "EditTaskNet")->text(), QStringLiteral("5"));
    QCOMPARE(Find<QLineEdit>(r.sms, "EditTaskParam")->text(), QStringLiteral("100"));
    Fill(r.sms, QStringLiteral("05"), QStringLiteral("0100"), QStringLiteral("2"));
    Type(Find<QLineEdit>(r.sms, "EditTaskPhone"), QStringLiteral("89161234567"));
    Type(Find<QLineEdit>(r.sms, "EditTaskText"), QStringLiteral("Пламя"));
    Save(r.sms);
    QCOMPARE(Label(r.sms, alarmform::kError), QString());
    Find<QPushButton>(r.sms, alarmform::kAdd)->click();
    QCOMPARE(Label(r.sms, alarmform::kMode), QStringLiteral("Режим \"Добавление\""));
    Fill(r.sms, QStringLiteral("06"), QStringLiteral("0101"), QStringLiteral("2"));
    Type(Find<QLineEdit>(r.sms, "EditTaskPhone"), QStringLiteral("+79161234567"));
    Type(Find<QLineEdit>(r.sms, "EditTaskText"), QStringLiteral("Тяга"));
    Save(r.sms);
    QCOMPARE(TopTexts(r.sms->Tree()), QStringList{QStringLiteral("Номер телефона +79161234567")});
    QCOMPARE(r.sms->Tree()->topLevelItem(0)->childCount(), 2);
    QCOMPARE(r.sms->Tree()->topLevelItem(0)->child(1)->text(0),
             QStringLiteral("Сетевой №  06 / № параметра  0101"));
    QCOMPARE(Tasks(*r.w, kGroupSms), 2);
    QCOMPARE(Find<QLabel>(r.w.get(), "LabelSmsTaskCount")->text(),
             QStringLiteral("Задач отправки SMS: 2"));
  }

  void signalsFromDeviceConfigurations() {
    Rig r;
    if (!r.Make()) QSKIP("the sample library or samples are not built");
    const QString pd8 = Samples() + QStringLiteral("orvel-pd8.tsk");
    const QString combined = Samples() + QStringLiteral("orvel-pd8-combined.tsk");
    r.answers.rules = {{QStringLiteral("назначить равным 0A?"), Answer::Yes},
                       {QStringLiteral("назначить равным 0B?"), Answer::Yes}};
    QString conflict;
    r.alarm->runDialog = [&](AlarmSignalsDialog& d) {
      QCOMPARE(d.windowTitle(), QString::fromUtf8(kItemFromFile));
      QVERIFY(d.PathMode());
      QVERIFY(!d.ApplyButton()->isEnabled());
      d.ChoosePath(pd8);
      QVERIFY(d.Signals().loaded);
      QCOMPARE(d.Tree()->topLevelItemCount(), 2);
      SetNet(d, QStringLiteral("0A"));
      TickTask(d, 0);
      QCOMPARE(d.Tree()->topLevelItem(0)->child(3)->checkState(0), Qt::Checked);
      QVERIFY(d.ApplyButton()->isEnabled());
      Find<QPushButton>(&d, "ButtonSignalsApply")->click();
      QCOMPARE(d.Message(), Q(kMsgAddedToMain));
      QVERIFY(!d.PathMode());  // the used file is now in the list
      QCOMPARE(d.Tree()->topLevelItem(0)->child(0)->foreground(0).color(), QColor(0, 0, 255));
      QCOMPARE(d.Tree()->topLevelItem(0)->checkState(0), Qt::Unchecked);

      // The same signals with another delay: asked once, "Нет для всех" keeps them all.
      Type(Find<QLineEdit>(&d, "EditSignalsDelay"), QStringLiteral("7"));
      TickTask(d, 0);
      r.answers.rules.append({QStringLiteral("c другими значениями"), Answer::NoToAll});
      const int asked = r.w->Host().asked.size();
      d.Apply();
      QCOMPARE(r.w->Host().asked.size() - asked, 2);  // the number, then one change question

      // The combined device: bits join the collection task, combined parameters make
      // single-signal tasks. Its number may not be the one of the first file.
      d.ChoosePath(combined);
      QCOMPARE(d.Tree()->topLevelItemCount(), 2);
      QCOMPARE(d.Signals().tasks[1].type, 1);
      SetNet(d, QStringLiteral("0A"));
      TickTask(d, 0);
      TickTask(d, 1);
      d.Apply();
      conflict = d.Message();
      SetNet(d, QStringLiteral("0B"));
      Type(Find<QLineEdit>(&d, "EditSignalsDelay"), QStringLiteral("5"));
      QVERIFY(d.Apply());
      Find<QPushButton>(&d, "ButtonSignalsExit")->click();
    };
    Trigger(r.alarm, "ItemFromFile");
    QVERIFY2(conflict.startsWith(QStringLiteral("Сетевой номер 0A назначен для модуля \"Orvel ПД-8\"\n") +
                                 pd8 + QStringLiteral("\nУкажите другой номер модуля")),
             qPrintable(conflict));
    // One collection task (8 + 4 bits) and 8 single-signal tasks.
    const auto& tasks = r.alarm->Session().Editor().Tasks();
    QCOMPARE(r.alarm->Session().Editor().Count(kSubCollection), 1);
    QCOMPARE(r.alarm->Session().Editor().Count(kSubSingle), 8);
    QCOMPARE(tasks[0].slots[0].delay, 4);
    QCOMPARE(tasks[0].slots[8].net, 0x0B);
    QCOMPARE(tasks[0].slots[8].param, 0x180);
    QCOMPARE(r.alarm->Tree()->topLevelItemCount(), 9);
    QCOMPARE(Tasks(*r.w, kGroupAvarSB), 8);
    QCOMPARE(r.w->AlarmEditorsHolder()->History().Entries().size(), size_t{2});
    QVERIFY(r.w->Modified());
  }

  void badDeviceFilesAndMemoryLimit() {
    Rig r;
    if (!r.Make()) QSKIP("the sample library or samples are not built");
    std::string bytes;
    QVERIFY(ReadFileBytes(S(Samples() + QStringLiteral("orvel-pd8.tsk")), bytes));
    const QString cut = r.box.dir.path() + QStringLiteral("/cut.tsk");
    const QString foreign = r.box.dir.path() + QStringLiteral("/foreign.tsk");
    const QString text = r.box.dir.path() + QStringLiteral("/notes.tsk");
    QVERIFY(WriteFileAtomic(S(cut), bytes.substr(0, 60)));
    std::string other = bytes;
    other[64] = 0x77;  // a module no library knows
    QVERIFY(WriteFileAtomic(S(foreign), other));
    QVERIFY(WriteFileAtomic(S(text), "[Way_Tsk]\n0A=C:\\x.tsk\n"));
    const int before = r.TaskCount();
    int refusals = 0;
    r.answers.rules = {{QStringLiteral("назначить равным 0A?"), Answer::Yes},
                       {QStringLiteral("Нельзя добавить задачу \"добавление сигналов в список аварий\""),
                        Answer::Ok}};
    QString refusal;
    r.alarm->runDialog = [&](AlarmSignalsDialog& d) {
      for (const QString& p : {cut, foreign, text}) {
        d.ChoosePath(p);
        QVERIFY(!d.Signals().loaded);
        QCOMPARE(d.Tree()->topLevelItemCount(), 0);
        QVERIFY2(!d.Message().isEmpty(), qPrintable(p));
        QVERIFY(!d.ApplyButton()->isEnabled());
      }
      QCOMPARE(r.TaskCount(), before);
      // 1000 signals need 32 collection tasks; the memory holds fewer.
      d.ChoosePath(Samples() + QStringLiteral("orvel-bits1000.tsk"));
      SetNet(d, QStringLiteral("0A"));
      d.TickAll(true);
      QVERIFY(!d.Apply());
      refusal = d.Message();
      for (const QString& q : r.w->Host().asked)
        if (q.contains(QStringLiteral("Нельзя добавить"))) ++refusals;
      d.Exit();
    };
    Trigger(r.alarm, "ItemFromFile");
    QVERIFY2(refusal.endsWith(QStringLiteral(
                 "Нельзя добавить задачу \"добавление сигналов в список аварий\"\nдля продолжения "
                 "работы - удалите лишние задачи")),
             qPrintable(refusal));
    QCOMPARE(refusals, 1);
    // Tasks written before the refusal stay; the memory is full now.
    const int full = r.TaskCount();
    QVERIFY(full > before);
    QVERIFY(!r.alarm->Session().Editor().AddingAllowed());
    // Adding by hand is refused with the message; nothing changes.
    r.answers.rules = {{QStringLiteral("Нельзя добавить \nдля продолжения работы - удалите лишние задачи"),
                        Answer::Ok}};
    r.alarm->PrepareMenu();
    QVERIFY(!r.alarm->Menu()->findChild<QAction*>(QStringLiteral("ItemAddCollection"))->isEnabled());
    r.alarm->AddByHand(kSubCollection);
    Fill(r.alarm, QStringLiteral("0D"), QStringLiteral("0100"), QStringLiteral("4"));
    Save(r.alarm);
    QCOMPARE(r.TaskCount(), full);
    QVERIFY(Label(r.alarm, alarmform::kError).contains(QStringLiteral("Нельзя добавить")));
    QVERIFY2(r.answers.unexpected.isEmpty(), qPrintable(r.answers.unexpected.join("|")));
  }

  void saveThenOpenKeepsTasksSettingsAndHistory() {
    Rig r;
    if (!r.Make()) QSKIP("the sample library or samples are not built");
    const QString pd8 = Samples() + QStringLiteral("orvel-pd8.tsk");
    r.answers.rules = {{QStringLiteral("назначить равным 2C?"), Answer::Yes}};
    r.alarm->runDialog = [&](AlarmSignalsDialog& d) {
      d.ChoosePath(pd8);
      SetNet(d, QStringLiteral("2C"));
      TickTask(d, 1);
      QVERIFY(d.Apply());
      d.Exit();
    };
    Trigger(r.alarm, "ItemFromFile");
    Fill(r.sms, QStringLiteral("2C"), QStringLiteral("0100"), QStringLiteral("3"));
    Type(Find<QLineEdit>(r.sms, "EditTaskPhone"), QStringLiteral("+79161234567"));
    Type(Find<QLineEdit>(r.sms, "EditTaskText"), QStringLiteral("Пламя котла"));
    Save(r.sms);
    const auto alarms = r.alarm->Session().Editor().Tasks();
    QCOMPARE(alarms.size(), size_t{1});
    const QString path = r.box.dir.path() + QStringLiteral("/conf.tsk");
    QVERIFY(r.w->SaveConfiguration(path));
    QVERIFY(QFile::exists(path));
    QVERIFY(QFile::exists(r.box.dir.path() + QStringLiteral("/conf.prm")));
    QFile hist(r.box.dir.path() + QStringLiteral("/conf_hist.ini"));
    QVERIFY(hist.open(QIODevice::ReadOnly));
    const QByteArray h = hist.readAll();
    QVERIFY2(h.contains("[Way_Tsk]") && h.contains("2C=" + pd8.toUtf8()), h.constData());

    // A new configuration, then the saved one again.
    r.w->NewConfiguration(0);
    QVERIFY(r.w->OpenConfiguration(path));
    r.Attach();
    QVERIFY(r.alarm && r.sms);
    const auto back = r.alarm->Session().Editor().Tasks();
    QCOMPARE(back.size(), alarms.size());
    for (size_t s = 0; s < 32; ++s) {
      QCOMPARE(back[0].slots[s].net, alarms[0].slots[s].net);
      QCOMPARE(back[0].slots[s].param, alarms[0].slots[s].param);
      QCOMPARE(back[0].slots[s].delay, alarms[0].slots[s].delay);
    }
    QCOMPARE(back[0].slots[0].param, 0x10B);
    QCOMPARE(TopTexts(r.sms->Tree()), QStringList{QStringLiteral("Номер телефона +79161234567")});
    QCOMPARE(r.sms->Session().Editor().Tasks()[0].text, std::string("Пламя котла"));
    QCOMPARE(Tasks(*r.w, kGroupAvar32), 1);
    QCOMPARE(Tasks(*r.w, kGroupSms), 1);
    // The history came back with the configuration: the file is offered from the list.
    QCOMPARE(r.w->AlarmEditorsHolder()->History().FindPath(S(pd8)), 0);
    r.alarm->runDialog = [&](AlarmSignalsDialog& d) {
      QVERIFY(!d.PathMode());
      QCOMPARE(d.CurrentPath(), pd8);
      QCOMPARE(Find<QLineEdit>(&d, "EditSignalsNet")->text(), QStringLiteral("2C"));
      QVERIFY(Find<QLineEdit>(&d, "EditSignalsNet")->isReadOnly());
      d.Exit();
    };
    Trigger(r.alarm, "ItemFromFile");
  }
};

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ctl::shell::InstallRussianTranslations();
  AlarmEditorsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "AlarmEditorsTest.moc"
