// The readable text form of a task file (.tsk), for the people who maintain the device
// library's template queues: TASK/XXXX.tsk.txt, compiled by `ctllib compile` and printed back
// by `ctllib dump`. Same document rules as the library text form (library/LibraryText.h):
// "[section]" headings, "key = value" lines, texts in double quotes, numbers decimal or 0x.
// Printing a file and compiling the print gives back the same bytes.
//
//   [queue]   name, short_text, marker (checksum marker), word60, word62, module, word66,
//             area0 .. area13 (only when not 0), word126, task_count (only when it differs
//             from the number of [task] sections: a damaged file), trailing
//   [task]    name, short_name, algorithm, user (yes/no), group (0..7), flags.other (flag
//             bits 4-7 when not 0), number (default: the record's position k for a user
//             task, else 0xFFFE - k), word64 (default 0xFFFF), byte67, word68 (default
//             0xFFFF), word70, dword72, word76 (default: number), param_count (default:
//             the [param] sections that follow)
//   [param]   internal, name, short_name, type_word, value0, value1 — or, for a text
//             value, text (the bytes of the value, spread over records of 4 bytes each),
//             length (pads the text with blanks to that many bytes, as the program
//             writes text values), records (number of records when not given by the
//             text); task_number (default: the task's number), position, group, word70,
//             byte80 (default 1), bytes81 (3 bytes, default 0), cont.N.raw (a continuation
//             record that is not a plain copy)
//
// Fields the text does not mention keep their defaults; a ".raw" key gives the exact bytes
// of a fixed text field that holds more than its text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "library/LibraryText.h"
#include "model/TaskFileFormat.h"

namespace ctl::tsktext {

libtext::Document TaskDocument(const tsk::TaskFileLayout& layout);
bool TaskFromDocument(const libtext::Document& doc, tsk::TaskFileLayout& layout,
                      std::vector<std::string>& errors);

std::string PrintTask(const tsk::TaskFileLayout& layout);
bool ParseTask(std::string_view text, tsk::TaskFileLayout& layout,
               std::vector<std::string>& errors);

// Splits a task file for printing: text values are recognised through the library's
// algorithms when the file's module can be loaded (the library located from path, or
// already open); otherwise every record prints as a plain parameter record. Findings say
// what could not be resolved.
tsk::TaskFileLayout SplitForPrint(const std::string& bytes, const std::string& path,
                                  std::vector<std::string>& findings);

// Compiles the text form into the bytes of a .tsk file.
bool CompileTask(std::string_view text, std::string& bytes, std::vector<std::string>& errors);

}  // namespace ctl::tsktext
