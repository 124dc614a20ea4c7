// The error texts that the serial and TCP transports put in their messages.
#pragma once

#include "shell/common/fd_io.h"  // kWriteStalledText: a write or send that moved no byte

namespace vendoria::printer {

// A TCP connect that got no answer within its wait.
inline constexpr char kConnectTimedOutText[] = "connection timed out";

}  // namespace vendoria::printer
