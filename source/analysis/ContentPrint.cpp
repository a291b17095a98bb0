#include "analysis/ContentPrint.h"

#include "analysis/KickSignal.h"
#include "analysis/Samples.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <tuple>

namespace ozm::analysis
{
namespace
{
// Layout.
constexpr int envelopePoints = 36;
constexpr int waveformPoints = 128;
constexpr int highPoints = 4;
constexpr int waveformStart = envelopePoints;
constexpr int highStart = waveformStart + waveformPoints;
static_assert (highStart + highPoints == contentPrintSize);

// The envelope: copies at other rates, depths and codings stay within a few tenths of a dB on
// average (noisy drums resampled a little more); another decay or EQ moves it by more.
constexpr float envelopeFloorDb = -70.0f;
constexpr float envelopeCompareFloorDb = -50.0f;
constexpr float envelopeMeanTolerance = 0.5f;  // dB, averaged over the points compared
constexpr float envelopeMaxTolerance = 2.5f;   // dB at any one point
// The first 12 points (2 to 18 ms) give the key copies are sorted by: a kick is sounding there.
constexpr int keyPoints = 12;
constexpr float keyTolerance = 0.5f; // dB, the mean over them
constexpr float levelTolerance = 1.0f;
static_assert (startKeyReach > keyTolerance && levelKeyReach > levelTolerance);
double envelopeTime (int j) { return 0.002 * std::pow (750.0, j / (double) (envelopePoints - 1)); }

// The waveform: copies of one recording correlate at 0.997 and more below 500 Hz, even
// resampled or lossy; any transposition, another EQ or another decay falls well below.
constexpr double waveformRate = 1378.125; // an eighth of the decimated rate at 44.1 kHz
constexpr double waveformLeadSeconds = 0.002;
constexpr double waveformTopHz = 500.0;
constexpr double waveformCorrelation = 0.995;

// Another strength of one drum is another brightness: its top octaves in the first 20 ms move
// by a dB or more, where copies (resampled, 16 bit, lossless) stay within a tenth.
constexpr float highTolerance = 1.0f;
constexpr float highFloorDb = -45.0f; // below it lossy coding moves the octaves as much; above
                                      // it the tolerance grows by 0.05 dB a dB below -30 dB
} // namespace

ContentPrint makeContentPrint (const Signal& s)
{
    ContentPrint print {};

    // The envelope from the full-rate signal (the decimated one folds a noisy drum's top
    // differently at each rate), all of it: where a slow tail first stays 60 dB down moves
    // with the least change, and silence after it adds nothing.
    {
        const int n = std::max (s.length, s.measured);
        thread_local std::vector<double> energy;
        energy.resize ((size_t) n + 1);
        energy[0] = 0.0;
        for (int i = 0; i < n; ++i)
            energy[(size_t) i + 1] = energy[(size_t) i] + (double) s.mono[i] * s.mono[i];
        const auto upTo = [&] (double seconds)
        {
            const double pos = juce::jlimit (0.0, (double) n, s.onset + seconds * s.rate);
            const auto i = (size_t) pos;
            if (i >= (size_t) n)
                return energy.back();
            return energy[i] + (pos - (double) i) * (energy[i + 1] - energy[i]);
        };

        std::array<double, envelopePoints> power {};
        double loudest = 0.0;
        for (int j = 0; j < envelopePoints; ++j)
        {
            const double t = envelopeTime (j), w = 0.4 * t;
            power[(size_t) j] = std::max (0.0, upTo (t + 0.5 * w) - upTo (t - 0.5 * w)) / (w * s.rate);
            loudest = std::max (loudest, power[(size_t) j]);
        }
        for (int j = 0; j < envelopePoints; ++j)
            print[(size_t) j] = (float) std::max ((double) envelopeFloorDb, toDb (power[(size_t) j] / std::max (loudest, 1.0e-30)));
    }

    // The waveform below 1 kHz from 2 ms before the onset, through two low passes at the full
    // rate (the decimated signal's folded top would differ with the sample grid), read at a
    // fixed rate whatever the file's by linear interpolation, and scaled to unit energy.
    {
        const auto c = juce::IIRCoefficients::makeLowPass (s.rate, waveformTopHz);
        double k[5];
        for (int i = 0; i < 5; ++i)
            k[i] = c.coefficients[i];
        const int first = std::max (0, (int) std::floor (s.onset - 0.01 * s.rate));
        const int last = std::min (s.length, (int) std::ceil (s.onset + ((waveformPoints + 1) / waveformRate) * s.rate) + 2);
        thread_local std::vector<double> y;
        y.assign ((size_t) std::max (0, last - first), 0.0);
        double a1 = 0.0, a2 = 0.0, b1 = 0.0, b2 = 0.0;
        for (int i = first; i < last; ++i)
        {
            const double in = s.mono[i];
            const double outA = k[0] * in + a1;
            a1 = k[1] * in - k[3] * outA + a2;
            a2 = k[2] * in - k[4] * outA;
            const double outB = k[0] * outA + b1;
            b1 = k[1] * outA - k[3] * outB + b2;
            b2 = k[2] * outA - k[4] * outB;
            y[(size_t) (i - first)] = outB;
        }

        double energy = 0.0;
        for (int j = 0; j < waveformPoints; ++j)
        {
            const double pos = s.onset + (j / waveformRate - waveformLeadSeconds) * s.rate - first;
            const int i = (int) std::floor (pos);
            const double f = pos - i;
            const auto at = [] (int n) { return n >= 0 && n < (int) y.size() ? y[(size_t) n] : 0.0; };
            const double v = (1.0 - f) * at (i) + f * at (i + 1);
            print[(size_t) (waveformStart + j)] = (float) v;
            energy += v * v;
        }
        const auto g = (float) (energy > 0.0 ? 1.0 / std::sqrt (energy) : 0.0);
        for (int j = 0; j < waveformPoints; ++j)
            print[(size_t) (waveformStart + j)] *= g;
    }

    // Octaves from 1 to 8 kHz over the first 20 ms at the full rate, in dB of that stretch.
    {
        thread_local std::vector<float> work;
        thread_local std::array<float, fftSize / 2 + 1> bins;
        work.assign (2 * fftSize, 0.0f);
        const int from = std::max (0, (int) s.onset);
        const int length = std::min (fftSize, (int) std::lround (0.02 * s.rate));
        const auto& window = hannWindow (length);
        for (int i = 0; i < length && from + i < s.length; ++i)
            work[(size_t) i] = window[(size_t) i] * s.mono[from + i];
        powerSpectrum (work.data(), bins.data());
        const double binHz = s.rate / fftSize;
        double whole = 0.0;
        for (int b = 1; b <= fftSize / 2; ++b)
            whole += bins[(size_t) b];
        for (int k = 0; k < highPoints; ++k)
        {
            const double centre = 1000.0 * std::pow (2.0, k);
            // Each bin counted by the share of its width inside the octave, so that the octave
            // holds the same energy whatever the rate.
            const double lo = centre / std::sqrt (2.0) / binHz, hi = centre * std::sqrt (2.0) / binHz;
            double e = 0.0;
            for (int b = std::max (1, (int) std::floor (lo)); b <= std::min (fftSize / 2, (int) std::ceil (hi)); ++b)
                e += bins[(size_t) b] * std::max (0.0, std::min (hi, b + 0.5) - std::max (lo, b - 0.5));
            print[(size_t) (highStart + k)] = (float) std::max (-80.0, toDb (e / std::max (whole, 1.0e-30)));
        }
    }

    return print;
}

const char* recordingMismatch (const ContentPrint& a, const ContentPrint& b) noexcept
{
    // The start of the envelope, floored as copyKeys floors it, without exceptions: this is
    // what lets copyGroups compare only prints whose keys lie near.
    {
        double sum = 0.0;
        for (int j = 0; j < keyPoints; ++j)
            sum += std::abs (std::max (a[(size_t) j], envelopeCompareFloorDb) - std::max (b[(size_t) j], envelopeCompareFloorDb));
        if (sum / keyPoints > keyTolerance)
            return "envelope start";

        // And the whole envelope's mean, floored so, as it is: another length of a kick moves
        // it by more; the points left out below (a tail a sample shorter) by little.
        double a0 = 0.0, b0 = 0.0;
        for (int j = 0; j < envelopePoints; ++j)
        {
            a0 += std::max (a[(size_t) j], envelopeCompareFloorDb);
            b0 += std::max (b[(size_t) j], envelopeCompareFloorDb);
        }
        if (std::abs (a0 - b0) / envelopePoints > levelTolerance)
            return "envelope level";
    }

    // The envelope where either is clearly above the floor.
    double envSum = 0.0;
    int envCount = 0;
    float envMax = 0.0f;

    for (int j = 0; j < envelopePoints; ++j)
    {
        // Where one has nothing left at all, its end has come a sample or two sooner.
        if (std::max (a[(size_t) j], b[(size_t) j]) < envelopeCompareFloorDb || std::min (a[(size_t) j], b[(size_t) j]) <= envelopeFloorDb)
            continue;
        const float d = std::abs (a[(size_t) j] - b[(size_t) j]);
        envSum += d;
        envMax = std::max (envMax, d);
        ++envCount;
    }

    if (envCount == 0 || envSum / envCount > envelopeMeanTolerance)
        return "envelope mean";
    if (envMax > envelopeMaxTolerance)
        return "envelope point";

    for (int k = 0; k < highPoints; ++k)
    {
        const auto i = (size_t) (highStart + k);
        const float level = std::max (a[i], b[i]);
        if (level > highFloorDb && std::abs (a[i] - b[i]) > highTolerance + 0.05f * std::max (0.0f, -30.0f - level))
            return "brightness";
    }

    double correlation = 0.0;
    for (int k = 0; k < waveformPoints; ++k)
        correlation += (double) a[(size_t) (waveformStart + k)] * b[(size_t) (waveformStart + k)];
    return correlation >= waveformCorrelation ? nullptr : "waveform";
}

bool sameRecording (const ContentPrint& a, const ContentPrint& b) noexcept
{
    return recordingMismatch (a, b) == nullptr;
}

CopyKeys copyKeys (const ContentPrint& p) noexcept
{
    CopyKeys k;
    double whole = 0.0;
    for (int j = 0; j < envelopePoints; ++j)
        whole += std::max (p[(size_t) j], envelopeCompareFloorDb);
    k.level = (float) (whole / envelopePoints);

    double sum = 0.0;
    for (int j = 0; j < keyPoints; ++j)
        sum += std::max (p[(size_t) j], envelopeCompareFloorDb);
    k.start = (float) (sum / keyPoints);

    // sqrt (2 (1 - 0.995)) = 0.1: how far apart two unit waveforms that correlate at 0.995 can lie.
    static_assert (waveformCorrelation >= 0.995);
    static const auto basis = []
    {
        std::array<std::array<float, waveformPoints>, std::tuple_size<decltype (CopyKeys::wave)>::value> b {};
        for (size_t m = 0; m < b.size(); ++m)
            for (int j = 0; j < waveformPoints; ++j)
                b[m][(size_t) j] = (float) (std::sqrt ((m == 0 ? 1.0 : 2.0) / waveformPoints)
                                            * std::cos (juce::MathConstants<double>::pi * (double) m * (j + 0.5) / waveformPoints));
        return b;
    }();
    for (size_t m = 0; m < k.wave.size(); ++m)
    {
        float sum = 0.0f;
        for (int j = 0; j < waveformPoints; ++j)
            sum += p[(size_t) (waveformStart + j)] * basis[m][(size_t) j];
        k.wave[m] = sum;
    }
    return k;
}
} // namespace ozm::analysis
