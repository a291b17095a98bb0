#include "analysis/ContentPrint.h"

#include "analysis/KickSignal.h"
#include "analysis/Samples.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ozm::analysis
{
namespace
{
//==============================================================================
// Content print layout.
constexpr int envelopePoints = 36;
constexpr int phasePoints = 16;
constexpr int spectrumPoints = contentPrintSize - envelopePoints - phasePoints;
constexpr float envelopeFloorDb = -70.0f;
constexpr float noPhase = -1.0f;
constexpr float envelopeCompareFloorDb = -50.0f;
// Copies (even lossy ones) stay within a few tenths of a dB and a fraction of a half cycle;
// another hit, decay or EQ of the same drum moves at least one of them by several times that.
constexpr float envelopeMeanTolerance = 0.35f; // dB, averaged over the points compared
constexpr float envelopeMaxTolerance = 1.5f;   // dB at any one point
constexpr float spectrumMeanTolerance = 0.4f;
constexpr float spectrumMaxTolerance = 1.5f;
constexpr float halfCycleTolerance = 0.6f;     // plus 1 % of the count

double envelopeTime (int j) { return 0.002 * std::pow (750.0, j / (double) (envelopePoints - 1)); }
double phaseTime (int k) { return 0.01 * std::pow (80.0, k / (double) (phasePoints - 1)); }
double contentBandHz (int k) { return 40.0 * std::pow (2.0, 0.5 * k); }

} // namespace

ContentPrint makeContentPrint (const Signal& s)
{
    ContentPrint print {};

    std::array<double, envelopePoints> power {};
    double loudest = 0.0;

    for (int j = 0; j < envelopePoints; ++j)
    {
        const double t = envelopeTime (j), w = 0.4 * t;
        power[(size_t) j] = lowEnergyBetween (s, t - 0.5 * w, t + 0.5 * w) / (w * s.lowRate);
        loudest = std::max (loudest, power[(size_t) j]);
    }

    for (int j = 0; j < envelopePoints; ++j)
        print[(size_t) j] = (float) std::max ((double) envelopeFloorDb, toDb (power[(size_t) j] / std::max (loudest, 1.0e-30)));

    std::vector<double> times;
    for (int k = 0; k < phasePoints; ++k)
        times.push_back (phaseTime (k));

    const auto counts = halfCycles (s, s.below300, times);

    for (int k = 0; k < phasePoints; ++k)
    {
        // Where the kick has died away the crossings are those of its noise.
        const double t = times[(size_t) k];
        const bool inside = s.lowOnset + 1.1 * t * s.lowRate <= (double) s.low.size();
        const double level = inside ? lowEnergyBetween (s, 0.9 * t, 1.1 * t) / (0.2 * t * s.lowRate) : 0.0;
        print[(size_t) (envelopePoints + k)] = toDb (level / std::max (loudest, 1.0e-30)) > -45.0 ? (float) counts[(size_t) k] : noPhase;
    }

    thread_local std::vector<float> spectrum;
    lowSpectrum (s, 0.0, 0.3, spectrum);
    const auto& bells = bellsFor (s.lowRate / fftSize, spectrumPoints, contentBandHz, 0.25);
    std::array<double, spectrumPoints> bands {};
    double strongest = 0.0;

    for (int k = 0; k < spectrumPoints; ++k)
    {
        bands[(size_t) k] = bells.energy (spectrum, k);
        strongest = std::max (strongest, bands[(size_t) k]);
    }

    for (int k = 0; k < spectrumPoints; ++k)
        print[(size_t) (envelopePoints + phasePoints + k)] = (float) std::max (-60.0, toDb (bands[(size_t) k] / std::max (strongest, 1.0e-30)));

    return print;
}

bool sameRecording (const ContentPrint& a, const ContentPrint& b) noexcept
{
    // The envelope where either is clearly above the floor.
    double envSum = 0.0;
    int envCount = 0;
    float envMax = 0.0f;

    for (int j = 0; j < envelopePoints; ++j)
    {
        if (std::max (a[(size_t) j], b[(size_t) j]) < envelopeCompareFloorDb)
            continue;
        const float d = std::abs (a[(size_t) j] - b[(size_t) j]);
        envSum += d;
        envMax = std::max (envMax, d);
        ++envCount;
    }

    if (envCount == 0 || envSum / envCount > envelopeMeanTolerance || envMax > envelopeMaxTolerance)
        return false;

    // Counted from the first point on: a half cycle of noise just at the onset may or may not
    // be there, the ones after it are the kick's.
    const float a0 = a[(size_t) envelopePoints], b0 = b[(size_t) envelopePoints];

    for (int k = 1; k < phasePoints && a0 != noPhase && b0 != noPhase; ++k)
    {
        const float x = a[(size_t) (envelopePoints + k)], y = b[(size_t) (envelopePoints + k)];
        if (x == noPhase || y == noPhase)
            continue;
        if (std::abs ((x - a0) - (y - b0)) > halfCycleTolerance + 0.01f * std::max (x, y))
            return false;
    }

    double specSum = 0.0;
    int specCount = 0;

    for (int k = 0; k < spectrumPoints; ++k)
    {
        const auto i = (size_t) (envelopePoints + phasePoints + k);
        if (std::max (a[i], b[i]) < -40.0f)
            continue;
        const float d = std::abs (a[i] - b[i]);
        if (d > spectrumMaxTolerance)
            return false;
        specSum += d;
        ++specCount;
    }

    return specCount > 0 && specSum / specCount <= spectrumMeanTolerance;
}

std::vector<std::vector<int>> duplicateGroups (const std::vector<ContentPrint>& prints)
{
    // The envelope's mean (floored as sameRecording floors it) moves by at most a dB between
    // copies, so after sorting by it only neighbours within that dB need comparing.
    const int n = (int) prints.size();
    std::vector<float> key ((size_t) n);

    for (int i = 0; i < n; ++i)
    {
        double sum = 0.0;
        for (int j = 0; j < envelopePoints; ++j)
            sum += std::max (prints[(size_t) i][(size_t) j], envelopeCompareFloorDb);
        key[(size_t) i] = (float) (sum / envelopePoints);
    }

    std::vector<int> order ((size_t) n);
    std::iota (order.begin(), order.end(), 0);
    std::sort (order.begin(), order.end(), [&key] (int x, int y) { return key[(size_t) x] < key[(size_t) y]; });

    std::vector<int> parent ((size_t) n);
    std::iota (parent.begin(), parent.end(), 0);
    const auto find = [&parent] (int x)
    {
        while (parent[(size_t) x] != x)
            x = parent[(size_t) x] = parent[(size_t) parent[(size_t) x]];
        return x;
    };

    for (int i = 0; i < n; ++i)
    {
        const int a = order[(size_t) i];

        for (int j = i + 1; j < n && key[(size_t) order[(size_t) j]] - key[(size_t) a] <= envelopeMeanTolerance + 1.0e-3f; ++j)
        {
            const int b = order[(size_t) j];
            if (find (a) != find (b) && sameRecording (prints[(size_t) a], prints[(size_t) b]))
                parent[(size_t) find (a)] = find (b);
        }
    }

    std::vector<std::vector<int>> groups;
    std::vector<int> groupOf ((size_t) n, -1);

    for (int i = 0; i < n; ++i)
    {
        auto& g = groupOf[(size_t) find (i)];
        if (g < 0)
        {
            g = (int) groups.size();
            groups.emplace_back();
        }
        groups[(size_t) g].push_back (i);
    }

    groups.erase (std::remove_if (groups.begin(), groups.end(), [] (const auto& g) { return g.size() < 2; }), groups.end());
    return groups;
}
} // namespace ozm::analysis
