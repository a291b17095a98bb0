#pragma once

#include <cmath>
#include <limits>
#include <algorithm>

namespace ozm
{
/** Approximate float equality used throughout the engine: values within the smallest normal
    number of each other, or within one unit of relative precision (2^-23 for float,
    2^-52 for double) of the larger magnitude. Non-finite values are only equal when they are
    exactly equal, so NaN never equals anything.

    Debian's JUCE 7.0.5 ships an older juce::approximatelyEqual that treats negative values
    differently, so the engine uses this one everywhere. */
template <typename T>
inline bool approximatelyEqual (T a, T b) noexcept
{
    static_assert (std::is_floating_point_v<T>);

    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;

    const auto diff = std::abs (a - b);
    return diff <= std::numeric_limits<T>::min()
        || diff <= std::numeric_limits<T>::epsilon() * std::max (std::abs (a), std::abs (b));
}
} // namespace ozm
