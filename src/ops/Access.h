// Access levels of a connected controller. Writing needs a level above 1, which the
// controller grants for the adjuster password; the guard drops back to level 1 at the end so
// that a controller is never left open for writing after an operation, whatever its outcome.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "comm/Front.h"

namespace ctl {

// Supplies the adjuster password when an operation asks for write access: the window's
// password field, or a console's environment. nullopt when there is none.
using PasswordSource = std::function<std::optional<std::string>()>;

// Requests access level `level` at network number n with the password from `password`.
int RequestAccess(TFront& front, int n, int level, const PasswordSource& password,
                  std::string& message);

// Holds an access level above 1 for the time of an operation.
class AccessGuard {
 public:
  AccessGuard(TFront& front, int n, PasswordSource password = {})
      : front_(front), n_(n), password_(std::move(password)) {}
  ~AccessGuard();
  AccessGuard(const AccessGuard&) = delete;
  AccessGuard& operator=(const AccessGuard&) = delete;
  // The level to hold; 0 or 1 asks for nothing.
  int Request(int level, std::string& message);
  bool Raised() const { return raised_; }

 private:
  TFront& front_;
  int n_;
  PasswordSource password_;
  bool raised_ = false;
};

}  // namespace ctl
