// Work whose memory may run out: the failure ends that work alone.
#pragma once

#include <new>
#include <stdexcept>

namespace vendoria {

// The answer of a call whose work or reply could not be allocated: SQLite's
// own text for the same failure, so that a database command answers alike
// whichever side ran out. Short enough to live inside its string.
inline constexpr char kOutOfMemoryText[] = "out of memory";

// Runs `work`; false when an allocation failed in it (std::bad_alloc, or
// std::length_error for a size no buffer can take). Everything the work
// took, locks included, is given back as the failure unwinds.
template <typename Work>
bool RunsWithinMemory(Work&& work) {
  try {
    work();
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return false;
}

}  // namespace vendoria
