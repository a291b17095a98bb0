#pragma once

#include <algorithm>
#include <cmath>

namespace ozm::analysis
{
inline double toDb (double power) noexcept { return 10.0 * std::log10 (std::max (power, 1.0e-30)); }

/** The loudest |x[i]|, eight at a time. */
inline float peakOf (const float* x, int n) noexcept
{
    float m[8] {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; ++k)
            m[k] = std::max (m[k], std::abs (x[i + k]));
    for (; i < n; ++i)
        m[0] = std::max (m[0], std::abs (x[i]));
    return *std::max_element (m, m + 8);
}

/** Sum of x[i]^2, four sums side by side. */
inline double energyOf (const float* x, int n) noexcept
{
    double e[4] {};
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int k = 0; k < 4; ++k)
            e[k] += (double) x[i + k] * x[i + k];
    for (; i < n; ++i)
        e[0] += (double) x[i] * x[i];
    return (e[0] + e[1]) + (e[2] + e[3]);
}

/** False when any sample is NaN or infinite: either turns the sum of x * 0 into NaN. */
inline bool allFinite (const float* x, int n) noexcept
{
    float z[8] {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; ++k)
            z[k] += x[i + k] * 0.0f;
    for (; i < n; ++i)
        z[0] += x[i] * 0.0f;
    float all = 0.0f;
    for (auto v : z)
        all += v;
    return all == 0.0f;
}
} // namespace ozm::analysis
