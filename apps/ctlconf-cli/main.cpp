// ctlconf-cli: batch front over the configurator's core. Each command is in its own
// Cmd*.cpp file.
#include "CliCommands.h"
#include "platform/ProgramArgs.h"

int main(int argc, char** argv) {
  ctl::ProgramArgs args(argc, argv);  // file names as UTF-8 on Windows too
  return ctl::cli::RunMain(args.argc(), args.argv());
}
