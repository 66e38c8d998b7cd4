/*
 * Converts animation length to a clamped delay: 2.0 s gives 2150 ms, while 0.5 s gives 650, raised
 * to 1200.
 */
#include "app/features/splash/splash_timing.h"

#include <algorithm>
#include <cmath>

namespace marvola {

int splashCompletionDelayMs(std::optional<double> longestAnimationSeconds)
{
    // NaN and infinity count as a failed load.
    const double wanted = longestAnimationSeconds && std::isfinite(*longestAnimationSeconds)
        ? std::ceil(std::max(*longestAnimationSeconds, 0.0) * 1000.0) + 150.0
        : 1800.0;
    return int(std::clamp(wanted, 1200.0, double(splashHardLimitMs)));
}

} // namespace marvola
