// The error texts that the serial and TCP transports put in their messages.
#pragma once

#include <string>

namespace vendoria::printer {

// The system's description of `err`, white space trimmed at both ends,
// without a code: the port-open message carries it.
std::string SystemErrorDescription(int err);

// A write or send that moved no byte.
inline constexpr char kWriteStalledText[] = "failed to write whole buffer";
// A TCP connect that got no answer within its wait.
inline constexpr char kConnectTimedOutText[] = "connection timed out";

}  // namespace vendoria::printer
