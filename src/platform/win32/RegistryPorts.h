// The serial ports Windows knows: the values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, with
// the friendly name of each from the device tree under System\CurrentControlSet\Enum.
#pragma once

#include <string>
#include <vector>

namespace ctl {

// Two parallel lists in the registry's order; both empty when the key cannot be opened.
void ListRegistrySerialPorts(std::vector<std::string>& names,
                             std::vector<std::string>& friendlyNames);

// The friendly name of port name under HKLM\<keyPath> (a path ending in a backslash),
// searched depth first; empty when not found.
std::string FindPortFriendlyName(const std::wstring& keyPath, const std::wstring& portName);

}  // namespace ctl
