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
// The fine log-frequency spectrum the pitch-relative one is read from: sixth octaves from 25 Hz.
constexpr int fineBands = 45;
constexpr double fineLowestHz = 25.0, finePerOctave = 6.0;
double fineBandHz (int k) { return fineLowestHz * std::pow (2.0, k / finePerOctave); }

enum Scalar { decay10 = gridValues, decay20, decay40, attack, dropEarly, dropMid, clickCentre, crest, clickLevel, harmonics, pitch,
              relativeSpectrum };
constexpr int relativeStretches = 3, relativePoints = 16;
constexpr int periodEnvelope = relativeSpectrum + relativeStretches * relativePoints, periodPoints = 14;
constexpr int msEnvelope = periodEnvelope + periodPoints, msPoints = 16;
constexpr int absoluteSpectrum = msEnvelope + msPoints, absoluteStretches = 2, absolutePoints = fineBands;
constexpr int highBands = absoluteSpectrum + absoluteStretches * absolutePoints, highStretches = 2, highPoints = 5;
constexpr int bodyPitch = highBands + highStretches * highPoints;
constexpr int cepstrum = bodyPitch + 1, cepstrumPoints = 12;
constexpr int melCepstrum = cepstrum + absoluteStretches * cepstrumPoints, melCoefficients = 12;
static_assert (melCepstrum + 2 * melCoefficients == soundPrintSize);
constexpr int melBands = 26, melFrames = 8;
constexpr double shiftCost = 0.2; // dB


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

/** The body's pitch: the period at which the signal below 300 Hz best repeats itself between
    the times 30 % and 97 % of the kick's energy has passed (normalised autocorrelation at about
    1.4 kHz, the shortest period within 10 % of the best, refined by a parabola). Both ends of
    the stretch scale with the kick, so a transposition by resampling moves this exactly with
    the pitch; it is measured over the settled body, so a harder hit of a drum reads as a softer
    one does. 0 when none is found. */
double repeatingPitch (const Signal& s)
{
    const auto& e = s.lowEnergy;
    const double total = e.back();
    if (! (total > 0.0))
        return 0.0;
    const auto indexOf = [&] (double share)
    {
        const auto it = std::lower_bound (e.begin(), e.end(), share * total);
        return (double) std::max<std::ptrdiff_t> (0, it - e.begin());
    };

    const int step = std::max (1, (int) std::lround (s.lowRate / 1400.0));
    const double rate = s.lowRate / step;
    const int minLag = (int) std::floor (rate / 250.0), maxLag = (int) std::ceil (rate / 25.0);
    int from = (int) (indexOf (0.3) / step);
    int to = (int) (indexOf (0.97) / step);
    to = std::max (to, from + 3 * maxLag / 2);

    thread_local std::vector<float> x;
    x.clear();
    for (int i = from; i < to && (i + 1) * step <= (int) s.below300.size(); ++i)
    {
        float sum = 0.0f;
        for (int j = 0; j < step; ++j)
            sum += s.below300[(size_t) (i * step + j)];
        x.push_back (sum);
    }
    const int n = (int) x.size();
    if (n < maxLag + 8)
        return 0.0;

    // Correlation of the first n - maxLag samples with those a lag later.
    const int m = n - maxLag;
    double e0 = 0.0;
    for (int i = 0; i < m; ++i)
        e0 += (double) x[(size_t) i] * x[(size_t) i];
    thread_local std::vector<double> r;
    r.assign ((size_t) maxLag + 2, 0.0);
    double eL = 0.0;
    for (int i = minLag - 1; i < minLag - 1 + m; ++i)
        eL += (double) x[(size_t) i] * x[(size_t) i];
    for (int lag = minLag - 1; lag <= maxLag; ++lag)
    {
        double c = 0.0;
        for (int i = 0; i < m; ++i)
            c += (double) x[(size_t) i] * x[(size_t) (i + lag)];
        r[(size_t) lag] = c / std::sqrt (std::max (e0 * eL, 1.0e-30));
        if (lag < maxLag)
            eL += (double) x[(size_t) (lag + m)] * x[(size_t) (lag + m)] - (double) x[(size_t) lag] * x[(size_t) lag];
    }

    double best = 0.0;
    for (int lag = minLag; lag < maxLag; ++lag)
        best = std::max (best, r[(size_t) lag]);
    if (best < 0.3)
        return 0.0;
    for (int lag = minLag; lag < maxLag; ++lag)
        if (r[(size_t) lag] >= 0.9 * best && r[(size_t) lag] >= r[(size_t) lag - 1] && r[(size_t) lag] >= r[(size_t) lag + 1])
        {
            const double a = r[(size_t) lag - 1], b = r[(size_t) lag], c = r[(size_t) lag + 1];
            const double d = a - 2.0 * b + c;
            const double offset = d < 0.0 ? juce::jlimit (-0.5, 0.5, 0.5 * (a - c) / d) : 0.0;
            return rate / (lag + offset);
        }
    return 0.0;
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
/** Mel filters over the full-rate bins (fftSize / 2 + 1) for one rate, kept per thread. */
struct MelFilters
{
    double rate = 0.0;
    std::vector<std::vector<std::pair<int, float>>> weights; // per band: (bin, weight)
};

const MelFilters& melFiltersFor (double rate)
{
    thread_local std::vector<MelFilters> cache;
    for (const auto& m : cache)
        if (m.rate == rate)
            return m;
    if (cache.size() >= 8)
        cache.erase (cache.begin());
    auto& m = cache.emplace_back();
    m.rate = rate;
    m.weights.resize (melBands);
    const auto mel = [] (double hz) { return 2595.0 * std::log10 (1.0 + hz / 700.0); };
    const auto hzOf = [] (double v) { return 700.0 * (std::pow (10.0, v / 2595.0) - 1.0); };
    const double low = mel (20.0), high = mel (std::min (16000.0, rate / 2.0)), binHz = rate / fftSize;
    for (int k = 0; k < melBands; ++k)
    {
        const double lo = hzOf (low + (high - low) * k / (melBands + 1)), mid = hzOf (low + (high - low) * (k + 1) / (melBands + 1)),
                     hi = hzOf (low + (high - low) * (k + 2) / (melBands + 1));
        for (int b = 1; b <= fftSize / 2; ++b)
        {
            const double hz = b * binHz;
            const double w = hz <= lo || hz >= hi ? 0.0 : (hz < mid ? (hz - lo) / (mid - lo) : (hi - hz) / (hi - mid));
            if (w > 0.0)
                m.weights[(size_t) k].emplace_back (b, (float) w);
        }
    }
    return m;
}

/** Mel cepstra (c1 to c12) of eight 20 ms frames 50 ms apart from the onset at the full rate:
    their means and deviations, as the textbook describes a drum's timbre and its change. */
void melCepstra (const Signal& s, float* out)
{
    const auto& filters = melFiltersFor (s.rate);
    const int length = std::min (fftSize, (int) std::lround (0.02 * s.rate));
    const auto& window = hannWindow (length);
    thread_local std::vector<float> work;
    thread_local std::array<float, fftSize / 2 + 1> bins;
    std::array<std::array<double, melCoefficients>, melFrames> c {};
    for (int f = 0; f < melFrames; ++f)
    {
        work.assign (2 * fftSize, 0.0f);
        const int start = (int) s.onset + (int) std::lround (0.05 * f * s.rate);
        for (int i = 0; i < length && start + i < s.length; ++i)
            work[(size_t) i] = window[(size_t) i] * s.mono[start + i];
        powerSpectrum (work.data(), bins.data());
        double logMel[melBands];
        for (int k = 0; k < melBands; ++k)
        {
            double e = 0.0;
            for (const auto& w : filters.weights[(size_t) k])
                e += (double) bins[(size_t) w.first] * w.second;
            logMel[k] = std::log (e + 1.0e-12);
        }
        for (int j = 1; j <= melCoefficients; ++j)
        {
            double sum = 0.0;
            for (int k = 0; k < melBands; ++k)
                sum += logMel[k] * std::cos (juce::MathConstants<double>::pi * j * (k + 0.5) / melBands);
            c[(size_t) f][(size_t) j - 1] = sum * std::sqrt (2.0 / melBands);
        }
    }
    for (int j = 0; j < melCoefficients; ++j)
    {
        double mean = 0.0, var = 0.0;
        for (const auto& frame : c)
            mean += frame[(size_t) j];
        mean /= melFrames;
        for (const auto& frame : c)
            var += juce::square (frame[(size_t) j] - mean);
        out[j] = (float) mean;
        out[melCoefficients + j] = (float) std::sqrt (var / melFrames);
    }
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
    const double settled = crossingPitch (s);
    const double repeating = repeatingPitch (s);
    print[bodyPitch] = (float) std::log2 (repeating > 0.0 ? repeating : (settled > 0.0 ? settled : 50.0));
    const auto semis = [&] (double f) { return settled > 0.0 && f > 0.0 ? (float) (12.0 * std::log2 (f / settled)) : 0.0f; };
    // With no pitch found, the kick is counted as the commonest kick pitch.
    const double note = settled > 0.0 ? settled : 50.0;
    print[pitch] = (float) std::log2 (note);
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

    // The spectrum's shape against the kick's own pitch, in three stretches counted in its
    // periods: a transposition by resampling scales both axes and leaves these as they were.
    {
        const double period = 1.0 / note;
        const double stretchStart[relativeStretches + 1] { 0.0, 2.0 * period, 8.0 * period, 32.0 * period };
        const auto& fine = bellsFor (s.lowRate / fftSize, fineBands, fineBandHz, 1.0 / 6.0);
        std::array<std::array<double, fineBands>, relativeStretches> energy {};
        double all = 0.0;
        for (int k = 0; k < relativeStretches; ++k)
        {
            // Frames of four periods at most, so that the resolution too scales with the kick.
            lowSpectrum (s, stretchStart[k], stretchStart[k + 1], spectrum, 4.0 * period);
            for (int b = 0; b < fineBands; ++b)
                all += energy[(size_t) k][(size_t) b] = fine.energy (spectrum, b);
        }
        // The same spectrum where it lies: the drum's own resonances.
        for (int b = 0; b < absolutePoints; ++b)
        {
            const auto at = (size_t) b;
            const double early = energy[0][at], late = energy[1][at] + energy[2][at];
            print[(size_t) (absoluteSpectrum + b)] = (float) std::max (-60.0, toDb (early / std::max (all, 1.0e-30)));
            print[(size_t) (absoluteSpectrum + absolutePoints + b)] = (float) std::max (-60.0, toDb (late / std::max (all, 1.0e-30)));
        }
        // The shape of each, smoothed: its cosine transform on the log-frequency axis without
        // the mean (c1 to c12), as a cepstrum keeps a spectrum's envelope and drops its detail.
        for (int k = 0; k < absoluteStretches; ++k)
            for (int c = 1; c <= cepstrumPoints; ++c)
            {
                double sum = 0.0;
                for (int b = 0; b < absolutePoints; ++b)
                    sum += print[(size_t) (absoluteSpectrum + k * absolutePoints + b)] * std::cos (juce::MathConstants<double>::pi * c * (b + 0.5) / absolutePoints);
                print[(size_t) (cepstrum + k * cepstrumPoints + c - 1)] = (float) (sum * std::sqrt (2.0 / absolutePoints));
            }
        const double base = (std::log2 (note) - std::log2 (fineLowestHz)) * finePerOctave;
        for (int k = 0; k < relativeStretches; ++k)
            for (int j = 0; j < relativePoints; ++j)
            {
                // From a third of an octave below the pitch up, a third of an octave apart.
                const double at = base + (j - 1) * finePerOctave / 3.0;
                const int i = (int) std::floor (at);
                const double f = at - i;
                const auto db = [&] (int b) { return b < 0 || b >= fineBands ? -60.0 : std::max (-60.0, toDb (energy[(size_t) k][(size_t) b] / std::max (all, 1.0e-30))); };
                print[(size_t) (relativeSpectrum + k * relativePoints + j)] = (float) ((1.0 - f) * db (i) + f * db (i + 1));
            }
    }

    melCepstra (s, print.data() + melCepstrum);

    // The envelope at times counted in periods (1 to 90 of them), and in milliseconds (5 ms to 0.9 s).
    {
        double times[32];
        for (int j = 0; j < periodPoints; ++j)
            times[j] = std::pow (2.0, 0.5 * j) / note;
        envelope (s, times, periodPoints, print.data() + periodEnvelope);
        for (int j = 0; j < msPoints; ++j)
            times[j] = 0.005 * std::pow (2.0, 0.5 * j);
        envelope (s, times, msPoints, print.data() + msEnvelope);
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

/** The absolute spectra compared with b's moved by the difference of the pitches (in bands),
    linearly interpolated: the spectra's shapes against each kick's own pitch. */
double pitchShiftedRms (const float* a, const float* b, double shift)
{
    const int whole = (int) std::floor (shift);
    const double f = shift - whole;
    double sum = 0.0;
    int n = 0;
    for (int k = 0; k < absoluteStretches; ++k)
        for (int i = std::max (0, -whole); i < absolutePoints && i + whole + 1 < absolutePoints; ++i)
        {
            const float* y = b + k * absolutePoints + i + whole;
            const double d = a[k * absolutePoints + i] - ((1.0 - f) * y[0] + f * y[1]);
            sum += d * d;
            ++n;
        }
    return n > 0 ? std::sqrt (sum / n) : 60.0;
}

/** The absolute spectra compared as they are and a sixth of an octave (two semitones) either way,
    the nearest taken with a step's cost: a transposed kick's resonances lie one band over. */
double shiftedRms (const float* a, const float* b)
{
    double best = 1.0e30;
    for (int shift = -1; shift <= 1; ++shift)
    {
        double sum = 0.0;
        int n = 0;
        for (int k = 0; k < absoluteStretches; ++k)
            for (int i = std::max (0, -shift); i < absolutePoints - std::max (0, shift); ++i)
            {
                const double d = a[k * absolutePoints + i] - b[k * absolutePoints + i + shift];
                sum += d * d;
                ++n;
            }
        best = std::min (best, std::sqrt (sum / std::max (1, n)) + (shift != 0 ? shiftCost : 0.0));
    }
    return best;
}
} // namespace

SoundParts soundParts (const SoundPrint& a, const SoundPrint& b) noexcept
{
    // Each part in units of a clearly audible step.
    const auto diff = [&] (int i) { return (double) (a[(size_t) i] - b[(size_t) i]); };

    // Decay counted in periods of the kick's own pitch: the same after a resampled transposition.
    double relative = 0.0;
    for (int i = decay10; i <= decay40; ++i)
        relative += juce::square (diff (i) + diff (pitch));

    SoundParts p {};
    p[0] = (float) (rms (a.data(), b.data(), gridValues) / 6.0);                          // 6 dB
    p[1] = (float) (std::sqrt (relative / 3.0) / 0.5);                                   // half an octave
    p[2] = (float) (rms (a.data() + decay10, b.data() + decay10, 3) / 0.5);
    p[3] = (float) (std::abs (diff (attack)) / 1.0);                                     // an octave
    p[4] = (float) (rms (a.data() + dropEarly, b.data() + dropEarly, 2) / 3.0);          // 3 semitones
    p[5] = (float) (std::abs (diff (clickCentre)) / 1.0 + std::abs (diff (clickLevel)) / 6.0);
    p[6] = (float) (std::abs (diff (crest)) / 2.0 + std::abs (diff (harmonics)) / 6.0);
    p[7] = (float) (std::abs (diff (bodyPitch)) / 0.5);                                      // 6 semitones
    p[8] = (float) (rms (a.data() + relativeSpectrum, b.data() + relativeSpectrum, relativeStretches * relativePoints) / 6.0);
    p[9] = (float) (rms (a.data() + periodEnvelope, b.data() + periodEnvelope, periodPoints) / 6.0);
    p[10] = (float) (rms (a.data() + msEnvelope, b.data() + msEnvelope, msPoints) / 6.0);
    p[11] = (float) (shiftedRms (a.data() + absoluteSpectrum, b.data() + absoluteSpectrum) / 6.0);
    p[13] = (float) (pitchShiftedRms (a.data() + absoluteSpectrum, b.data() + absoluteSpectrum, finePerOctave * (b[pitch] - a[pitch])) / 6.0);
    p[14] = (float) (rms (a.data() + cepstrum, b.data() + cepstrum, absoluteStretches * cepstrumPoints) / 6.0);
    {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (int i = melCepstrum; i < melCepstrum + 2 * melCoefficients; ++i)
        {
            ab += (double) a[(size_t) i] * b[(size_t) i];
            aa += (double) a[(size_t) i] * a[(size_t) i];
            bb += (double) b[(size_t) i] * b[(size_t) i];
        }
        p[15] = (float) ((1.0 - ab / std::sqrt (std::max (aa * bb, 1.0e-30))) / 0.01);
    }
    p[12] = (float) (rms (a.data() + highBands, b.data() + highBands, highStretches * highPoints) / 6.0);
    return p;
}

float soundDistance (const SoundPrint& a, const SoundPrint& b, const SoundWeights& w) noexcept
{
    // Each part on a log scale above its floor: a part that matches closely counts for much, a
    // part that is far off for only a little more than one that is merely off, so no one
    // measure of a kick can outvote all the others.
    const auto p = soundParts (a, b);
    double sum = 0.0;
    for (size_t i = 0; i < p.size(); ++i)
        if (w[i] != 0.0f)
            sum += (double) w[i] * std::log1p (p[i] / partFloor);
    return (float) sum;
}

float soundDistance (const SoundPrint& a, const SoundPrint& b) noexcept
{
    return soundDistance (a, b, soundWeights);
}
} // namespace ozm::analysis
