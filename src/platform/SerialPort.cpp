/*
 * Drives a POSIX terminal device as a raw 8-bit serial line. Open takes the descriptor
 * non-blocking, locks it and makes it raw; SetLine and GetLine then change and report its termios
 * settings. Read and Write loop over non-blocking calls and poll until their deadline. Every
 * failure goes through Fail, which records the text in error_ and sets gone_ for errors after
 * which the device is not coming back. Once gone_ is set, Read and Write refuse until the next
 * Open, which clears it.
 */
#include "platform/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace ctl {

namespace {

// Pairs a numeric bit rate with its termios speed constant. SetLine searches by rate and GetLine
// by constant, so a speed missing from the table reads back as rate 0.
struct Rate {
  int baud;
  speed_t code;
};
constexpr Rate kRates[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},   {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600}, {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// Monotonic milliseconds, so a deadline does not move when the wall clock is changed.
std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Errors after which the device is not coming back.
bool IsGoneError(int err) {
  return err == EIO || err == ENXIO || err == ENODEV || err == EBADF;
}

}  // namespace

SerialPort::~SerialPort() {
  Close();
}

// Always returns false, so callers can record and return in one statement. ENXIO, for example,
// gives "open: " plus the system text and sets gone_, while EAGAIN leaves gone_ as it was.
bool SerialPort::Fail(const char* what, int err) {
  error_ = std::string(what) + ": " + std::strerror(err);
  if (IsGoneError(err)) gone_ = true;
  return false;
}

// path_ is recorded even when the open fails, so Path() names the device that was tried.
bool SerialPort::Open(const std::string& path) {
  Close();
  gone_ = false;
  error_.clear();
  path_ = path;
  // O_NONBLOCK keeps open from waiting for carrier and makes every later read and write return at
  // once, leaving the waiting to poll. O_NOCTTY keeps the device from becoming the controlling
  // terminal.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail("open", errno);
  if (!::isatty(fd)) {
    ::close(fd);
    error_ = "open: not a serial device";
    return false;
  }
  // Another program (or another configurator) holding the port keeps it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    // A lock held elsewhere gives EWOULDBLOCK, which is reported as EBUSY so the text says the
    // device is busy.
    return Fail("lock", e == EWOULDBLOCK ? EBUSY : e);
  }
  ::ioctl(fd, TIOCEXCL);  // refused by some devices; the lock above still holds
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    int e = errno;
    ::close(fd);
    return Fail("tcgetattr", e);
  }
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
  tio.c_cflag |= CS8;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::tcsetattr(fd, TCSANOW, &tio);
  fd_ = fd;
  return true;
}

// Drops the exclusive mode and the lock before closing. A closed port (fd_ of -1) is left alone,
// so a second call does nothing.
void SerialPort::Close() {
  if (fd_ >= 0) {
    ::ioctl(fd_, TIOCNXCL);
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }
}

bool SerialPort::SetLine(int baud, bool twoStopBits, bool ctsFlow, bool parityCheck) {
  if (fd_ < 0) return Fail("line", EBADF);
  speed_t code = 0;
  bool found = false;
  for (const Rate& r : kRates)
    if (r.baud == baud) {
      code = r.code;
      found = true;
    }
  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0) return Fail("tcgetattr", errno);
  // An unknown rate leaves both speeds as they were, but the framing below is still written; the
  // call then returns false with the rate in the text.
  if (found) {
    ::cfsetispeed(&tio, code);
    ::cfsetospeed(&tio, code);
  }
  // Clears the size, parity, stop-bit and flow bits before setting the requested ones. PARENB
  // stays off, so no parity bit is sent; parityCheck only sets INPCK on input.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  if (twoStopBits) tio.c_cflag |= CSTOPB;
  if (ctsFlow) tio.c_cflag |= CRTSCTS;
  if (parityCheck)
    tio.c_iflag |= INPCK;
  else
    tio.c_iflag &= ~static_cast<tcflag_t>(INPCK);
  if (::tcsetattr(fd_, TCSANOW, &tio) != 0) return Fail("tcsetattr", errno);
  if (!found) {
    error_ = "unsupported bit rate " + std::to_string(baud);
    return false;
  }
  return true;
}

bool SerialPort::GetLine(int& baud, bool& twoStopBits, bool& ctsFlow, bool& parityCheck) {
  if (fd_ < 0) return Fail("line", EBADF);
  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0) return Fail("tcgetattr", errno);
  // Only the output speed is read back; SetLine always sets both speeds to the same constant.
  speed_t code = ::cfgetospeed(&tio);
  baud = 0;
  for (const Rate& r : kRates)
    if (r.code == code) baud = r.baud;
  twoStopBits = (tio.c_cflag & CSTOPB) != 0;
  ctsFlow = (tio.c_cflag & CRTSCTS) != 0;
  parityCheck = (tio.c_iflag & INPCK) != 0;
  return true;
}

int SerialPort::Write(const std::uint8_t* data, std::size_t size, int timeoutMs) {
  if (fd_ < 0 || gone_) return Fail("write", EBADF), -1;
  // A time-out of zero or less still allows one write attempt. The loop then stops at the first
  // would-block, because the deadline has already passed.
  const std::int64_t deadline = NowMs() + (timeoutMs > 0 ? timeoutMs : 0);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd_, data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return Fail("write", errno), -1;
    std::int64_t left = deadline - NowMs();
    // A time-out returns the partial count, not -1. If 10 of 64 bytes were taken before the
    // deadline, the result is 10.
    if (left <= 0) break;
    pollfd p{fd_, POLLOUT, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno != EINTR) return Fail("poll", errno), -1;
    if (r > 0 && (p.revents & (POLLERR | POLLNVAL))) return Fail("write", EIO), -1;
  }
  return static_cast<int>(done);
}

int SerialPort::Read(std::uint8_t* out, std::size_t size, int timeoutMs) {
  if (fd_ < 0 || gone_) return Fail("read", EBADF), -1;
  const std::int64_t deadline = NowMs() + (timeoutMs > 0 ? timeoutMs : 0);
  std::size_t done = 0;
  // Set when poll reported the port readable since the last successful read. A zero-byte read
  // right after that is taken as a hang-up rather than as no data.
  bool polledReady = false;
  while (done < size) {
    ssize_t n = ::read(fd_, out + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      polledReady = false;
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return Fail("read", errno), -1;
    if (n == 0 && polledReady) {
      // Readable but nothing to read: the line was hung up (unplugged device, closed pty
      // master). Reads would return nothing forever.
      gone_ = true;
      error_ = "read: device has gone";
      return -1;
    }
    std::int64_t left = deadline - NowMs();
    // On time-out the bytes read so far are returned, which is 0 when nothing came.
    if (left <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno != EINTR) return Fail("poll", errno), -1;
    if (r > 0) {
      if (p.revents & (POLLERR | POLLNVAL)) {
        gone_ = true;
        error_ = "read: device has gone";
        return -1;
      }
      polledReady = true;
    }
  }
  return static_cast<int>(done);
}

int SerialPort::Pending() {
  // Returns -1 without error text when the port is closed, and unlike Read it ignores gone_.
  if (fd_ < 0) return -1;
  int n = 0;
  if (::ioctl(fd_, FIONREAD, &n) != 0) return Fail("pending", errno), -1;
  return n;
}

bool SerialPort::Purge(bool input, bool output) {
  if (fd_ < 0) return Fail("purge", EBADF);
  int what = input && output ? TCIOFLUSH : input ? TCIFLUSH : output ? TCOFLUSH : -1;
  // Neither direction requested: nothing is flushed and the call succeeds.
  if (what < 0) return true;
  if (::tcflush(fd_, what) != 0) return Fail("purge", errno);
  return true;
}

bool SerialPort::ModemBit(int bit, bool on) {
  if (fd_ < 0) return Fail("modem lines", EBADF);
  // TIOCMBIS sets and TIOCMBIC clears the given line. A device that refuses gives false with the
  // text, and gone_ is set only for the errors of IsGoneError.
  if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) != 0) return Fail("modem lines", errno);
  return true;
}

bool SerialPort::SetDtr(bool on) {
  return ModemBit(TIOCM_DTR, on);
}
bool SerialPort::SetRts(bool on) {
  return ModemBit(TIOCM_RTS, on);
}

bool SerialPort::SetBreak(bool on) {
  if (fd_ < 0) return Fail("break", EBADF);
  if (::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) != 0) return Fail("break", errno);
  return true;
}

bool SerialPort::GetModemLines(bool& cts, bool& dsr, bool& ri, bool& dcd) {
  // The outputs are cleared first, so any failure leaves all four false.
  cts = dsr = ri = dcd = false;
  if (fd_ < 0) return Fail("modem status", EBADF);
  int bits = 0;
  if (::ioctl(fd_, TIOCMGET, &bits) != 0) return Fail("modem status", errno);
  cts = bits & TIOCM_CTS;
  dsr = bits & TIOCM_DSR;
  ri = bits & TIOCM_RI;
  dcd = bits & TIOCM_CD;
  return true;
}

}  // namespace ctl
