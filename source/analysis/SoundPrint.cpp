#include "analysis/SoundPrint.h"

#include "analysis/KickSignal.h"
#include "analysis/Samples.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ozm::analysis
{
namespace
{
//==============================================================================
// Sound print layout.
constexpr int soundBands = 8;
constexpr int soundSegments = 5;
constexpr int gridValues = soundBands * soundSegments;
enum Scalar { decay10 = gridValues, decay20, decay40, attack, dropEarly, dropMid, clickCentre, crest, clickLevel, harmonics, pitch };
static_assert (pitch + 1 == soundPrintSize);

double soundBandHz (int k) { return 40.0 * std::pow (2.0, k); }
double segmentStart (int k) { return k == 0 ? 0.0 : 0.02 * std::pow (3.0, k - 1); }

/** Seconds from the peak until the decimated envelope (5 ms windows) stays below dbBelow. */
double decayTime (const Signal& s, double dbBelow)
{
    const int w = std::max (1, (int) std::lround (0.005 * s.lowRate));
    const int n = (int) s.low.size();
    double peakPower = 0.0;

    for (int i = 0; i + w <= n; i += w)
        peakPower = std::max (peakPower, s.lowEnergy[(size_t) (i + w)] - s.lowEnergy[(size_t) i]);

    const double floor = peakPower * std::pow (10.0, dbBelow / 10.0);
    int last = 0;

    for (int i = 0; i + w <= n; i += w)
        if (s.lowEnergy[(size_t) (i + w)] - s.lowEnergy[(size_t) i] >= floor)
            last = i + w;

    return std::max (0.0, (last - s.peakIndex / (double) s.decimation) / s.lowRate);
}

} // namespace

SoundPrint makeSoundPrint (const Signal& s)
{
    SoundPrint print {};

    // Band energies over time after the onset.
    thread_local std::vector<float> spectrum;
    const auto& bells = bellsFor (s.lowRate / fftSize, soundBands, soundBandHz, 0.6);
    thread_local std::vector<float> body;
    constexpr int bodySegment = 2; // 60 to 180 ms
    double total = 0.0;

    for (int seg = 0; seg < soundSegments; ++seg)
    {
        lowSpectrum (s, segmentStart (seg), segmentStart (seg + 1), spectrum);

        if (seg == bodySegment)
            body = spectrum;

        for (int b = 0; b < soundBands; ++b)
        {
            const auto e = bells.energy (spectrum, b);
            print[(size_t) (seg * soundBands + b)] = (float) e;
            total += e;
        }
    }

    for (int i = 0; i < gridValues; ++i)
        print[(size_t) i] = (float) std::max (-60.0, toDb (print[(size_t) i] / std::max (total, 1.0e-30)));

    const auto logMs = [] (double seconds) { return (float) std::log2 (1.0 + 1000.0 * seconds); };
    print[decay10] = logMs (decayTime (s, -10.0));
    print[decay20] = logMs (decayTime (s, -20.0));
    print[decay40] = logMs (decayTime (s, -40.0));
    print[attack] = logMs (std::max (0.0, (s.peakIndex - s.onset) / s.rate));

    // Pitch drop: the body's frequency early on and a little later against where it settles.
    const std::vector<double> times { 0.005, 0.015, 0.03, 0.06, 0.1, 0.2 };
    const auto c = halfCycles (s, s.below1000, times);
    const auto hz = [&] (int i, int j) { return (c[(size_t) j] - c[(size_t) i]) / (2.0 * (times[(size_t) j] - times[(size_t) i])); };
    const double settled = hz (4, 5);
    const auto semis = [&] (double f) { return settled > 0.0 && f > 0.0 ? (float) (12.0 * std::log2 (f / settled)) : 0.0f; };
    print[pitch] = settled > 0.0 ? (float) std::log2 (settled) : 0.0f;
    print[dropEarly] = semis (hz (0, 1));
    print[dropMid] = semis (hz (2, 3));

    // Harmonics of the body against its fundamental: drive and distortion, whatever the note.
    {
        const double binHz = s.lowRate / fftSize;
        const auto around = [&] (double f)
        {
            double e = 0.0;
            for (int b = std::max (1, (int) std::floor (f * 0.84 / binHz)); b <= std::min (fftSize / 2, (int) std::ceil (f * 1.19 / binHz)); ++b)
                e += body[(size_t) b];
            return e;
        };
        const double fundamental = settled > 0.0 ? around (settled) : 0.0;
        print[harmonics] = fundamental > 0.0 ? (float) std::max (-60.0, toDb ((around (2.0 * settled) + around (3.0 * settled)) / fundamental)) : -60.0f;
    }

    // Click: the spectral centre of the first 10 ms at the full rate.
    {
        thread_local std::vector<float> work;
        work.assign (2 * fftSize, 0.0f);
        const int from = std::max (0, (int) s.onset);
        const int count = std::min ({ fftSize, s.length - from, (int) std::lround (0.01 * s.rate) });
        if (count > 0)
            std::copy (s.mono + from, s.mono + from + count, work.begin());
        thread_local std::array<float, fftSize / 2 + 1> bins;
        powerSpectrum (work.data(), bins.data());
        double sum = 0.0, weighted = 0.0;
        const double fullBinHz = s.rate / fftSize;

        static const auto log2Bins = []
        {
            std::array<float, fftSize / 2 + 1> l {};
            for (int b = 1; b <= fftSize / 2; ++b)
                l[(size_t) b] = (float) std::log2 ((double) b);
            return l;
        }();

        for (int b = 1; b <= fftSize / 2; ++b)
        {
            const double p = bins[(size_t) b];
            sum += p;
            weighted += p * log2Bins[(size_t) b];
        }

        weighted += sum * std::log2 (fullBinHz);

        print[clickCentre] = sum > 0.0 ? (float) (weighted / sum) : 0.0f;

        // How loud the click is: its energy above 1.5 kHz against the whole kick's.
        double high = 0.0, whole = 0.0;
        for (int b = (int) std::ceil (1500.0 / fullBinHz); b <= fftSize / 2; ++b)
            high += bins[(size_t) b];
        whole = energyOf (s.mono, s.length);
        print[clickLevel] = whole > 0.0 ? (float) std::max (-80.0, toDb (high / fftSize / whole)) : -80.0f;
    }

    // Crest of the body: a driven kick is squarer.
    {
        const int from = juce::jlimit (0, (int) s.low.size(), (int) (s.lowOnset + 0.02 * s.lowRate));
        const int to = juce::jlimit (0, (int) s.low.size(), (int) (s.lowOnset + 0.2 * s.lowRate));
        float p = 0.0f;
        for (int i = from; i < to; ++i)
            p = std::max (p, std::abs (s.low[(size_t) i]));
        const double e = s.lowEnergy[(size_t) to] - s.lowEnergy[(size_t) from];
        print[crest] = to > from && e > 0.0 ? (float) toDb (p * p / (e / (to - from))) : 0.0f;
    }

    return print;
}

namespace
{
double rms (const float* a, const float* b, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt (sum / std::max (1, n));
}
} // namespace

float soundDistance (const SoundPrint& a, const SoundPrint& b) noexcept
{
    // Each part in units of a clearly audible step, then weighted so that none dominates.
    const auto diff = [&] (int i) { return (double) (a[(size_t) i] - b[(size_t) i]); };

    // Decay counted in periods of the kick's own pitch: the same after a resampled transposition.
    double relative = 0.0;
    for (int i = decay10; i <= decay40; ++i)
        relative += juce::square (diff (i) + diff (pitch));

    const double grid = rms (a.data(), b.data(), gridValues) / 6.0;                    // 6 dB
    const double decay = std::sqrt (relative / 3.0) / 0.5;                             // half an octave
    const double decayMs = rms (a.data() + decay10, b.data() + decay10, 3) / 0.5;
    const double attackPart = std::abs (diff (attack)) / 1.0;                          // an octave
    const double drop = rms (a.data() + dropEarly, b.data() + dropEarly, 2) / 3.0;     // 3 semitones
    const double click = std::abs (diff (clickCentre)) / 1.0 + std::abs (diff (clickLevel)) / 6.0;
    const double tone = std::abs (diff (crest)) / 2.0 + std::abs (diff (harmonics)) / 6.0;
    const double note = std::abs (diff (pitch)) / 0.5;                                 // 6 semitones

    return (float) (2.0 * grid + 1.0 * decay + 0.25 * decayMs + 0.3 * attackPart + 0.5 * drop
                    + 1.0 * click + 1.0 * tone + 0.25 * note);
}
} // namespace ozm::analysis
