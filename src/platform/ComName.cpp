/*
 * Turns COM port numbers into names and openable paths, the device namespace on Windows and a link
 * in the per-user ports folder elsewhere.
 */
#include "platform/ComName.h"

#include "platform/Folders.h"
#include "platform/Text.h"

namespace ctl {

std::string ComPortsDir() {
  return AppDataDir() + "Tesmar/ports/";
}

std::string ComPortPath(int number) {
#ifdef _WIN32
  return "\\\\.\\COM" + std::to_string(number);  // the device namespace opens COM10 and up
#else
  return ComPortsDir() + "com" + std::to_string(number);
#endif
}

std::string ComPortName(int number) {
  return "COM" + std::to_string(number);
}

int ComPortNumber(const std::string& name) {
  std::string t = Trim(name);
  if (t.size() < 4 || !SameText(t.substr(0, 3), "COM")) return -1;
  int32_t v = 0;
  // Any text after "COM" must convert to a non-negative number, and a '$' right after "COM" gives
  // -1.
  if (!TryStrToInt(Trim(t.substr(3)), v) || v < 0 || t[3] == '$') return -1;
  return v;
}

}  // namespace ctl
