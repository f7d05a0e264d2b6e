/*
 * Port listing is checked against a fake machine built in a temporary folder: sysfs entries,
 * device nodes and a ports folder of comN links. Each test builds a layout with the fixture
 * helpers, then calls FillPortList, RefreshPortList or SetPortLink with an environment pointing
 * into that folder, and checks the entry texts, the numbers given and the link targets. Entries()
 * fills a fresh model on each call, so a second call shows what another fill changes on disk. The
 * tests without a fixture check entry text and port name parsing and touch no files.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "comm/PortList.h"
#include "platform/Host.h"

namespace ctl {
namespace {
namespace fs = std::filesystem;

// A fake machine: sysfs, /dev and the ports folder inside one temporary folder, laid out as
// the kernel lays them out (class/tty entries are links into the device tree).
class PortListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in tmpl itself; the ports folder is not created here, so each
    // test starts without one.
    char tmpl[] = "/tmp/ctl_portlist_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "sys" / "class" / "tty");
    fs::create_directories(root_ / "dev" / "pts");
    // sysRoot and devRoot end with a slash, while portsDir does not.
    env_.sysRoot = (root_ / "sys").string() + "/";
    env_.devRoot = (root_ / "dev").string() + "/";
    env_.portsDir = (root_ / "ports").string();
  }
  void TearDown() override { fs::remove_all(root_); }

  static void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // An empty text gives an empty file, which is enough to stand for a device node.
    std::ofstream(p) << text;
  }

  // The tty's class entry and device node; `device` is the device folder in sysfs.
  void AddTty(const std::string& name, const fs::path& device, const std::string& driver) {
    fs::create_directories(device);
    fs::path drv = root_ / "sys" / "bus" / "drivers" / driver;
    fs::create_directories(drv);
    // The driver link is made only once per device folder, because AddUart puts every ttyS under
    // the same serial8250 folder and a second symlink there would fail.
    if (!fs::exists(device / "driver")) fs::create_directory_symlink(drv, device / "driver");
    fs::path tty = device / "tty" / name;
    fs::create_directories(tty);
    fs::create_directory_symlink(device, tty / "device");
    // The chain is class/tty/name → device/tty/name, whose device link points back to the device
    // folder, whose driver link names the driver.
    fs::create_directory_symlink(tty, root_ / "sys" / "class" / "tty" / name);
    Write(root_ / "dev" / name, "");
  }

  void AddUsb(const std::string& name, const std::string& product, const std::string& maker,
              const std::string& driver) {
    // Vendor, product and maker files sit in the USB device folder, while the tty sits one level
    // lower under the interface folder 1-1:1.0.
    fs::path usb = root_ / "sys" / "devices" / "usb1" / ("1-" + name);
    Write(usb / "idVendor", "0403\n");
    // Empty strings leave the file out, so the driver name is used in the entry.
    if (!product.empty()) Write(usb / "product", product + "\n");
    if (!maker.empty()) Write(usb / "manufacturer", maker + "\n");
    AddTty(name, usb / "1-1:1.0" / name, driver);
  }

  void AddUart(const std::string& name, int type) {
    fs::path dev = root_ / "sys" / "devices" / "platform" / "serial8250";
    AddTty(name, dev, "serial8250");
    // Each tty gets its own type file; ttyS0 with type 4 is listed and ttyS1 with type 0 is not.
    Write(dev / "tty" / name / "type", std::to_string(type) + "\n");
  }

  // The layout of newer kernels: tty → port → controller (serial-base bus) → UART device.
  void AddSerialBaseUart(const std::string& name) {
    fs::path uart = root_ / "sys" / "devices" / "pnp0" / "00:00";
    fs::path ctrl = uart / "00:00:0";
    fs::path port = ctrl / "00:00:0.0";
    auto driver = [&](const fs::path& dev, const fs::path& drv) {
      fs::create_directories(dev);
      fs::create_directories(drv);
      fs::create_directory_symlink(drv, dev / "driver");
    };
    // Each of the three levels gets its own driver link; the entry is expected to use "serial",
    // the driver of the UART device.
    driver(uart, root_ / "sys" / "bus" / "pnp" / "drivers" / "serial");
    driver(ctrl, root_ / "sys" / "bus" / "serial-base" / "drivers" / "ctrl");
    driver(port, root_ / "sys" / "bus" / "serial-base" / "drivers" / "port");
    fs::path tty = port / "tty" / name;
    fs::create_directories(tty);
    fs::create_directory_symlink(port, tty / "device");
    fs::create_directory_symlink(tty, root_ / "sys" / "class" / "tty" / name);
    Write(tty / "type", "4\n");
    Write(root_ / "dev" / name, "");
  }

  // Creates the ports folder when needed; the target does not have to exist.
  void Link(int n, const fs::path& target) {
    fs::create_directories(root_ / "ports");
    fs::create_symlink(target, root_ / "ports" / ("com" + std::to_string(n)));
  }
  fs::path LinkTarget(int n) {
    return fs::read_symlink(root_ / "ports" / ("com" + std::to_string(n)));
  }

  std::vector<std::string> Entries() {
    PortListModel m;
    FillPortList(m, env_);
    std::vector<std::string> out;
    for (int i = 0; i < m.Count(); ++i) out.push_back(m.Item(i));
    return out;
  }

  fs::path root_;
  PortEnvironment env_;
};

TEST_F(PortListTest, DetectedDevicesGetLowestNumbersAndSysfsNames) {
  AddUart("ttyS0", 4);
  AddUart("ttyS1", 0);  // no UART behind it: not offered
  AddUsb("ttyUSB0", "FT232R USB UART", "FTDI", "ftdi_sio");
  AddUsb("ttyACM0", "Orvel CDC Gateway", "Orvel", "cdc_acm");
  AddUsb("ttyUSB1", "", "", "pl2303");  // no strings: the driver names it
  Write(root_ / "dev" / "ttyS1", "");

  // The expected order puts ttyUSB1 before ttyACM0 even though it was added later; a device with
  // maker and product strings shows both, and one without shows only its driver name.
  EXPECT_EQ(Entries(), (std::vector<std::string>{
                           "COM1 - serial8250 (ttyS0)",
                           "COM2 - FTDI FT232R USB UART (ttyUSB0)",
                           "COM3 - pl2303 (ttyUSB1)",
                           "COM4 - Orvel CDC Gateway (ttyACM0)",
                       }));
  EXPECT_EQ(LinkTarget(2), root_ / "dev" / "ttyUSB0");
  EXPECT_EQ(ComDevicePath(4, env_), (root_ / "ports" / "com4").string());
  // COM5 has no link, so it has no path.
  EXPECT_EQ(ComDevicePath(5, env_), "");

  // Filling again finds every device already linked: nothing new, nothing moved.
  EXPECT_EQ(Entries().size(), 4u);
  int links = 0;
  // Four symlinks after two fills means the second fill added none.
  for (auto& e : fs::directory_iterator(root_ / "ports")) links += e.is_symlink();
  EXPECT_EQ(links, 4);
}

TEST_F(PortListTest, UartBehindTheSerialBaseBusIsNamedByItsOwnDriver) {
  AddSerialBaseUart("ttyS0");
  EXPECT_EQ(Entries(), std::vector<std::string>{"COM1 - serial (ttyS0)"});
}

TEST_F(PortListTest, ExistingLinksKeepTheirNumbersAndUnpluggedOnesReserveThem) {
  AddUsb("ttyUSB0", "USB-Serial Controller", "Prolific", "pl2303");
  AddUsb("ttyUSB1", "CP2102 USB to UART", "Silicon Labs", "cp210x");
  Write(root_ / "dev" / "pts" / "5", "");
  // COM1 points at a missing by-id path; it is not listed but keeps its number, so ttyUSB0 gets
  // COM2.
  Link(1, root_ / "dev" / "serial" / "by-id" / "usb-gone-port0");  // adapter unplugged
  Link(3, root_ / "dev" / "ttyUSB1");
  // The relative target is resolved against the ports folder and shown as "pts/5", with no driver
  // text and no parentheses.
  Link(4, "../dev/pts/5");  // relative, as the simulator may write it

  EXPECT_EQ(Entries(), (std::vector<std::string>{
                           "COM2 - Prolific USB-Serial Controller (ttyUSB0)",
                           "COM3 - Silicon Labs CP2102 USB to UART (ttyUSB1)",
                           "COM4 - pts/5",
                       }));
  EXPECT_EQ(LinkTarget(1), root_ / "dev" / "serial" / "by-id" / "usb-gone-port0");
}

TEST_F(PortListTest, UsbAdapterIsLinkedThroughItsStableName) {
  AddUsb("ttyUSB0", "FT232R USB UART", "FTDI", "ftdi_sio");
  fs::create_directories(root_ / "dev" / "serial" / "by-id");
  // With a by-id name pointing at ttyUSB0, the com1 link targets that name instead of
  // /dev/ttyUSB0.
  fs::create_symlink("../../ttyUSB0", root_ / "dev" / "serial" / "by-id" / "usb-FTDI_A1-port0");
  EXPECT_EQ(Entries(), std::vector<std::string>{"COM1 - FTDI FT232R USB UART (ttyUSB0)"});
  EXPECT_EQ(LinkTarget(1), root_ / "dev" / "serial" / "by-id" / "usb-FTDI_A1-port0");
}

TEST_F(PortListTest, SetPortLinkReplacesTheLink) {
  Write(root_ / "dev" / "pts" / "7", "");
  Write(root_ / "dev" / "pts" / "8", "");
  std::string error;
  ASSERT_TRUE(SetPortLink(9, (root_ / "dev" / "pts" / "7").string(), env_, &error)) << error;
  // Setting the same number again replaces the link, so only pts/8 is listed.
  ASSERT_TRUE(SetPortLink(9, (root_ / "dev" / "pts" / "8").string(), env_, &error)) << error;
  EXPECT_EQ(Entries(), std::vector<std::string>{"COM9 - pts/8"});
  // Port number 0 is refused.
  EXPECT_FALSE(SetPortLink(0, "/dev/null", env_));
}

struct RecordingHost : Host {
  // Records every question and always answers Ok.
  Answer Ask(std::string_view text, QuestionKind, const std::vector<Answer>&) override {
    asked.emplace_back(text);
    return Answer::Ok;
  }
  std::vector<std::string> asked;
};

TEST_F(PortListTest, RefreshKeepsTheChoiceOrTakesTheSecondEntry) {
  for (int n : {1, 10, 2}) {
    Write(root_ / "dev" / "pts" / std::to_string(n), "");
    Link(n, root_ / "dev" / "pts" / std::to_string(n));
  }
  PortListModel m;
  m.SetText("COM1");  // typed: COM1 and COM10 both contain it, the later one wins
  RefreshPortList(m, nullptr, env_);
  EXPECT_EQ(m.Text(), "COM10 - pts/10");
  EXPECT_EQ(PortNameOf(m), "COM10");

  // With the list sorted as COM1, COM2, COM10 and no entry containing "COM7", index 1 (COM2) is
  // selected.
  m.SetText("COM7");  // gone: the second entry
  RefreshPortList(m, nullptr, env_);
  EXPECT_EQ(m.ItemIndex(), 1);
  EXPECT_EQ(m.Text(), "COM2 - pts/2");
}

TEST_F(PortListTest, NothingToListSelectsNothing) {
  PortListModel m;
  m.SetText("COM3");
  RefreshPortList(m, nullptr, env_);  // no ports folder, no devices
  EXPECT_EQ(m.Count(), 0);
  EXPECT_EQ(m.ItemIndex(), -1);
  EXPECT_EQ(m.Text(), "");

  Write(root_ / "dev" / "pts" / "1", "");
  Link(1, root_ / "dev" / "pts" / "1");
  RefreshPortList(m, nullptr, env_);  // one entry, not containing the old text
  EXPECT_EQ(m.Count(), 1);
  // With a single entry that does not contain the old text, nothing is selected.
  EXPECT_EQ(m.ItemIndex(), -1);
}

TEST_F(PortListTest, FailureToLinkIsShownAndTheSelectionStillRuns) {
  AddUsb("ttyUSB0", "FT232R USB UART", "FTDI", "ftdi_sio");
  // A plain file at the ports path keeps the folder from being created.
  Write(root_ / "ports", "not a folder");  // the ports folder cannot be made
  RecordingHost host;
  PortListModel m;
  m.SetText("COM1");
  RefreshPortList(m, &host, env_);
  ASSERT_EQ(host.asked.size(), 1u);
  // Exactly one question is asked, and it starts with the load-error prefix.
  EXPECT_EQ(host.asked[0].rfind("Ошибка загрузки списка COM-портов: ", 0), 0u) << host.asked[0];
  EXPECT_EQ(m.Count(), 0);
  EXPECT_EQ(m.ItemIndex(), -1);
}

TEST(PortListText, EntryTexts) {
  struct Case {
    const char* port;
    const char* friendly;
    const char* entry;
  } cases[] = {
      {"COM7", "USB Serial Port (COM7)", "COM7 - USB Serial Port "},
      {"com12", "\"Quoted\" adapter", "COM12 - Quoted adapter"},
      {"COM007", "", "COM7 - "},
      {"COMX", "anything", ""},
      {"LPT1", "Printer", ""},
      {"COM", "nothing", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PortEntryText(c.port, c.friendly), c.entry) << c.port;
}

TEST(PortListText, PortNameOfText) {
  // The leading COM name is returned with its case kept; text that does not start with a COM name
  // gives an empty string.
  EXPECT_EQ(PortNameOf("COM3 - USB Serial Port"), "COM3");
  EXPECT_EQ(PortNameOf("Com10"), "Com10");
  EXPECT_EQ(PortNameOf("RS232"), "");
  EXPECT_EQ(PortNameOf(""), "");
}

}  // namespace
}  // namespace ctl
