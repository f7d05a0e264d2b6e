// The uninstaller's window on the offscreen platform: the progress window's form and the
// message boxes' buttons, default button and answers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "../TestSupport.h"
#include "QtUninstallUi.h"
#include "uninstall/Startup.h"
#include "uninstall/Uninstaller.h"

namespace ctl::uninstall {
namespace {

// Presses `button` of the message box once it is shown, noting its default button.
void PressWhenShown(QMessageBox::StandardButton button, QMessageBox::StandardButton* defaultSeen,
                    QString* textSeen) {
  // A zero-delay timer fires only once an event loop runs, which here is the box's modal loop.
  // Until a box is the active modal widget, the lambda schedules itself again.
  QTimer::singleShot(0, [=] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return PressWhenShown(button, defaultSeen, textSeen);
    *defaultSeen = box->standardButton(box->defaultButton());
    *textSeen = box->text();
    box->button(button)->click();
  });
}

TEST(UninstallWindow, ProgressWindowForm) {
  TQtUninstallUi ui;
  ASSERT_NE(ui.Window(), nullptr);
  // The expected sizes are exact pixel values of the form.
  EXPECT_EQ(ui.Window()->size(), QSize(344, 46));
  EXPECT_EQ(ui.Bar()->size(), QSize(329, 25));
  EXPECT_EQ(ui.Bar()->minimum(), 0);
  EXPECT_EQ(ui.Bar()->maximum(), 100);
  ui.SetTitle("Demo removal");
  EXPECT_EQ(ui.Window()->windowTitle(), QString("Demo removal"));
  // Passing true asks for a hidden window and false for a visible one.
  ui.ShowProgressWindow(true);
  EXPECT_FALSE(ui.Window()->isVisible());
  ui.ShowProgressWindow(false);
  EXPECT_TRUE(ui.Window()->isVisible());
  ui.SetProgress(40);
  EXPECT_EQ(ui.Bar()->value(), 40);
  ui.CloseWindow();
  EXPECT_FALSE(ui.Window()->isVisible());
}

TEST(UninstallWindow, MessageBoxesAnswer) {
  TQtUninstallUi ui;
  struct Case {
    TBoxButtons buttons;
    Answer def;
    QMessageBox::StandardButton press, expectDefault;
    Answer expect;
  } cases[] = {
      {TBoxButtons::YesNo, Answer::No, QMessageBox::Yes, QMessageBox::No, Answer::Yes},
      {TBoxButtons::OkCancel, Answer::Ok, QMessageBox::Cancel, QMessageBox::Ok, Answer::Cancel},
      {TBoxButtons::AbortRetryIgnore, Answer::Retry, QMessageBox::Abort, QMessageBox::Retry, Answer::Abort},
      {TBoxButtons::Ok, Answer::Ok, QMessageBox::Ok, QMessageBox::Ok, Answer::Ok},
  };
  for (const Case& c : cases) {
    QMessageBox::StandardButton seen = QMessageBox::NoButton;
    QString text;
    PressWhenShown(c.press, &seen, &text);
    // The text uses CR LF line breaks, which the box is expected to show as single newlines.
    Answer a = ui.MessageBox("Line one\r\nLine two", "Caption", TBoxIcon::Question, c.buttons, c.def, true);
    EXPECT_EQ(a, c.expect);
    EXPECT_EQ(seen, c.expectDefault);
    EXPECT_EQ(text, QString("Line one\nLine two"));
  }
}

// A whole asking removal through the window: every box is answered with its default
// button, as a user pressing Enter would.
TEST(UninstallWindow, RemovalRunsInTheWindow) {
  test::TTempTree tree;
  test::TTestSystem sys(tree);
  tree.Write("tmp/Uninstall", "x");
  tree.Write("tmp/Uninstall.ini", "[General]\nAppName=Demo\nInstallDir=" + tree.Inst() +
                                      "\n[Messages]\n0=Demo removal\n2=Done.\n[Files]\n1=" + tree.Path("inst/a") +
                                      "\n2=" + tree.Path("inst/b") + "\n");
  tree.Write("inst/a", "x");
  tree.Write("inst/b", "x");
  TQtUninstallUi ui;
  QStringList texts;
  int barSeen = -1;
  QTimer answer;
  // Each time the timer fires, it clicks the default button of any open box, noting the box's text
  // and the bar's value at that moment.
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      texts << box->text();
      barSeen = ui.Bar()->value();
      box->defaultButton()->click();
    }
  });
  // The timer repeats every 5 ms for the whole run, so every box the removal opens is answered.
  answer.start(5);
  EXPECT_EQ(RunUninstall(sys, ui, tree.Path("tmp/Uninstall"), {"/T"}), kExitDone);
  // Only the final message appears, so no question box was shown; the bar stood at 100 when that
  // box opened.
  EXPECT_EQ(texts, QStringList{"Done."});
  EXPECT_EQ(barSeen, 100);
  EXPECT_EQ(ui.Window()->windowTitle(), QString("Demo removal"));
  EXPECT_FALSE(ui.Window()->isVisible());
  // The whole install folder is gone, and exactly one script was recorded without being run.
  EXPECT_FALSE(tree.Exists("inst"));
  EXPECT_EQ(sys.scripts.size(), 1u);
}

}  // namespace
}  // namespace ctl::uninstall

int main(int argc, char** argv) {
  // The platform must be set before QApplication is built, so that no display is needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
