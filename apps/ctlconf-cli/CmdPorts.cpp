// ctlconf-cli ports: the serial ports as the configurator lists them ("COM3 - name"), with
// the device each one opens. New serial devices get their COM numbers on the way.
#include <cstdio>
#include <filesystem>
#include <string>

#include "CliCommands.h"
#include "comm/PortList.h"

namespace ctl::cli {
namespace {

// The device a COM number opens: the target of its link in the ports folder.
std::string DeviceOf(const std::string& portName) {
  std::string link = ComDevicePath(std::stoi(portName.substr(3)));
  std::error_code ec;
  std::filesystem::path target = std::filesystem::read_symlink(link, ec);
  return ec ? link : target.string();
}

int RunPorts(const Args& args) {
  bool json = false;
  for (const std::string& a : args) {
    if (a == "--json") {
      json = true;
    } else {
      std::fprintf(stderr,
                   "ctlconf-cli ports: unexpected argument '%s'\nusage: ctlconf-cli ports [--json]\n",
                   a.c_str());
      return kExitUsage;
    }
  }
  SerialPortList list = ListSerialPorts();
  if (json) {
    std::printf("{\"ports\":[");
    for (size_t i = 0; i < list.names.size(); ++i) {
      std::printf("%s{\"name\":%s,\"entry\":%s,\"device\":%s}", i ? "," : "",
                  JsonString(list.names[i]).c_str(),
                  JsonString(PortEntryText(list.names[i], list.friendlyNames[i])).c_str(),
                  JsonString(DeviceOf(list.names[i])).c_str());
    }
    std::printf("],\"errors\":[");
    for (size_t i = 0; i < list.errors.size(); ++i)
      std::printf("%s%s", i ? "," : "", JsonString(list.errors[i]).c_str());
    std::printf("]}\n");
  } else {
    if (list.names.empty()) std::printf("последовательных портов нет\n");
    for (size_t i = 0; i < list.names.size(); ++i) {
      std::printf("%-40s %s\n", PortEntryText(list.names[i], list.friendlyNames[i]).c_str(),
                  DeviceOf(list.names[i]).c_str());
    }
    for (const std::string& e : list.errors)
      std::fprintf(stderr, "Ошибка загрузки списка COM-портов: %s\n", e.c_str());
  }
  return list.errors.empty() ? kExitOk : kExitFailed;
}

CliCommand kPorts("ports", "ports [--json]",
                  "list the serial ports (COM numbers from the per-user ports folder)", RunPorts);

}  // namespace
}  // namespace ctl::cli
