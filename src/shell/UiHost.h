// The window's side of the Host interface. Long operations run on a worker thread (see
// OperationRunner) and reach the window only through this object:
// - log lines are collected and handed to the window in batches (one append every ~50 ms);
// - progress and status are signals, queued to the window's thread;
// - a question is a message box opened on the window's thread; the worker waits for the
//   answer together with the cancel flag, so a cancel also ends a pending question;
// - the cancel flag is an atomic the operation polls.
// Questions asked on the window's own thread (the binders' checks) are ordinary modal
// message boxes. Tests may script the answers instead.
#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/Host.h"

class QWidget;
class QMessageBox;

namespace ctl::shell {

class UiHost : public QObject, public Host {
  Q_OBJECT
 public:
  explicit UiHost(QWidget* window);
  ~UiHost() override;

  void Log(std::string_view text, int kind) override;
  int LogLevel() const override { return logLevel_.load(); }
  void Progress(int position, int max) override;
  void Status(std::string_view text, StatusColor color) override;
  Answer Ask(std::string_view text, QuestionKind kind, const std::vector<Answer>& buttons) override;
  void Pump() override {}
  bool Cancelled() const override { return cancel_.load(); }

  void SetLogLevel(int level) { logLevel_ = level; }
  void Cancel() { cancel_ = true; }
  void ResetCancel() { cancel_ = false; }
  // Hands the collected log lines to the window now.
  void FlushLog();

  // Tests answer questions without showing a box: (text, buttons) -> answer.
  using Script = std::function<Answer(const QString&, const std::vector<Answer>&)>;
  void SetScript(Script script) { script_ = std::move(script); }
  // The texts of every question asked, for tests.
  QStringList asked;

  // Builds and runs one message box on the window's thread (modal).
  static Answer RunBox(QWidget* parent, const QString& text, QuestionKind kind,
                       const std::vector<Answer>& buttons);

 signals:
  void logLines(const QStringList& lines, const QList<int>& kinds);
  void progressChanged(int position, int max);
  void statusChanged(const QString& text, int color);

 private:
  QWidget* window_;
  std::thread::id uiThread_;
  std::atomic<bool> cancel_{false};
  std::atomic<int> logLevel_{0};
  std::mutex logMutex_;
  QStringList pendingLines_;
  QList<int> pendingKinds_;
  QTimer flushTimer_;
  Script script_;
  // The question a worker waits on.
  std::mutex askMutex_;
  std::condition_variable askDone_;
  bool answered_ = false;
  Answer answer_ = Answer::None;
  QMessageBox* openBox_ = nullptr;
};

// Runs one long operation on a worker thread; `done` runs afterwards on the window's thread.
class OperationRunner : public QObject {
  Q_OBJECT
 public:
  explicit OperationRunner(QObject* parent = nullptr) : QObject(parent) {}
  ~OperationRunner() override;
  bool Busy() const { return thread_.joinable(); }
  // False when an operation is already running.
  bool Start(std::function<void()> work, std::function<void()> done);
  // Waits for the worker to end (at exit, after Cancel).
  void Join();

 private:
  std::thread thread_;
};

}  // namespace ctl::shell
