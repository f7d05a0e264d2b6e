/*
 * Builds the list of serial ports shown to the user. On Linux it scans sysfs class/tty for ttyS,
 * ttyUSB and ttyACM devices. Each device that no comN link already reaches gets a new symbolic
 * link at the lowest free number in the ports folder. Every resolving link is then read back, with
 * a friendly name taken from sysfs, from the device root or from the raw path. On Windows the
 * registry supplies the names and friendly names, and links cannot be made. FillPortList and
 * RefreshPortList turn the list into "COMn - name" entries in a PortListControl and restore the
 * previous selection, and PortNameOf takes the port name back out of an entry.
 */
#include "comm/PortList.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>

#include "platform/ComName.h"
#include "platform/Files.h"
#include "platform/Host.h"
#include "platform/Text.h"
#ifdef _WIN32
#include "platform/win32/RegistryPorts.h"
#endif

namespace ctl {

#ifndef _WIN32  // Windows lists its ports in the registry (below)
namespace fs = std::filesystem;

namespace {

// "ttyUSB12" → kind "ttyUSB", number 12; false when the name is not a serial device we offer.
bool SplitDeviceName(const std::string& name, int& rank, int& number) {
  // The index into this table is the rank: 0 for ttyS, 1 for ttyUSB, 2 for ttyACM. The rank orders
  // detection and marks the entries that need a UART check.
  static const char* const kKinds[] = {"ttyS", "ttyUSB", "ttyACM"};
  for (int k = 0; k < 3; ++k) {
    std::string_view kind = kKinds[k];
    // The name must be longer than the prefix, so a bare "ttyS" is rejected and at least one digit
    // follows.
    if (name.size() <= kind.size() || name.compare(0, kind.size(), kind) != 0) continue;
    std::string_view digits = std::string_view(name).substr(kind.size());
    // At most six digits keeps std::stoi within int range, so "ttyUSB1234567" is skipped instead
    // of overflowing.
    if (digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    rank = k;
    number = std::stoi(std::string(digits));
    return true;
  }
  return false;
}

// "com7" → 7; 0 when the name is not a port link. Lower case only: that is the name the
// serial port opens (platform/ComName.h).
int PortLinkNumber(const std::string& name) {
  // One to four digits may follow "com". "com0" passes every check yet yields 0, which callers
  // treat as no link.
  if (name.size() < 4 || name.size() > 7) return 0;
  if (name.compare(0, 3, "com") != 0) return 0;
  int n = 0;
  for (size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    // e.g. "com12": n goes 1, then 1*10+2 = 12.
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

// Reads a small sysfs attribute and gives an empty string when the file cannot be read. The
// newline the kernel ends it with is dropped as a control character, while bytes of 0x80 and above
// (UTF-8) are kept.
std::string ReadSysText(const fs::path& p) {
  std::string bytes;
  if (!ReadFileBytes(p.string(), bytes)) return {};
  std::string out;
  for (char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x20) out += c;  // no control characters in a name
  return Trim(out);
}

// Resolves every symlink. A missing target or any error gives an empty path, which callers take to
// mean "not present".
fs::path Canonical(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? fs::path() : c;
}

// Compares path components rather than characters, so "/dev/pts/5" lies under "/dev/" but
// "/devices" does not.
bool IsUnder(const fs::path& p, const fs::path& root) {
  auto r = root.begin(), q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (r->empty()) continue;  // trailing separator
    if (q == p.end() || *q != *r) return false;
  }
  return true;
}

// Friendly name of a tty known to sysfs: the USB manufacturer and product strings, else the
// driver's name, followed by the kernel's device name in parentheses.
std::string SysfsFriendlyName(const PortEnvironment& env, const std::string& name) {
  // The canonical sysRoot bounds the upward walk below, so the search for USB strings never leaves
  // the sysfs tree.
  fs::path sysRoot = Canonical(env.sysRoot);
  // Empty when class/tty/<name> has no device link; then only the kernel name is returned.
  fs::path device = Canonical(fs::path(env.sysRoot) / "class" / "tty" / name / "device");
  std::string description;
  if (!device.empty()) {
    // The driver that names the hardware: newer kernels put a port and a controller of
    // their serial-base bus between the tty and the UART's own device.
    std::string driver;
    // Walks up from the device taking each driver link's name. It stops at the first level without
    // a driver, or at the first driver not under serial-base, so an intermediate port or
    // controller driver is passed over.
    for (fs::path d = device; !d.empty() && d != d.root_path(); d = d.parent_path()) {
      fs::path drv = Canonical(d / "driver");
      if (drv.empty()) break;
      driver = drv.filename().string();
      if (drv.string().find("/serial-base/") == std::string::npos) break;
    }
    std::string product, manufacturer;
    fs::path dir = device;
    // At most eight levels up, the first directory holding idVendor or product supplies the
    // product and manufacturer strings.
    for (int up = 0; up < 8 && !dir.empty() && dir != dir.root_path(); ++up) {
      if (!sysRoot.empty() && !IsUnder(dir, sysRoot)) break;
      std::error_code ec;
      if (fs::exists(dir / "idVendor", ec) || fs::exists(dir / "product", ec)) {
        product = ReadSysText(dir / "product");
        manufacturer = ReadSysText(dir / "manufacturer");
        break;
      }
      dir = dir.parent_path();
    }
    if (!product.empty()) {
      description = product;
      // The manufacturer is prefixed only when the product does not already contain it: product
      // "USB Serial" with manufacturer "Maker" gives "Maker USB Serial", while product "Maker USB
      // Serial" stays as it is.
      if (!manufacturer.empty() && product.find(manufacturer) == std::string::npos)
        description = manufacturer + " " + product;
    } else {
      description = driver;
    }
  }
  // e.g. "Maker USB Serial (ttyUSB0)"; when nothing was found, just "ttyUSB0".
  return description.empty() ? name : description + " (" + name + ")";
}

// Tells whether the leaf name of a resolved link has its own entry under sysfs class/tty.
bool IsSysfsTty(const PortEnvironment& env, const std::string& name) {
  std::error_code ec;
  return !name.empty() && fs::exists(fs::path(env.sysRoot) / "class" / "tty" / name, ec);
}

// A ttyS entry stands for a real UART when the kernel reports a port type other than 0.
bool HasUart(const fs::path& ttyDir) {
  // An unreadable or non-numeric type counts as no UART.
  std::string type = ReadSysText(ttyDir / "type");
  int32_t v = 0;
  return TryStrToInt(type, v) && v != 0;
}

// One serial device seen in sysfs that also has a node under devRoot. canonical is what the links
// are compared against to decide whether the device already has a number.
struct Detected {
  int rank = 0, number = 0;
  std::string name;
  fs::path device;     // devRoot + name
  fs::path canonical;  // where it really is
};

// New COM numbers are handed out in the order this returns: ttyS first, then ttyUSB, then ttyACM,
// each by number.
std::vector<Detected> DetectDevices(const PortEnvironment& env) {
  std::vector<Detected> out;
  std::error_code ec;
  fs::path classTty = fs::path(env.sysRoot) / "class" / "tty";
  // A missing class/tty directory sets ec and gives no devices; an iteration error stops the scan
  // early.
  for (fs::directory_iterator it(classTty, ec), end; !ec && it != end; it.increment(ec)) {
    Detected d;
    d.name = it->path().filename().string();
    if (!SplitDeviceName(d.name, d.rank, d.number)) continue;
    std::error_code e2;
    if (!fs::exists(it->path() / "device", e2)) continue;  // virtual console-like entries
    // ttyS entries are kept only when their type reports a UART; the USB kinds need no such check.
    if (d.rank == 0 && !HasUart(it->path())) continue;
    d.device = fs::path(env.devRoot) / d.name;
    d.canonical = Canonical(d.device);
    if (d.canonical.empty()) continue;  // no device node
    out.push_back(std::move(d));
  }
  std::sort(out.begin(), out.end(), [](const Detected& a, const Detected& b) {
    // Numbers compare as integers, so ttyUSB2 comes before ttyUSB10.
    return a.rank != b.rank ? a.rank < b.rank : a.number < b.number;
  });
  return out;
}

// The name that stays with a USB adapter when it is plugged in again: its serial/by-id link.
fs::path StableDevicePath(const PortEnvironment& env, const Detected& d) {
  // ttyS nodes do not move, so their devRoot path is used directly; only the USB kinds look for a
  // by-id link.
  if (d.rank == 0) return d.device;
  std::error_code ec;
  fs::path byId = fs::path(env.devRoot) / "serial" / "by-id";
  for (fs::directory_iterator it(byId, ec), end; !ec && it != end; it.increment(ec))
    if (Canonical(it->path()) == d.canonical) return it->path();
  return d.device;
}

}  // namespace

std::string DefaultPortsDir() {
  return ComPortsDir();
}

std::string PortsDirOf(const PortEnvironment& env) {
  // An explicit portsDir gets a trailing separator so both branches return the same form.
  return env.portsDir.empty() ? DefaultPortsDir() : IncludeTrailingSeparator(env.portsDir);
}

bool SetPortLink(int number, const std::string& target, const PortEnvironment& env,
                 std::string* error) {
  std::string dir = PortsDirOf(env);
  // A number below 1 gets the same error text as a folder that cannot be created.
  if (number < 1 || !ForceDirectories(dir)) {
    if (error) *error = "Не удалось создать папку портов " + dir;
    return false;
  }
  // A temporary link renamed over the old one, so the port never vanishes half-way.
  fs::path link = fs::path(dir) / ("com" + std::to_string(number));
  // The process id keeps two processes that publish the same number from sharing a temporary file.
  // The leading dot and ".tmp" stop PortLinkNumber from reading it as a port link.
  fs::path tmp =
      fs::path(dir) / (".com" + std::to_string(number) + "." + std::to_string(::getpid()) + ".tmp");
  std::error_code ec;
  // A leftover temporary from an earlier failed attempt would make create_symlink fail, so it is
  // removed first and its error is ignored.
  fs::remove(tmp, ec);
  fs::create_symlink(target, tmp, ec);
  // rename replaces an existing comN in one step, so readers see either the old target or the new
  // one.
  if (!ec) fs::rename(tmp, link, ec);
  if (ec) {
    std::error_code ignored;
    // On failure the temporary link is removed and the message of the first error is reported.
    fs::remove(tmp, ignored);
    if (error) *error = "Не удалось создать ссылку " + link.string() + ": " + ec.message();
    return false;
  }
  return true;
}

std::string ComDevicePath(int number, const PortEnvironment& env) {
  if (number < 1) return {};
  fs::path link = fs::path(PortsDirOf(env)) / ("com" + std::to_string(number));
  std::error_code ec;
  // symlink_status does not follow the link, so a dangling link still counts and its path is
  // returned while the device is absent.
  return fs::exists(fs::symlink_status(link, ec)) ? link.string() : std::string();
}

SerialPortList ListSerialPorts(const PortEnvironment& env, bool assignNew) {
  SerialPortList result;
  fs::path dir = PortsDirOf(env);

  struct LinkEntry {
    fs::path path, canonical;
  };
  // Keys are COM numbers in ascending order, which is the order of the returned list. canonical is
  // empty for dangling links.
  std::map<int, LinkEntry> links;  // every comN entry, the dangling ones too
  auto scanLinks = [&] {
    links.clear();
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      int n = PortLinkNumber(it->path().filename().string());
      if (n <= 0) continue;
      // "com3" and "com03" both map to 3; the one met later in directory order wins.
      links[n] = {it->path(), Canonical(it->path())};
    }
  };
  scanLinks();

  if (assignNew) {
    std::vector<Detected> detected = DetectDevices(env);
    std::set<fs::path> covered;
    // A device already reachable through a resolving link does not get a second number.
    for (auto& [n, e] : links)
      if (!e.canonical.empty()) covered.insert(e.canonical);
    int next = 1;
    bool made = false;
    for (const Detected& d : detected) {
      if (covered.count(d.canonical)) continue;
      while (links.count(next)) ++next;
      std::string error;
      if (SetPortLink(next, StableDevicePath(env, d).string(), env, &error)) {
        // An empty entry marks the number as taken for the rest of this loop; the rescan fills it
        // in.
        links[next] = {};  // number taken
        made = true;
      } else {
        result.errors.push_back(error);
        break;  // the folder is not writable: the next ones would fail the same way
      }
    }
    // Rescanning reads back the real targets, so new entries get their canonical paths before
    // listing.
    if (made) scanLinks();
  }

  // Resolved once so that targets under it can be shown relative to it.
  fs::path devRoot = Canonical(env.devRoot);
  for (auto& [n, e] : links) {
    if (e.canonical.empty()) continue;  // the device is not there now; the number stays its
    std::error_code ec;
    // A link to a directory is skipped and not listed.
    if (fs::is_directory(e.canonical, ec)) continue;  // not a device
    std::string friendly;
    std::string leaf = e.canonical.filename().string();
    // Friendly name: the sysfs strings for ttys sysfs knows, a devRoot-relative path for other
    // nodes under devRoot, else the full resolved path.
    if (IsSysfsTty(env, leaf)) {
      friendly = SysfsFriendlyName(env, leaf);
    } else if (!devRoot.empty() && IsUnder(e.canonical, devRoot)) {
      friendly = e.canonical.lexically_relative(devRoot).string();  // "pts/5"
    } else {
      friendly = e.canonical.string();
    }
    result.names.push_back("COM" + std::to_string(n));
    result.friendlyNames.push_back(friendly);
  }
  return result;
}

#else

std::string DefaultPortsDir() {
  return ComPortsDir();
}

std::string PortsDirOf(const PortEnvironment& env) {
  return env.portsDir.empty() ? DefaultPortsDir() : IncludeTrailingSeparator(env.portsDir);
}

bool SetPortLink(int number, const std::string& target, const PortEnvironment& env,
                 std::string* error) {
  if (error) *error = "На Windows COM-порты назначает система";
  return false;
}

std::string ComDevicePath(int number, const PortEnvironment& env) {
  // On Windows a port is opened by its system name, and no ports folder is consulted.
  return number < 1 ? std::string() : ComPortPath(number);
}

SerialPortList ListSerialPorts(const PortEnvironment& env, bool assignNew) {
  SerialPortList result;
  // env and assignNew play no part here: the registry fills both parallel lists and no errors are
  // added.
  ListRegistrySerialPorts(result.names, result.friendlyNames);
  return result;
}

#endif  // _WIN32

void PortListModel::Clear() {
  items_.clear();
  text_.clear();
  index_ = -1;
}

void PortListModel::Add(const std::string& entry) {
  items_.push_back(entry);
}

std::string PortListModel::Item(int index) const {
  return index >= 0 && index < Count() ? items_[index] : std::string();
}

void PortListModel::SetItemIndex(int index) {
  // An out-of-range index clears both the selection and the text.
  index_ = index >= 0 && index < Count() ? index : -1;
  text_ = index_ >= 0 ? items_[index_] : std::string();
}

void PortListModel::SetText(const std::string& text) {
  // Typed text never selects an entry, not even one equal to an item.
  text_ = text;
  index_ = -1;
}

namespace {

// Every "com" removed regardless of letter case, trimmed; the number when a whole one is
// left.
bool PortNumberOf(const std::string& portName, int32_t& number) {
  std::string rest;
  for (size_t i = 0; i < portName.size();) {
    // Every "com", in any letter case and wherever it stands, is dropped. "COM 12" and "com12"
    // both leave "12" after trimming, while "COM1a" leaves "1a" and is rejected.
    if (i + 3 <= portName.size() && SameText(portName.substr(i, 3), "com")) {
      i += 3;
    } else {
      rest += portName[i++];
    }
  }
  rest = Trim(rest);
  // At most nine digits keeps the value inside int32_t, and TryStrToInt still decides the result.
  return !rest.empty() &&
         std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         rest.size() <= 9 && TryStrToInt(rest, number);
}

}  // namespace

std::string PortEntryText(const std::string& portName, const std::string& friendlyName) {
  int32_t number = 0;
  // A name that leaves no whole number gives an empty entry, which FillPortList skips.
  if (!PortNumberOf(portName, number)) return {};
  std::string friendly;
  for (char c : friendlyName)
    if (c != '"') friendly += c;
  // Everything from the first "(COM" on is cut, so "USB Serial Port (COM3)" becomes "COM3 - USB
  // Serial Port ", trailing space included.
  size_t cut = friendly.find("(COM");
  if (cut != std::string::npos) friendly.erase(cut);
  return "COM" + std::to_string(number) + " - " + friendly;
}

void FillPortList(PortListControl& control, const PortEnvironment& env) {
  control.Clear();
  // assignNew is true, so filling the list also makes links for newly seen devices.
  SerialPortList ports = ListSerialPorts(env, true);
  for (size_t i = 0; i < ports.names.size(); ++i) {
    std::string entry = PortEntryText(ports.names[i], ports.friendlyNames[i]);
    if (!entry.empty()) control.Add(entry);
  }
  // The error is thrown only after all entries are added, so the control still shows what was
  // found. Several messages are joined with "; ".
  if (!ports.errors.empty()) {
    std::string text;
    for (const std::string& e : ports.errors) text += (text.empty() ? "" : "; ") + e;
    throw std::runtime_error(text);
  }
}

void RefreshPortList(PortListControl& control, Host* host, const PortEnvironment& env) {
  // Taken before FillPortList clears the control, which clears its text as well.
  std::string remembered = control.Text();
  try {
    // A failure is shown, not passed on, and the selection below still runs on whatever entries
    // were added.
    FillPortList(control, env);
  } catch (const std::exception& e) {
    if (host)
      host->Ask(std::string("Ошибка загрузки списка COM-портов: ") + e.what(), QuestionKind::Error,
                {Answer::Ok});
  }
  int selected = -1;
  if (!remembered.empty())
    for (int i = 0; i < control.Count(); ++i)
      if (control.Item(i).find(remembered) != std::string::npos) selected = i;
  // Without a match the second entry is chosen when there are at least two; with one entry nothing
  // is selected.
  if (selected < 0 && control.Count() >= 2) selected = 1;
  if (selected >= 0) control.SetItemIndex(selected);
}

std::string PortNameOf(const std::string& text) {
  // e.g. "COM3 - Maker USB Serial" gives "COM3"; typed "com3" has no dash and is returned
  // unchanged.
  size_t dash = text.find(" - ");
  if (dash != std::string::npos) return text.substr(0, dash);
  if (UpperUtf8(text).find("COM") != std::string::npos) return text;
  return {};
}

std::string PortNameOf(const PortListControl& control) {
  return PortNameOf(control.Text());
}

}  // namespace ctl
