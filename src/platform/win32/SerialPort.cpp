// A serial port of Windows: "\\.\COMn" opened exclusively, the line set through the DCB,
// every read and write bounded through COMMTIMEOUTS. Modem-line requests that a driver
// refuses are reported as false, never fatal; a port whose device went away (an unplugged
// USB adapter) makes every later call fail with Gone() set.
#include "platform/SerialPort.h"

#include <windows.h>

#include <chrono>

#include "platform/ComName.h"
#include "platform/win32/WinText.h"

namespace ctl {
namespace {

std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

HANDLE H(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }

// Errors after which the device is not coming back.
bool IsGoneError(DWORD err) {
  return err == ERROR_DEVICE_REMOVED || err == ERROR_BAD_COMMAND || err == ERROR_GEN_FAILURE ||
         err == ERROR_INVALID_HANDLE || err == ERROR_DEV_NOT_EXIST ||
         err == ERROR_OPERATION_ABORTED || err == ERROR_FILE_NOT_FOUND;
}

constexpr int kRates[] = {300,   600,   1200,  2400,   4800,   9600,  19200,
                          38400, 57600, 115200, 230400, 460800, 921600};

// "COM3", "com3", "\\.\COM3" or a device path; COM names always go through the device
// namespace so that COM10 and above open too.
std::wstring DevicePath(const std::string& path) {
  int n = ComPortNumber(path);
  if (n >= 0) return L"\\\\.\\COM" + std::to_wstring(n);
  return Widen(path);
}

}  // namespace

SerialPort::~SerialPort() {
  Close();
}

bool SerialPort::Fail(const char* what, int err) {
  error_ = std::string(what) + ": " + WinErrorText(static_cast<DWORD>(err));
  if (IsGoneError(static_cast<DWORD>(err))) gone_ = true;
  return false;
}

bool SerialPort::Open(const std::string& path) {
  Close();
  gone_ = false;
  error_.clear();
  path_ = path;
  // No sharing: a port held by another program is refused with "access denied".
  HANDLE h = CreateFileW(DevicePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    Fail("open", static_cast<int>(e));
    gone_ = false;
    return false;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) {
    DWORD e = GetLastError();
    CloseHandle(h);
    error_ = "open: not a serial device (" + WinErrorText(e) + ")";
    return false;
  }
  // Raw, 8 data bits, no software flow control, nothing replaced or dropped.
  dcb.fBinary = TRUE;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.fParity = FALSE;
  dcb.fOutX = dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  SetCommState(h, &dcb);
  SetupComm(h, 4096, 4096);
  fd_ = static_cast<int>(reinterpret_cast<intptr_t>(h));
  return true;
}

void SerialPort::Close() {
  if (fd_ >= 0) {
    CloseHandle(H(fd_));
    fd_ = -1;
  }
}

bool SerialPort::SetLine(int baud, bool twoStopBits, bool ctsFlow, bool parityCheck) {
  if (fd_ < 0) return Fail("line", ERROR_INVALID_HANDLE);
  bool found = false;
  for (int r : kRates)
    if (r == baud) found = true;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(H(fd_), &dcb)) return Fail("GetCommState", static_cast<int>(GetLastError()));
  if (found) dcb.BaudRate = static_cast<DWORD>(baud);
  dcb.fBinary = TRUE;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = twoStopBits ? TWOSTOPBITS : ONESTOPBIT;
  dcb.fOutxCtsFlow = ctsFlow ? TRUE : FALSE;
  dcb.fParity = parityCheck ? TRUE : FALSE;
  if (!SetCommState(H(fd_), &dcb)) return Fail("SetCommState", static_cast<int>(GetLastError()));
  if (!found) {
    error_ = "unsupported bit rate " + std::to_string(baud);
    return false;
  }
  return true;
}

bool SerialPort::GetLine(int& baud, bool& twoStopBits, bool& ctsFlow, bool& parityCheck) {
  if (fd_ < 0) return Fail("line", ERROR_INVALID_HANDLE);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(H(fd_), &dcb)) return Fail("GetCommState", static_cast<int>(GetLastError()));
  baud = 0;
  for (int r : kRates)
    if (static_cast<DWORD>(r) == dcb.BaudRate) baud = r;
  twoStopBits = dcb.StopBits == TWOSTOPBITS;
  ctsFlow = dcb.fOutxCtsFlow != 0;
  parityCheck = dcb.fParity != 0;
  return true;
}

int SerialPort::Write(const std::uint8_t* data, std::size_t size, int timeoutMs) {
  if (fd_ < 0 || gone_) return Fail("write", ERROR_INVALID_HANDLE), -1;
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = MAXDWORD;
  // 0 would mean "no limit" for writes; the shortest wait is 1 ms.
  t.WriteTotalTimeoutConstant = static_cast<DWORD>(timeoutMs > 0 ? timeoutMs : 1);
  if (!SetCommTimeouts(H(fd_), &t)) return Fail("write", static_cast<int>(GetLastError())), -1;
  DWORD done = 0;
  if (!WriteFile(H(fd_), data, static_cast<DWORD>(size), &done, nullptr)) {
    DWORD e = GetLastError();
    if (e != ERROR_TIMEOUT) return Fail("write", static_cast<int>(e)), -1;
  }
  return static_cast<int>(done);
}

int SerialPort::Read(std::uint8_t* out, std::size_t size, int timeoutMs) {
  if (fd_ < 0 || gone_) return Fail("read", ERROR_INVALID_HANDLE), -1;
  const std::int64_t deadline = NowMs() + (timeoutMs > 0 ? timeoutMs : 0);
  std::size_t done = 0;
  while (done < size) {
    std::int64_t left = deadline - NowMs();
    COMMTIMEOUTS t{};
    if (left <= 0) {
      // Only what is already there.
      t.ReadIntervalTimeout = MAXDWORD;
    } else {
      // Returns as soon as a byte is there, or after the time left.
      t.ReadIntervalTimeout = MAXDWORD;
      t.ReadTotalTimeoutMultiplier = MAXDWORD;
      t.ReadTotalTimeoutConstant = static_cast<DWORD>(left);
    }
    if (!SetCommTimeouts(H(fd_), &t)) return Fail("read", static_cast<int>(GetLastError())), -1;
    DWORD n = 0;
    if (!ReadFile(H(fd_), out + done, static_cast<DWORD>(size - done), &n, nullptr)) {
      DWORD e = GetLastError();
      if (e != ERROR_TIMEOUT) return Fail("read", static_cast<int>(e)), -1;
    }
    done += n;
    if (n == 0 && left <= 0) break;
  }
  return static_cast<int>(done);
}

int SerialPort::Pending() {
  if (fd_ < 0) return -1;
  DWORD errors = 0;
  COMSTAT st{};
  if (!ClearCommError(H(fd_), &errors, &st)) return Fail("pending", static_cast<int>(GetLastError())), -1;
  return static_cast<int>(st.cbInQue);
}

bool SerialPort::Purge(bool input, bool output) {
  if (fd_ < 0) return Fail("purge", ERROR_INVALID_HANDLE);
  DWORD what = (input ? PURGE_RXCLEAR | PURGE_RXABORT : 0) | (output ? PURGE_TXCLEAR | PURGE_TXABORT : 0);
  if (what == 0) return true;
  if (!PurgeComm(H(fd_), what)) return Fail("purge", static_cast<int>(GetLastError()));
  return true;
}

bool SerialPort::ModemBit(int function, bool) {
  if (fd_ < 0) return Fail("modem lines", ERROR_INVALID_HANDLE);
  if (!EscapeCommFunction(H(fd_), static_cast<DWORD>(function)))
    return Fail("modem lines", static_cast<int>(GetLastError()));
  return true;
}

bool SerialPort::SetDtr(bool on) {
  return ModemBit(on ? SETDTR : CLRDTR, on);
}
bool SerialPort::SetRts(bool on) {
  return ModemBit(on ? SETRTS : CLRRTS, on);
}

bool SerialPort::SetBreak(bool on) {
  if (fd_ < 0) return Fail("break", ERROR_INVALID_HANDLE);
  if (!(on ? SetCommBreak(H(fd_)) : ClearCommBreak(H(fd_))))
    return Fail("break", static_cast<int>(GetLastError()));
  return true;
}

bool SerialPort::GetModemLines(bool& cts, bool& dsr, bool& ri, bool& dcd) {
  cts = dsr = ri = dcd = false;
  if (fd_ < 0) return Fail("modem status", ERROR_INVALID_HANDLE);
  DWORD bits = 0;
  if (!GetCommModemStatus(H(fd_), &bits)) return Fail("modem status", static_cast<int>(GetLastError()));
  cts = bits & MS_CTS_ON;
  dsr = bits & MS_DSR_ON;
  ri = bits & MS_RING_ON;
  dcd = bits & MS_RLSD_ON;
  return true;
}

}  // namespace ctl
