// Fills a simulated controller's parameter set: the fixed parameters, a small built-in
// description, the parameters that its type's template in the device library refers to
// (with their element sizes and counts, and the queue table sizes of the module), the
// reference file's time-synchronisation, modem and default rows, a configuration file's
// task queue (loaded into the queue tables as a controller holds it), and a parameter list.
#pragma once

#include <string>
#include <vector>

#include "sim/SimController.h"
#include "sim/SimSettings.h"

namespace ctl::sim {

struct SimSetup {
  std::string libraryDir;  // folder of the device library (ALG, MOD, TASK); empty: none
  std::string sprav;       // reference file R31sprav.ini (Windows-1251); empty: none
  std::string taskFile;    // a configuration (.tsk) whose queue the controller holds
  std::string paramList;   // a parameter list (INI) applied last
  // The configuration's settings values; empty: FILE.prm beside the task file, when there.
  std::string prmFile;
  SimExtras extras;  // modem status word, IP filter
};

// The default library and reference file in the data folder (ProgramDataDir), when they exist.
std::string DefaultLibraryDir();
std::string DefaultSprav();

// Reads the module number from a configuration file's header; 0 when it cannot.
uint16_t TaskFileModule(const std::string& path);

// Builds the parameter set of `c` from everything given; returns the findings (files that
// could not be used, entries skipped). The controller is usable whatever the findings.
std::vector<std::string> SetupController(SimController& c, const SimSetup& setup);

// Value bytes of a default text (as the reference file gives it) for a parameter: parsed by
// its value type when the library gave one, else as a parameter-list value. False when the
// text is empty or does not parse.
bool DefaultBytes(const SimParam& p, std::string_view text, std::string& bytes);

// Takes on the tasks of the queue the controller holds in its tables: decodes them against
// the type's template in the library and defines every parameter they refer to (zeroed until
// written; parameters already held with the same size keep their values). False when the
// tables do not decode (nothing is defined then). SetupController makes the controller do
// this whenever a queue is written to it.
bool TakeQueueTasks(SimController& c, const std::string& libraryDir,
                    std::vector<std::string>* findings = nullptr);

// The parts, for tests.
void DefineBuiltIn(SimController& c);
bool FillFromLibrary(SimController& c, const std::string& libraryDir,
                     std::vector<std::string>& findings);
bool FillFromReference(SimController& c, const std::string& sprav,
                       std::vector<std::string>& findings);
bool FillFromTaskFile(SimController& c, const std::string& path, const std::string& libraryDir,
                      std::vector<std::string>& findings);
// A parameter list: [Controller] (Type, Serial, Version, Features, Series, Password,
// ServiceCode, Mode, SyncRequest, SyncDate, SyncTime, SyncVariant) and [Params].
bool FillFromList(SimController& c, const std::string& path, std::vector<std::string>& findings);
bool FillFromListText(SimController& c, const std::string& utf8Text,
                      std::vector<std::string>& findings);

}  // namespace ctl::sim
