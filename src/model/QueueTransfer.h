// Moving the task queue between a configuration and a controller: the memory image
// (MemoryImage.h) is written element by element, followed by the short task names, and read
// back the same way, with progress, cancel, repeats and the retry questions.
//
// The transfer talks to the controller through QueueLink, the few operations of the
// connection front it needs; EngineQueueLink puts them on an exchange engine directly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Host.h"

namespace ctl {

class Task_CL;
class TBase_Obmen;
class TFront;

inline constexpr const char* kMsgUserExit = "Выход по требованию пользователя";
inline constexpr const char* kMsgQueueWriteError = "Возникла ошибка во время записи очереди задач";
inline constexpr const char* kMsgClearQueue = "Очистить очередь задач в модуле?";
inline constexpr const char* kMsgContinue = "Продолжить?";
inline constexpr const char* kMsgNamesWritten = "Запись коротких имен задач - Выполнено";
inline constexpr const char* kMsgQueueAndNamesWritten =
    "Запись очереди задач и коротких имен задач - Выполнено";
inline constexpr const char* kMsgQueueWritten = "Запись очереди задач - Выполнено";
inline constexpr const char* kMsgReadError = "Возникла ошибка при чтении ";
inline constexpr const char* kMsgTaskNames = "названия задач";
inline constexpr const char* kMsgTaskNamesOf = "названий задач";
inline constexpr const char* kMsgParameter = "параметра ";
inline constexpr const char* kMsgReadQueueMode = "Чтение очереди задач";
inline constexpr const char* kMsgReadQueueSkip = "чтение оч.задач";
inline constexpr const char* kMsgNoQueue = "отсутствует очередь задач";
inline constexpr const char* kMsgUnknownTasks = "в очереди обнаружены неизвестные задачи";
inline constexpr const char* kMsgDone = "Выполнено";
inline constexpr const char* kMsgNoParameter = "отсутствует параметр ";
inline constexpr const char* kMsgVerifying = "Проверка записанной очереди задач";
inline constexpr const char* kMsgRewriting = "Повторная запись, в контроллере отличается ";
inline constexpr const char* kMsgVerifyMismatch =
    "Очередь задач в контроллере отличается от записанной: ";
inline constexpr const char* kMsgVerifyReadFailed = "Не удалось прочитать для проверки записи: ";
inline constexpr const char* kMsgQueueIdWrite = "запись идентификатора очереди задач ";
inline constexpr const char* kMsgReadSkipped = "Пропущено при чтении элементов: ";

// The operations of the connection to one controller that the transfer uses. Each returns
// an exchange result code (0 success) and sets message to its text.
class QueueLink {
 public:
  virtual ~QueueLink() = default;
  virtual int ReadParameter(uint16_t p, int length, std::vector<uint8_t>& data,
                            std::string& message) = 0;
  virtual int WriteParameter(uint16_t p, const uint8_t* data, int n, std::string& message) = 0;
  virtual int WriteIndexedParameter(uint16_t p, uint16_t index, const uint8_t* data, int n,
                                    bool lockFirst, std::string& message) = 0;
  // Reads count elements of size bytes from first; got receives the elements that came.
  virtual int ReadElements(uint16_t p, uint16_t first, int size, int count, int& got,
                           std::vector<uint8_t>& data, std::string& message) = 0;
  // The link's repeat count: the retry budget of a write.
  virtual int Repeats() const = 0;
  // Milliseconds of pause the transfer asks for (every 100 elements written).
  virtual void Pause(int ms);
};

// QueueLink on an exchange engine for the controller with network number n.
class EngineQueueLink : public QueueLink {
 public:
  EngineQueueLink(TBase_Obmen& engine, int n) : engine_(engine), n_(n) {}
  int ReadParameter(uint16_t p, int length, std::vector<uint8_t>& data,
                    std::string& message) override;
  int WriteParameter(uint16_t p, const uint8_t* data, int n, std::string& message) override;
  int WriteIndexedParameter(uint16_t p, uint16_t index, const uint8_t* data, int n,
                            bool lockFirst, std::string& message) override;
  int ReadElements(uint16_t p, uint16_t first, int size, int count, int& got,
                   std::vector<uint8_t>& data, std::string& message) override;
  int Repeats() const override;
  void Pause(int ms) override;

 private:
  TBase_Obmen& engine_;
  int n_;
};

// QueueLink on the connection front (with its second attempts) for network number n.
class FrontQueueLink : public QueueLink {
 public:
  FrontQueueLink(TFront& front, int n) : front_(front), n_(n) {}
  int ReadParameter(uint16_t p, int length, std::vector<uint8_t>& data,
                    std::string& message) override;
  int WriteParameter(uint16_t p, const uint8_t* data, int n, std::string& message) override;
  int WriteIndexedParameter(uint16_t p, uint16_t index, const uint8_t* data, int n,
                            bool lockFirst, std::string& message) override;
  int ReadElements(uint16_t p, uint16_t first, int size, int count, int& got,
                   std::vector<uint8_t>& data, std::string& message) override;
  int Repeats() const override;
  void Pause(int ms) override;

 private:
  TFront& front_;
  int n_;
};

// Results of WriteQueue.
constexpr int kQueueWriteDone = 0;
constexpr int kQueueWriteFailed = 1;
constexpr int kQueueWriteClear = -1;  // failed, and the user wants the queue cleared

// Kinds of queue elements in writing order (0..4 the group starts 0xF005..0xF009).
constexpr int kWriteAll = 0;
constexpr int kWriteShortNamesOnly = 8;

struct QueueWriteResult {
  int result = kQueueWriteDone;
  std::string resultText;
  std::string errorText;
  int elementsWritten = 0;    // every successful write, the repeated ones included
  int elementsRewritten = 0;  // written again because the read-back differed
};

struct QueueReadResult {
  bool ok = false;
  std::string resultText;
  std::string shortNamesText;
  // Elements the user chose to skip (Ignore): the result is then partial, never plain success.
  int skipped = 0;
  std::string partialText;  // what was skipped, when anything was
};

struct QueueWriteOptions {
  // A positive receipt carries no packet number, so a late one can be taken for the answer
  // to a later request that never arrived. The written tables are therefore read back and
  // compared, and the elements that differ written again, before the write counts as done.
  // Off only where the bare transfer is measured.
  bool verify = true;
  // How many times the differing elements are written again before the write fails.
  int verifyRounds = 3;
};

// Writes the configuration's queue (firstKind 0) or only its short names (8). The host gives
// progress, the cancel flag, the pump, the log and the questions. The write is done only when
// the controller was read to hold what was written; otherwise it fails, naming the first
// element that differs.
QueueWriteResult WriteQueue(Host& host, Task_CL& config, int firstKind, QueueLink& link,
                            const QueueWriteOptions& options = {});

// Writes the queue identifier (0xF028) of a configuration that has one, after a successful
// WriteQueue: at most twice, each write read back; beforeSecondTry runs before the second
// (to ask for write access again). True when the controller holds it (or there is none);
// otherwise false with the reason.
bool WriteQueueIdentifier(Host& host, Task_CL& config, QueueLink& link, std::string& message,
                          const std::function<void()>& beforeSecondTry = {});

// Reads the controller's queue into config, a configuration made from the module's template.
QueueReadResult ReadQueue(Host& host, Task_CL& config, QueueLink& link);

// The three-button question of exchanges: Yes repeats, Cancel leaves, Ignore skips.
Answer RetryQuestion(Host& host, const std::string& text, const std::string& modeWords,
                     const std::string& skipWords);
// The same with Yes and Cancel only.
Answer RetryQuestion2(Host& host, const std::string& text, const std::string& modeWords);
// The texts of the two questions: without skip words, the two-button one.
std::string RetryQuestionText(const std::string& text, const std::string& modeWords,
                              const std::string& skipWords);

}  // namespace ctl
