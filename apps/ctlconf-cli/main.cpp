// ctlconf-cli: batch front over the configurator's core. Each command is in its own
// Cmd*.cpp file.
#include "CliCommands.h"

int main(int argc, char** argv) { return ctl::cli::RunMain(argc, argv); }
