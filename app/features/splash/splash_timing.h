#pragma once

#include <optional>

namespace marvola {

// When the start-up splash finishes: the longest animation rounded up to whole
// milliseconds plus 150 ms, 1800 ms after a failed load, and always between
// 1.2 and 8 seconds.
int splashCompletionDelayMs(std::optional<double> longestAnimationSeconds);

constexpr int splashHardLimitMs = 8000;

} // namespace marvola
