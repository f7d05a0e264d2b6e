// The task queue as the controller holds it: the queue image (0xF004), the group starts
// (0xF005..0xF009), the parameter table (0xF00A) and the flexible-parameter descriptor table
// (0xF00B), each a list of 4-byte cells; the placement of the flexible parameters in the
// module's parameter memory areas; the read-back of those tables into a configuration; and
// the short task names (0xF029) in chunks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/TaskQueue.h"

namespace ctl {

inline constexpr const char* kMsgQueueTooLarge =
    "Размер области Очереди Задач больше заданного при описании модуля";
inline constexpr const char* kMsgParamTableTooLarge =
    "Размер области Таблица параметров Задач больше заданного при описании модуля";
inline constexpr const char* kMsgFlexTableTooLarge =
    "Размер области Таблица описателей гибких задач больше заданного при описании модуля";
inline constexpr const char* kMsgProtectedArea =
    " защищенная область памяти параметров, размещение в ней запрещено";
inline constexpr const char* kMsgAreaOverflow = " переполнение памяти параметров";
inline constexpr const char* kMsgQueueNotWritten = "Очередь задач в модуль записываться не будет ";
inline constexpr const char* kMsgFlexOffset =
    "Смещение в данных (группа 0) в таблице описателей гибких параметров=";
inline constexpr const char* kMsgOutOfArea = "Выход за границы области смотри протокол обмена";
inline constexpr const char* kMsgDecodeFailed =
    "ошибки перекодировки области задач, смотри протокол обмена";

// Numbers above this are not flexible parameters.
constexpr uint16_t kLastFlexibleNumber = 0xEFFF;

// Fits flags of Task_CL::fits.
constexpr int kFitQueue = 0, kFitParams = 1, kFitFlex = 2;

// Builds the four tables from the user tasks; sets the fits flags, the group starts and the
// bytes placed per memory area. merge: descriptors follow the directory in one table.
void BuildImage(Task_CL& config, bool merge);

// Builds the image (merged) and checks it against the module. False with the messages, each
// followed by "\r", and kMsgQueueNotWritten at the end.
bool CheckImage(Task_CL& config, std::string& text, bool* hasShortNames = nullptr,
                bool* hasChecksum = nullptr);

// Builds the image and gives the occupancy of the queue area, the parameter table and the
// descriptor table in percent; false when the module gives any of their sizes as 0.
bool Occupancy(Task_CL& config, bool merge, std::array<int, 3>& percent);

// Length in bytes of the descriptor table as counted against its area (step 6).
size_t FlexTableBytes(const Task_CL& config);

// Little-endian cells of a table as one byte string.
std::string CellBytes(const std::vector<std::array<uint8_t, 4>>& cells);

// ---- Reading the image back --------------------------------------------------------------

// Kinds in reading order: 0..4 the group starts 0xF005..0xF009 (2 bytes each), 5 the queue
// image, 6 the parameter table, 7 the descriptor table, 8 the short names.
enum ReadBackKind : int {
  kReadGroup5 = 0,
  kReadGroup1 = 4,
  kReadQueue = 5,
  kReadParams = 6,
  kReadFlex = 7,
  kReadShortNames = 8,
};

// Prepares a configuration (made from the module's template) to receive the tables: drops
// its user tasks and empties the image.
void BeginReadBack(Task_CL& config);
// Passes one element read from the controller: 2 bytes for a group start, a 4-byte cell for
// the tables (missing bytes count as 0). Returns true while the table wants more cells;
// false when it is complete and the next kind begins. Short names go through
// StoreShortNameChunk.
bool ReadBackCell(Task_CL& config, int kind, const uint8_t* bytes, size_t n);

// ---- Short names -------------------------------------------------------------------------

// Chunk size d: the element size of the short-names parameter (1 when there is none or it
// does not divide 8).
int ShortNameChunkSize(const Task_CL& config);
// Number of chunks for all user tasks.
int ShortNameChunkCount(const Task_CL& config, int d);
// The d bytes of chunk `index` (bytes below 0x20 sent as blanks); log receives the log line.
std::string ShortNameChunk(const Task_CL& config, int index, int d, std::string* log = nullptr);
// Stores a chunk read back into the user task's short name. True while more chunks follow.
bool StoreShortNameChunk(Task_CL& config, int index, int d, const uint8_t* bytes, size_t n,
                         std::string* log = nullptr);

}  // namespace ctl
