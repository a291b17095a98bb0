#include "analysis/SoundPrint.h"

#include "analysis/KickSignal.h"
#include "analysis/Samples.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

// The design of the sound print and its distance is described in SoundPrint.h.

namespace ozm::analysis
{
namespace
{
// The fine log-frequency spectrum: sixth octaves (two semitones) from 25 Hz to 4 kHz.
constexpr int fineBands = 45;
constexpr double fineLowestHz = 25.0, finePerOctave = 6.0;
double fineBandHz (int k) { return fineLowestHz * std::pow (2.0, k / finePerOctave); }

// Layout.
enum Scalar { decay10, decay20, decay40, dropEarly, dropMid, clickCentre, crest, clickLevel, harmonics, pitch, relativeSpectrum };
constexpr int relativeStretches = 3, relativePoints = 16;
constexpr int periodEnvelope = relativeSpectrum + relativeStretches * relativePoints, periodPoints = 14;
constexpr int highBands = periodEnvelope + periodPoints, highStretches = 2, highPoints = 5;
static_assert (highBands + highStretches * highPoints == soundPrintSize);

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

    return std::max (0.0, (last - (s.peakIndex - s.lowPhase) / (double) s.decimation) / s.lowRate);
}

/** The pitch at which the body's zero crossings below 300 Hz come between the times 40 % and
    90 % of the kick's energy has passed: both ends scale with the kick and move smoothly with
    it, so a transposition by resampling moves this exactly with the pitch (to a thousandth of
    an octave on the development set). The clock the period-counted parts are read by. */
double crossingPitch (const Signal& s)
{
    const auto& e = s.lowEnergy;
    const double total = e.back();
    if (! (total > 0.0))
        return 0.0;
    const auto timeOf = [&] (double share)
    {
        const auto it = std::lower_bound (e.begin(), e.end(), share * total);
        const auto i = (size_t) std::max<std::ptrdiff_t> (1, it - e.begin());
        const double f = e[i] > e[i - 1] ? (share * total - e[i - 1]) / (e[i] - e[i - 1]) : 0.0;
        return ((double) (i - 1) + juce::jlimit (0.0, 1.0, f) - s.lowOnset) / s.lowRate;
    };
    const std::vector<double> times { timeOf (0.4), timeOf (0.9) };
    if (times[1] - times[0] < 0.005)
        return 0.0;
    const auto c = halfCycles (s, s.below300, times);
    const double hz = (c[1] - c[0]) / (2.0 * (times[1] - times[0]));
    return hz >= 20.0 && hz <= 1000.0 ? hz : 0.0;
}

/** Power in a window 40 % as long as the time t after the onset, per decimated sample. */
double powerAt (const Signal& s, double t)
{
    const double w = 0.4 * t;
    return lowEnergyBetween (s, t - 0.5 * w, t + 0.5 * w) / std::max (1.0, w * s.lowRate);
}

/** Envelope values in dB of the loudest of them, floored at -60 dB. */
void envelope (const Signal& s, const double* times, int count, float* out)
{
    double loudest = 0.0;
    std::array<double, 32> power {};
    for (int j = 0; j < count; ++j)
        loudest = std::max (loudest, power[(size_t) j] = powerAt (s, times[j]));
    for (int j = 0; j < count; ++j)
        out[j] = (float) std::max (-60.0, toDb (power[(size_t) j] / std::max (loudest, 1.0e-30)));
}
} // namespace

SoundPrint makeSoundPrint (const Signal& s)
{
    SoundPrint print {};
    thread_local std::vector<float> spectrum, body;

    const auto logMs = [] (double seconds) { return (float) std::log2 (1.0 + 1000.0 * seconds); };
    print[decay10] = logMs (decayTime (s, -10.0));
    print[decay20] = logMs (decayTime (s, -20.0));
    print[decay40] = logMs (decayTime (s, -40.0));

    // Pitch drop: the body's frequency early on and a little later against where it settles.
    const std::vector<double> times { 0.005, 0.015, 0.03, 0.06 };
    const auto c = halfCycles (s, s.below1000, times);
    const auto hz = [&] (int i, int j) { return (c[(size_t) j] - c[(size_t) i]) / (2.0 * (times[(size_t) j] - times[(size_t) i])); };
    const double settled = crossingPitch (s);
    const auto semis = [&] (double f) { return settled > 0.0 && f > 0.0 ? (float) (12.0 * std::log2 (f / settled)) : 0.0f; };
    // With no pitch found, the kick is counted as the commonest kick pitch.
    const double note = settled > 0.0 ? settled : 50.0;
    print[pitch] = (float) std::log2 (note);
    print[dropEarly] = semis (hz (0, 1));
    print[dropMid] = semis (hz (2, 3));

    lowSpectrum (s, 0.06, 0.18, body);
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

        // The beater and the room above the decimated signal's reach: octaves from 1 to 16 kHz,
        // over the first 20 ms and the 40 ms after, in dB of the whole kick.
        for (int k = 0; k < highStretches; ++k)
        {
            const int start = from + (int) std::lround ((k == 0 ? 0.0 : 0.02) * s.rate);
            const int length = std::min (fftSize, (int) std::lround ((k == 0 ? 0.02 : 0.04) * s.rate));
            work.assign (2 * fftSize, 0.0f);
            const auto& window = hannWindow (length);
            for (int i = 0; i < length && start + i < s.length; ++i)
                work[(size_t) i] = window[(size_t) i] * s.mono[start + i];
            powerSpectrum (work.data(), bins.data());
            for (int b = 0; b < highPoints; ++b)
            {
                const double centre = 1000.0 * std::pow (2.0, b);
                double e = 0.0;
                for (int bin = (int) std::ceil (centre / std::sqrt (2.0) / fullBinHz); bin <= std::min (fftSize / 2, (int) (centre * std::sqrt (2.0) / fullBinHz)); ++bin)
                    e += bins[(size_t) bin];
                print[(size_t) (highBands + k * highPoints + b)] = whole > 0.0 ? (float) std::max (-80.0, toDb (2.67 * e / length / whole)) : -80.0f;
            }
        }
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

    // The spectrum in three stretches counted in the kick's periods (0-2, 2-8, 8-32), in frames
    // of four periods at most: a transposition by resampling scales time and frequency alike,
    // so against the kick's pitch these stay as they were.
    {
        const double period = 1.0 / note;
        const double stretchStart[relativeStretches + 1] { 0.0, 2.0 * period, 8.0 * period, 32.0 * period };
        const auto& fine = bellsFor (s.lowRate / fftSize, fineBands, fineBandHz, 1.0 / 6.0);
        std::array<std::array<double, fineBands>, relativeStretches> energy {};
        double all = 0.0;
        for (int k = 0; k < relativeStretches; ++k)
        {
            lowSpectrum (s, stretchStart[k], stretchStart[k + 1], spectrum, 4.0 * period);
            for (int b = 0; b < fineBands; ++b)
                all += energy[(size_t) k][(size_t) b] = fine.energy (spectrum, b);
        }
        const auto db = [&] (double e) { return std::max (-60.0, toDb (e / std::max (all, 1.0e-30))); };

        // Against the pitch: from a third of an octave below it up, a third of an octave apart.
        const double base = (std::log2 (note) - std::log2 (fineLowestHz)) * finePerOctave;
        for (int k = 0; k < relativeStretches; ++k)
            for (int j = 0; j < relativePoints; ++j)
            {
                const double at = base + (j - 1) * finePerOctave / 3.0;
                const int i = (int) std::floor (at);
                const double f = at - i;
                const auto band = [&] (int b) { return b < 0 || b >= fineBands ? -60.0 : db (energy[(size_t) k][(size_t) b]); };
                print[(size_t) (relativeSpectrum + k * relativePoints + j)] = (float) ((1.0 - f) * band (i) + f * band (i + 1));
            }
    }

    // The envelope at times counted in periods, 1 to 90 of them.
    {
        double at[periodPoints];
        for (int j = 0; j < periodPoints; ++j)
            at[j] = std::pow (2.0, 0.5 * j) / note;
        envelope (s, at, periodPoints, print.data() + periodEnvelope);
    }

    return print;
}

namespace
{
float rms (const float* a, const float* b, int n)
{
    float sum = 0.0f;
    for (int i = 0; i < n; ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt (sum / (float) std::max (1, n));
}

/** The natural log of x > 0 to about 1e-4, several times quicker than std::log: a similarity
    query takes ten for each of ten thousand kicks. */
inline float quickLog (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    const auto exponent = (float) ((int) ((bits >> 23) & 255u) - 127);
    bits = (bits & 0x007fffffu) | 0x3f800000u;
    float m;
    std::memcpy (&m, &bits, sizeof (m)); // [1, 2)
    const float z = (m - 1.0f) / (m + 1.0f), z2 = z * z;
    return exponent * 0.69314718f + 2.0f * z * (1.0f + z2 * (1.0f / 3.0f + z2 * (0.2f + z2 * (1.0f / 7.0f))));
}

} // namespace

SoundParts soundParts (const SoundPrint& a, const SoundPrint& b) noexcept
{
    // Each part in units of a clearly audible step.
    const auto diff = [&] (int i) { return a[(size_t) i] - b[(size_t) i]; };

    // Decay counted in periods of the kick's own pitch: the same after a resampled transposition.
    float relative = 0.0f;
    for (int i = decay10; i <= decay40; ++i)
        relative += juce::square (diff (i) + diff (pitch));

    SoundParts p {};
    p[0] = std::sqrt (relative / 3.0f) / 0.5f;                                               // half an octave
    p[1] = rms (a.data() + decay10, b.data() + decay10, 3) / 0.5f;
    p[2] = rms (a.data() + dropEarly, b.data() + dropEarly, 2) / 3.0f;                       // 3 semitones
    p[3] = std::abs (diff (clickCentre)) / 1.0f + std::abs (diff (clickLevel)) / 6.0f;       // an octave, 6 dB
    p[4] = std::abs (diff (crest)) / 2.0f + std::abs (diff (harmonics)) / 6.0f;
    p[5] = rms (a.data() + relativeSpectrum, b.data() + relativeSpectrum, relativeStretches * relativePoints) / 6.0f;
    p[6] = rms (a.data() + periodEnvelope, b.data() + periodEnvelope, periodPoints) / 6.0f;
    p[7] = rms (a.data() + highBands, b.data() + highBands, highStretches * highPoints) / 6.0f;
    return p;
}

float soundDistance (const SoundPrint& a, const SoundPrint& b, const SoundWeights& w) noexcept
{
    // Each part on a log scale above its floor: a part that matches closely counts for much, a
    // part that is far off for only a little more than one that is merely off, so no one
    // measure of a kick can outvote all the others.
    const auto p = soundParts (a, b);
    static const float floorLog = quickLog (partFloor);
    float sum = 0.0f;
    for (size_t i = 0; i < p.size(); ++i)
        sum += w[i] * (quickLog (partFloor + p[i]) - floorLog);
    return std::max (0.0f, sum);
}

float soundDistance (const SoundPrint& a, const SoundPrint& b) noexcept
{
    return soundDistance (a, b, soundWeights);
}
} // namespace ozm::analysis
