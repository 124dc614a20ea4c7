// The system's random source.
#pragma once

#include <cstdint>
#include <span>

namespace vendoria::app {

// Fills `out` from the system's preferred random generator; aborts when the
// system cannot provide random bytes.
void FillRandom(std::span<uint8_t> out);

}  // namespace vendoria::app
