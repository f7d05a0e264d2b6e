/*
 * Qt Widgets version of the uninstaller UI. It has a fixed-size dialog with a 0–100 progress bar,
 * and builds a modal message box for each call. Each message box is logged to the console together
 * with the answer chosen, and report lines go only to the console. The hidden_ flag, set by
 * ShowProgressWindow, decides whether message boxes take the progress window as their parent.
 * ShowProgressWindow(false), SetProgress, Pump and CloseWindow process pending events, so the
 * window repaints while the removal runs between calls.
 */
#include "QtUninstallUi.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include "ConsoleUi.h"

namespace ctl::uninstall {
namespace {

// Converts UTF-8 input to a QString and turns CRLF line ends into plain newlines, so texts written
// with CRLF show no stray characters.
QString Q(std::string_view s) {
  QString t = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return t;
}

// An answer with no Qt counterpart maps to NoButton. The box has no such button, so no default
// button gets set.
QMessageBox::StandardButton ToQt(Answer a) {
  switch (a) {
    case Answer::Ok: return QMessageBox::Ok;
    case Answer::Cancel: return QMessageBox::Cancel;
    case Answer::Yes: return QMessageBox::Yes;
    case Answer::No: return QMessageBox::No;
    case Answer::Abort: return QMessageBox::Abort;
    case Answer::Retry: return QMessageBox::Retry;
    case Answer::Ignore: return QMessageBox::Ignore;
    default: return QMessageBox::NoButton;
  }
}

Answer FromQt(int b) {
  switch (b) {
    case QMessageBox::Ok: return Answer::Ok;
    case QMessageBox::Cancel: return Answer::Cancel;
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    case QMessageBox::Abort: return Answer::Abort;
    case QMessageBox::Retry: return Answer::Retry;
    case QMessageBox::Ignore: return Answer::Ignore;
    default: return Answer::None;
  }
}

// Names used in the console log line; Answer::None and any unknown value print as "none".
const char* AnswerName(Answer a) {
  switch (a) {
    case Answer::Ok: return "OK";
    case Answer::Cancel: return "Cancel";
    case Answer::Yes: return "Yes";
    case Answer::No: return "No";
    case Answer::Abort: return "Abort";
    case Answer::Retry: return "Retry";
    case Answer::Ignore: return "Ignore";
    default: return "none";
  }
}

}  // namespace

// The window is built hidden and appears only when ShowProgressWindow(false) is called. The dialog
// owns the bar through Qt parenting, which is why bar_ is a plain pointer.
TQtUninstallUi::TQtUninstallUi() {
  window_ = std::make_unique<QDialog>(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  window_->setObjectName(QStringLiteral("UninstallProgress"));
  window_->setFixedSize(344, 46);
  bar_ = new QProgressBar(window_.get());
  bar_->setObjectName(QStringLiteral("ProgressBar"));
  bar_->setGeometry(8, 10, 329, 25);
  bar_->setRange(0, 100);
  bar_->setValue(0);
  // The removal cannot be left half-done by closing the window.
  window_->setModal(false);
}

TQtUninstallUi::~TQtUninstallUi() = default;

Answer TQtUninstallUi::MessageBox(std::string_view text, std::string_view caption, TBoxIcon icon,
                                  TBoxButtons buttons, Answer defaultButton, bool onTop) {
  // When the window is hidden, the box gets no parent, so it is not tied to a window that sits
  // off-screen.
  QMessageBox box(hidden_ ? nullptr : window_.get());
  box.setObjectName(QStringLiteral("UninstallMessage"));
  box.setWindowTitle(Q(caption));
  box.setText(Q(text));
  switch (icon) {
    case TBoxIcon::Information: box.setIcon(QMessageBox::Information); break;
    case TBoxIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case TBoxIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case TBoxIcon::Question: box.setIcon(QMessageBox::Question); break;
    case TBoxIcon::None: break;
  }
  switch (buttons) {
    case TBoxButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case TBoxButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case TBoxButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case TBoxButtons::AbortRetryIgnore:
      box.setStandardButtons(QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore);
      break;
  }
  if (auto* def = qobject_cast<QPushButton*>(box.button(ToQt(defaultButton)))) box.setDefaultButton(def);
  if (onTop) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  int r = box.exec();
  // Takes the standard button that was clicked; when there is none, the value returned by exec()
  // is mapped instead. Anything unknown becomes Answer::None.
  Answer a = FromQt(box.standardButton(box.clickedButton()) != QMessageBox::NoButton
                        ? box.standardButton(box.clickedButton())
                        : r);
  PrintLine("[" + std::string(caption) + "] " + OneLine(text) + " -> " + AnswerName(a));
  return a;
}

void TQtUninstallUi::ShowProgressWindow(bool hidden) {
  hidden_ = hidden;
  if (hidden) {
    // A silent run shows nothing: the window stays off-screen and hidden.
    window_->move(-10000, -10000);
    window_->hide();
    return;
  }
  // Centres the window on the usable area of the primary screen; when there is no primary screen,
  // the window stays where it is.
  if (QScreen* s = QGuiApplication::primaryScreen())
    window_->move(s->availableGeometry().center() - window_->rect().center());
  window_->show();
  QCoreApplication::processEvents();
}

void TQtUninstallUi::SetTitle(std::string_view title) {
  window_->setWindowTitle(Q(title));
  QCoreApplication::setApplicationName(Q(title));
}

void TQtUninstallUi::SetProgress(int percent) {
  bar_->setValue(percent);
  QCoreApplication::processEvents();
}

void TQtUninstallUi::Pump() { QCoreApplication::processEvents(); }

void TQtUninstallUi::CloseWindow() {
  window_->close();
  QCoreApplication::processEvents();
}

void TQtUninstallUi::Report(std::string_view line) { PrintLine(line); }

}  // namespace ctl::uninstall
