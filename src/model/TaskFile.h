// Task files (.tsk) of configurations and module templates: reading in the three modes,
// writing with the companion text file, and the module change through a temporary file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/TaskFileFormat.h"
#include "platform/Host.h"

namespace ctl {

class Task_CL;

enum class TaskFileMode {
  Header,    // the 128-byte header only
  Full,      // header and tasks, appended after the tasks already there
  Template,  // tasks of a module template: user bit cleared, area words taken over
};

inline constexpr const char* kMsgZipWrite = "Запись в VE_Z9.zip не поддерживается!";
inline constexpr const char* kMsgNoQueuePath = "Не указан путь к очереди задач";
inline constexpr const char* kMsgNoModuleFile = "В БД отсутствует описание модуля ";
inline constexpr const char* kMsgNoTemplateFile = "В БД отсутствует описание шаблона модуля ";
inline constexpr const char* kMsgFileIoError = "File I/O error.";
inline constexpr const char* kTempTaskBase = "tempUvaRokeDuna";

// Reads a task file into the configuration. ownHeader: in template mode, read the header
// into the configuration too (a configuration made without a file of its own). Returns the
// number T of task records the header announces, -1 when there is no file (or not even a
// header); tasksRead receives the number of tasks actually read. A damaged file
// (ending inside a record, counts past its end) keeps what was read completely and adds
// "Нарушена структура файла" with the name to the configuration's messages.
int ReadTaskFile(Task_CL& config, const std::string& path, TaskFileMode mode, bool ownHeader,
                 int* tasksRead = nullptr);
// The same from bytes at hand (tests, fuzzing, the dump); name is for the messages.
int ReadTaskFileBytes(Task_CL& config, const std::string& bytes, const std::string& name,
                      TaskFileMode mode, bool ownHeader, int* tasksRead = nullptr);

// The bytes WriteTaskFile stores (header, task and parameter records); computes the checksum
// into the header as the writer does.
std::string TaskFileBytes(Task_CL& config);

// Writes the configuration (Algorithm 2 of the file). Refuses to write into the archive
// library (host asked with kMsgZipWrite). False with *error on any failure; the old file
// is then left as it was.
bool WriteTaskFile(Task_CL& config, const std::string& path, bool addSuffix, bool writeCompanion,
                   std::string* error = nullptr, Host* host = nullptr);
// The file name WriteTaskFile uses for a path.
std::string TaskFileNameFor(const Task_CL& config, const std::string& path, bool addSuffix);

// A free temporary task-file name in folder: tempUvaRokeDuna, tempUvaRokeDuna1, ... + ".tsk".
std::string TemporaryTaskFileName(const std::string& folder);

// Moves the configuration to another module. False with message (texts joined by "\r").
bool ChangeModule(Task_CL& config, uint16_t newModule, const std::string& tempFolder,
                  const std::string& taskDir, const std::string& modDir, std::string& message);

struct TaskFileKind {
  std::string filter;
  std::string extension;
};
// The file kinds of the open and save dialogs (index 0..4; others give kind 0).
TaskFileKind FileKind(int index);

// The text length of a parameter record for the record splitter, looked up in the module
// of the configuration (0 when the entry is not a text value).
tsk::TextLengthFn TextLengthOf(const Task_CL& config);

}  // namespace ctl
