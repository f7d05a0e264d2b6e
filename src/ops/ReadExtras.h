// The extras of a whole-configuration read: the access request with the password question,
// the time-synchronisation values and the IP filter, as the read's hooks.
#pragma once

#include <cstdint>

#include "ops/ConfigurationState.h"
#include "ops/ReadSettings.h"

namespace ctl {

// Hooks for ReadConfiguration of a controller of `typeCode`. The state's configuration (the
// one the read makes) gives the value types. `ref` and `state` outlive the read.
ReadHooks MakeReadHooks(Host& host, const ReferenceFile& ref, ConfigurationState& state,
                        uint16_t typeCode, bool canLink);

}  // namespace ctl
