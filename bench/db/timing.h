// Clock and median shared by the database benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace vendoria::bench {

using Clock = std::chrono::steady_clock;

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

inline double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace vendoria::bench
