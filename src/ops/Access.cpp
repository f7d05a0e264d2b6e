/*
 * Asks a controller for a raised access level with an optional password; AccessGuard records a
 * successful request and sets level 1 again when it is destroyed.
 */
#include "ops/Access.h"

#include "comm/ResultCodes.h"

namespace ctl {

int RequestAccess(TFront& front, int n, int level, const PasswordSource& password,
                  std::string& message) {
  std::optional<std::string> pw;
  if (password) pw = password();
  // An empty password is sent as none.
  if (pw && pw->empty()) pw.reset();
  return front.SetAccessLevel(n, level, pw ? &*pw : nullptr, message);
}

int AccessGuard::Request(int level, std::string& message) {
  if (level <= 1) return rcOk;
  int r = RequestAccess(front_, n_, level, password_, message);
  raised_ = raised_ || r == rcOk;
  return r;
}

AccessGuard::~AccessGuard() {
  if (!raised_) return;
  std::string m;
  front_.SetAccessLevel(n_, 1, nullptr, m);
}

}  // namespace ctl
