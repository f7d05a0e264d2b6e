/*
 * Bridges long operations on a worker thread to the Qt window. UiHost collects log lines under a
 * mutex, and a 50 ms timer on the window's thread hands them out as one logLines signal; progress
 * and status leave as signals. Ask either opens a modal box directly on the window's thread, or,
 * from a worker, queues the box to that thread and waits on a condition variable that it re-checks
 * every 50 ms against the cancel flag. OperationRunner runs one worker at a time and joins it on
 * the window's thread before running its completion callback.
 */
#include "shell/UiHost.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <chrono>

#include "shell/FormView.h"

namespace ctl::shell {

namespace {

// Answer::All has no button of its own and shares YesToAll's, so FromStandard reports a click on
// it as YesToAll. Answer::None gives NoButton.
QMessageBox::StandardButton ToStandard(Answer a) {
  switch (a) {
    case Answer::Ok:
      return QMessageBox::Ok;
    case Answer::Cancel:
      return QMessageBox::Cancel;
    case Answer::Yes:
      return QMessageBox::Yes;
    case Answer::No:
      return QMessageBox::No;
    case Answer::Abort:
      return QMessageBox::Abort;
    case Answer::Retry:
      return QMessageBox::Retry;
    case Answer::Ignore:
      return QMessageBox::Ignore;
    case Answer::All:
    case Answer::YesToAll:
      return QMessageBox::YesToAll;
    case Answer::NoToAll:
      return QMessageBox::NoToAll;
    case Answer::None:
      break;
  }
  return QMessageBox::NoButton;
}

// Takes an int so that the result of standardButton() fits. Any other value, NoButton included,
// becomes Answer::None.
Answer FromStandard(int b) {
  switch (b) {
    case QMessageBox::Ok:
      return Answer::Ok;
    case QMessageBox::Cancel:
      return Answer::Cancel;
    case QMessageBox::Yes:
      return Answer::Yes;
    case QMessageBox::No:
      return Answer::No;
    case QMessageBox::Abort:
      return Answer::Abort;
    case QMessageBox::Retry:
      return Answer::Retry;
    case QMessageBox::Ignore:
      return Answer::Ignore;
    case QMessageBox::YesToAll:
      return Answer::YesToAll;
    case QMessageBox::NoToAll:
      return Answer::NoToAll;
    default:
      return Answer::None;
  }
}

// The caller owns the returned box: RunBox deletes it after exec, and the worker path marks it
// delete-on-close. When no buttons are asked for, the box still gets Ok so that it can be closed.
QMessageBox* MakeBox(QWidget* parent, const QString& text, QuestionKind kind,
                     const std::vector<Answer>& buttons) {
  QMessageBox::Icon icon = QMessageBox::Question;
  switch (kind) {
    case QuestionKind::Information:
      icon = QMessageBox::Information;
      break;
    case QuestionKind::Warning:
      icon = QMessageBox::Warning;
      break;
    case QuestionKind::Error:
      icon = QMessageBox::Critical;
      break;
    case QuestionKind::Confirmation:
      icon = QMessageBox::Question;
      break;
  }
  auto* box = new QMessageBox(icon, parent ? parent->windowTitle() : QString(), text,
                              QMessageBox::NoButton, parent);
  box->setObjectName(QStringLiteral("MessageBox"));
  box->setAccessibleName(text);
  if (buttons.empty()) box->addButton(QMessageBox::Ok);
  for (Answer a : buttons) {
    QAbstractButton* b = box->addButton(ToStandard(a));
    // A null button, such as the one for Answer::None's NoButton, is skipped before its text is
    // touched.
    if (!b) continue;
    // Qt's own translation gives Да, Нет, Отмена...; the binders' third answer has the
    // wording of their question.
    if (a == Answer::Yes) b->setText(QStringLiteral("Да"));
    if (a == Answer::No) b->setText(QStringLiteral("Нет"));
    if (a == Answer::YesToAll) b->setText(QStringLiteral("Да для всех"));
    if (a == Answer::NoToAll) b->setText(QStringLiteral("Нет для всех"));
    if (a == Answer::Ignore) b->setText(QStringLiteral("Пропустить"));
    // The accessible name is taken after the text is replaced, so it matches the caption shown.
    b->setAccessibleName(b->text());
  }
  return box;
}

}  // namespace

// Must be constructed on the window's thread: that thread's id later decides which path Ask takes,
// and the flush timer runs there.
UiHost::UiHost(QWidget* window) : QObject(window), window_(window) {
  uiThread_ = std::this_thread::get_id();
  flushTimer_.setInterval(50);
  connect(&flushTimer_, &QTimer::timeout, this, &UiHost::FlushLog);
  flushTimer_.start();
}

UiHost::~UiHost() = default;

// May be called from any thread. Lines and kinds are appended under one lock, so their indices
// stay paired.
void UiHost::Log(std::string_view text, int kind) {
  std::lock_guard lock(logMutex_);
  pendingLines_.push_back(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  pendingKinds_.push_back(kind);
}

// Swaps the pending lists out under the lock and emits outside it, so a worker's Log never waits
// on the window's slots. Nothing is emitted when there are no lines.
void UiHost::FlushLog() {
  QStringList lines;
  QList<int> kinds;
  {
    std::lock_guard lock(logMutex_);
    lines.swap(pendingLines_);
    kinds.swap(pendingKinds_);
  }
  if (!lines.isEmpty()) emit logLines(lines, kinds);
}

void UiHost::Progress(int position, int max) {
  emit progressChanged(position, max);
}

void UiHost::Status(std::string_view text, StatusColor color) {
  emit statusChanged(Q(std::string(text)), static_cast<int>(color));
}

// Blocks in exec until the box closes, reads the clicked button, then deletes the box itself.
Answer UiHost::RunBox(QWidget* parent, const QString& text, QuestionKind kind,
                      const std::vector<Answer>& buttons) {
  QMessageBox* box = MakeBox(parent, text, kind, buttons);
  box->exec();
  Answer a = FromStandard(box->standardButton(box->clickedButton()));
  delete box;
  return a;
}

Answer UiHost::Ask(std::string_view text, QuestionKind kind, const std::vector<Answer>& buttons) {
  const QString qtext = Q(std::string(text));
  // On the window's thread the text is recorded, then answered by the script or by a modal box.
  // The cancel flag is not consulted on this path.
  if (std::this_thread::get_id() == uiThread_) {
    asked.push_back(qtext);
    if (script_) return script_(qtext, buttons);
    return RunBox(window_, qtext, kind, buttons);
  }
  // A cancelled worker gets Cancel at once, with no box and without the text being recorded.
  if (cancel_) return Answer::Cancel;
  {
    std::lock_guard lock(askMutex_);
    // Cleared before the box is queued, so an answer left over from an earlier question cannot end
    // this wait.
    answered_ = false;
    answer_ = Answer::None;
  }
  // The box is opened on the window's thread; the worker never blocks that thread.
  QMetaObject::invokeMethod(
      this,
      [this, qtext, kind, buttons] {
        // Runs on the window's thread, so asked and openBox_ are only touched there.
        asked.push_back(qtext);
        auto give = [this](Answer a) {
          {
            std::lock_guard lock(askMutex_);
            answered_ = true;
            answer_ = a;
          }
          askDone_.notify_all();
        };
        if (script_) {
          give(script_(qtext, buttons));
          return;
        }
        QMessageBox* box = MakeBox(window_, qtext, kind, buttons);
        box->setAttribute(Qt::WA_DeleteOnClose);
        openBox_ = box;
        connect(box, &QMessageBox::finished, this, [this, box, give] {
          openBox_ = nullptr;
          give(FromStandard(box->standardButton(box->clickedButton())));
        });
        box->open();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(askMutex_);
  // Waking every 50 ms lets a Cancel from the window end the wait within about that time, even
  // when no answer is given.
  while (!answered_) {
    askDone_.wait_for(lock, std::chrono::milliseconds(50));
    if (cancel_ && !answered_) {
      // Cancel ends the question too: the box is closed on its own thread.
      QMetaObject::invokeMethod(
          this,
          [this] {
            if (openBox_) openBox_->reject();
          },
          Qt::QueuedConnection);
      return Answer::Cancel;
    }
  }
  return answer_;
}

OperationRunner::~OperationRunner() {
  Join();
}

bool OperationRunner::Start(std::function<void()> work, std::function<void()> done) {
  if (thread_.joinable()) return false;
  // The runner outlives the worker (its destructor joins), so the worker may name it; the
  // queued call is dropped by Qt when the runner is gone.
  thread_ = std::thread([this, work = std::move(work), done = std::move(done)] {
    work();
    QMetaObject::invokeMethod(
        this,
        [this, done] {
          // By now work() has returned, so this join on the window's thread only waits for the
          // worker to exit. Until this lambda runs, Busy stays true and Start refuses.
          if (thread_.joinable()) thread_.join();
          if (done) done();
        },
        Qt::QueuedConnection);
  });
  return true;
}

void OperationRunner::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace ctl::shell
