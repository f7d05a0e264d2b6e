// The list of serial ports offered to the user, as "COM" + number + " - " + friendly name.
//
// On Linux the COM numbers live in a per-user ports folder (AppDataDir() + "Tesmar/ports/"):
// each "comN" there is a symbolic link to a device, the convention Wine uses. Serial
// devices the kernel reports (ttyS with a real UART, ttyUSB, ttyACM) that no link points to
// get the lowest free numbers when the list is filled; friendly names come from sysfs.
#pragma once

#include <string>
#include <vector>

namespace ctl {

class Host;

// Where the port list looks; tests point every root into a temporary folder.
struct PortEnvironment {
  std::string sysRoot = "/sys/";  // sysfs: class/tty/<name>, its device and driver links
  std::string devRoot = "/dev/";  // device nodes, and serial/by-id/ for stable names
  std::string portsDir;           // the ports folder; empty means DefaultPortsDir()
};

// AppDataDir() + "Tesmar/ports/".
std::string DefaultPortsDir();
// The ports folder of the environment, with a trailing separator.
std::string PortsDirOf(const PortEnvironment& env);

struct SerialPortList {
  std::vector<std::string> names;          // "COM3", …
  std::vector<std::string> friendlyNames;  // parallel to names; may be empty texts
  std::vector<std::string> errors;         // links that could not be made, with the reason
};

// The ports of the computer: every "comN" link of the ports folder whose device exists,
// in number order. With assignNew, detected devices no link points to first get links of
// their own at the lowest free numbers (the folder is made when missing).
SerialPortList ListSerialPorts(const PortEnvironment& env = {}, bool assignNew = true);

// Makes (or replaces) the link "comN" in the ports folder pointing to target; false with a
// reason in *error when that fails. Used by the simulator to publish its pseudo-terminal.
bool SetPortLink(int number, const std::string& target, const PortEnvironment& env = {},
                 std::string* error = nullptr);

// The device path that opens port "COM" + number: the link in the ports folder, or empty
// when there is no such link.
std::string ComDevicePath(int number, const PortEnvironment& env = {});

// The drop-down that the list fills: the window's combo box, or PortListModel.
class PortListControl {
 public:
  virtual ~PortListControl() = default;
  virtual void Clear() = 0;  // no entries, empty text, nothing selected
  virtual void Add(const std::string& entry) = 0;
  virtual int Count() const = 0;
  virtual std::string Item(int index) const = 0;
  virtual std::string Text() const = 0;      // the edit text (typed or selected)
  virtual void SetItemIndex(int index) = 0;  // selects; the text becomes the entry
};

// A plain in-memory list control (command line, tests).
class PortListModel : public PortListControl {
 public:
  void Clear() override;
  void Add(const std::string& entry) override;
  int Count() const override { return static_cast<int>(items_.size()); }
  std::string Item(int index) const override;
  std::string Text() const override { return text_; }
  void SetItemIndex(int index) override;
  void SetText(const std::string& text);  // as typed by the user; nothing selected
  int ItemIndex() const { return index_; }

 private:
  std::vector<std::string> items_;
  std::string text_;
  int index_ = -1;
};

// The entry text of one port: "COM" + number + " - " + the friendly name without double
// quotes, cut at "(COM". Empty when the port name is not "COM" + a whole number.
std::string PortEntryText(const std::string& portName, const std::string& friendlyName);

// Clears the control and adds one entry per port whose name ends in a number. Links that
// could not be made are reported by a std::runtime_error after the entries are added.
void FillPortList(PortListControl& control, const PortEnvironment& env = {});

// Fills the list again keeping the user's choice: the (last) entry containing the previous
// text is selected, else the second entry. A failure while filling is shown through host
// as "Ошибка загрузки списка COM-портов: " + its text; the selection still runs.
void RefreshPortList(PortListControl& control, Host* host = nullptr,
                     const PortEnvironment& env = {});

// The port name of the control's text: the part before " - ", else the whole text when it
// mentions COM (any letter case), else empty.
std::string PortNameOf(const PortListControl& control);
std::string PortNameOf(const std::string& text);

}  // namespace ctl
