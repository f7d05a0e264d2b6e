// COM port names on this system: "COM" + number is a symbolic link "comN" in the per-user
// ports folder (AppDataDir() + "Tesmar/ports/"), pointing to the device, as Wine does it.
// The port list (comm/PortList.h) makes and lists the links; this only resolves a name.
#pragma once

#include <string>

namespace ctl {

// The folder of the port links, with a trailing separator.
std::string ComPortsDir();
// The path that opens "COM" + number (the link itself; opening follows it).
std::string ComPortPath(int number);
// "COM" + number.
std::string ComPortName(int number);
// The number of a text "COM12" / "com12" (blanks allowed around), or -1.
int ComPortNumber(const std::string& name);

}  // namespace ctl
