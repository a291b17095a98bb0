/*
 * Measures a kick for loudness, true peak, length and key, and reduces it to two fixed-size
 * prints: one for how alike two kicks sound, one for recognising copies of a recording. Decoded
 * audio goes through analyse(), which takes the key and the levels from the separate channels,
 * then mixes to mono, finds peak and onset, and decimates. Both prints are built from that one
 * Signal, so it must be complete before either is made. Their values are relative to the kick
 * itself, so a plain change of gain hardly moves them. The comparison functions read the prints by
 * position, using the layout constants the makers write with.
 */
#include "library/KickAnalysis.h"

#include "library/AudioFileOpener.h"

#include <juce_dsp/juce_dsp.h>

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

namespace ozm::analysis
{
namespace
{
// The key read-out has always judged the first 1.5 s, decoded as the key cache decodes them.
constexpr double keySeconds = 1.5;
// Counted over all channels. A file above it gets no key at all rather than a key from fewer
// frames: 64 channels at 768 kHz would need 1152000 * 64, about 74 million samples.
constexpr juce::int64 maxKeySamples = 16 * 1024 * 1024;

// A kick is over long before this; a longer file is measured on its beginning only.
constexpr double maxMeasuredSeconds = 20.0;
// Also over all channels, so it shortens the measured time. Stereo at 44.1 kHz reaches the 20 s
// limit first (882000 of 2097152 frames), while 64 channels get 65536 frames, about 1.5 s.
constexpr juce::int64 maxMeasuredSamples = juce::int64 (1) << 22;

constexpr double lengthFloor = 0.001; // 60 dB below the peak

// Takes a power, not an amplitude. The floor keeps the logarithm finite for silence, which comes
// out as -300 dB before callers apply their own floors.
double toDb (double power) noexcept { return 10.0 * std::log10 (std::max (power, 1.0e-30)); }

KickAnalysis refused (const char* why)
{
    KickAnalysis a;
    a.error = why;
    return a;
}

//==============================================================================
/** BS.1770 momentary maximum and true peak through libebur128. A mono kick is played on both
    outputs, so it counts as dual mono. */
void measureLevel (const juce::AudioBuffer<float>& audio, int numFrames, double sampleRate, KickAnalysis& out)
{
    const auto channels = (unsigned int) audio.getNumChannels();
    // The library's destroy call takes the address of the pointer, hence the lambda around it.
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> state (
        ebur128_init (channels, (unsigned long) std::lround (sampleRate), EBUR128_MODE_M | EBUR128_MODE_TRUE_PEAK),
        [] (ebur128_state* s) { ebur128_destroy (&s); });

    // The level fields keep their defaults and the rest of the analysis still runs.
    if (state == nullptr)
        return;

    if (channels == 1)
        ebur128_set_channel (state.get(), 0, EBUR128_DUAL_MONO);

    // At 44.1 kHz this is 220.5, rounded to 221 frames. The lower limit matters for rates below
    // 100 Hz, where a hop of 0 would keep the loop below from advancing.
    const int hop = std::max (1, (int) std::lround (sampleRate / 200.0)); // momentary loudness every 5 ms
    std::vector<float> interleaved ((size_t) hop * channels);
    // The momentary window spans 400 ms, so reading it after every small hop finds the position
    // where it holds most of the kick.
    double loudest = -200.0;

    for (int start = 0; start < numFrames; start += hop)
    {
        const int count = std::min (hop, numFrames - start);

        for (unsigned int ch = 0; ch < channels; ++ch)
        {
            const float* src = audio.getReadPointer ((int) ch, start);

            for (int i = 0; i < count; ++i)
                interleaved[(size_t) i * channels + ch] = src[i];
        }

        // The final hop is usually short. Passing count rather than hop keeps the previous block's
        // leftover samples out of the measurement.
        ebur128_add_frames_float (state.get(), interleaved.data(), (size_t) count);

        double m = 0.0;
        // Silence has a loudness of minus infinity, which is skipped so that the result stays at
        // -200.
        if (ebur128_loudness_momentary (state.get(), &m) == EBUR128_SUCCESS && std::isfinite (m))
            loudest = std::max (loudest, m);
    }

    // The library keeps each channel's maximum over all frames fed so far, so one reading after
    // the loop is enough.
    double peak = 0.0;

    for (unsigned int ch = 0; ch < channels; ++ch)
    {
        double p = 0.0;
        if (ebur128_true_peak (state.get(), ch, &p) == EBUR128_SUCCESS)
            peak = std::max (peak, p);
    }

    out.loudnessLufs = (float) std::max (loudest, -200.0);
    // An amplitude, hence the factor 20: a peak of 0.5 gives about -6.02. Zero is handled apart
    // because its logarithm is not finite.
    out.truePeakDbtp = peak > 0.0 ? (float) std::max (20.0 * std::log10 (peak), -200.0) : -200.0f;
}

//==============================================================================
/** The kick as the prints see it: one mono signal, its level, where it starts, and a copy
    at about 11 kHz for everything below 5 kHz. */
struct Signal
{
    // Not owned: it points into a vector local to analyse(), which must outlive this struct.
    const float* mono = nullptr;
    int length = 0;
    double rate = 0.0;
    // Peak of the mono mix, which can be far below the loudest channel when channels cancel.
    float peak = 0.0f;
    int peakIndex = 0;
    double onset = 0.0;        // full-rate samples: first reach of a tenth of the peak

    std::vector<float> low;    // decimated by `decimation`
    int decimation = 1;
    double lowRate = 0.0;
    double lowOnset = 0.0;     // onset in decimated samples

    // One entry longer than low, starting at 0, so the energy of samples from a up to but not
    // including b is lowEnergy[b] - lowEnergy[a].
    std::vector<double> lowEnergy; // prefix sums of low[i]^2

    double seconds (double fullRateSamples) const noexcept { return fullRateSamples / rate; }
};

// Fills the low-rate fields and needs mono, length, rate and onset set first. The factor is a
// whole number, so the new rate is only near 11025 Hz: 44100 gives d = 4 and 11025 Hz, 48000 also
// gives 4 but 12000 Hz. Code that uses the copy must therefore work with lowRate.
void decimate (Signal& s)
{
    // A triangle over 2D - 1 samples: nulls at the multiples of the new rate keep the folded
    // top octave down without a long filter.
    const int d = s.decimation = std::max (1, (int) std::lround (s.rate / 11025.0));
    s.lowRate = s.rate / d;
    // Rounded up so that a partial last step still gets a sample: 10 samples with d = 4 give 3,
    // centred on 0, 4 and 8.
    const int n = (s.length + d - 1) / d;
    s.low.assign ((size_t) n, 0.0f);

    // The triangle's weights add up to d * d (for d = 4: 1+2+3+4+3+2+1 = 16), so this keeps the
    // level unchanged.
    const float norm = 1.0f / (float) (d * d);

    for (int k = 0; k < n; ++k)
    {
        const int centre = k * d;
        float sum = 0.0f;

        for (int j = -(d - 1); j <= d - 1; ++j)
        {
            const int i = centre + j;
            // Samples beyond either end count as zero and the weights are not rescaled, so the
            // outermost values come out a little low.
            if (i >= 0 && i < s.length)
                sum += (float) (d - std::abs (j)) * s.mono[i];
        }

        s.low[(size_t) k] = sum * norm;
    }

    s.lowOnset = s.onset / d;
    s.lowEnergy.assign (s.low.size() + 1, 0.0);

    for (size_t i = 0; i < s.low.size(); ++i)
        s.lowEnergy[i + 1] = s.lowEnergy[i] + (double) s.low[i] * (double) s.low[i];
}

/** Energy of the decimated signal between two times after the onset, in seconds; fractional
    ends are interpolated so that the result moves smoothly with the onset. */
double lowEnergyBetween (const Signal& s, double fromSeconds, double toSeconds)
{
    const auto at = [&s] (double seconds)
    {
        // Times before the start or past the end are clamped, so the part of a window outside the
        // signal adds no energy.
        const double pos = juce::jlimit (0.0, (double) s.low.size(), s.lowOnset + seconds * s.lowRate);
        const auto i = (size_t) pos;
        // At the very end there is no entry i + 1 to interpolate towards.
        if (i >= s.low.size())
            return s.lowEnergy.back();
        // Position 2.5 gives the energy of samples 0 and 1 plus half that of sample 2.
        return s.lowEnergy[i] + (pos - (double) i) * (s.lowEnergy[i + 1] - s.lowEnergy[i]);
    };

    return std::max (0.0, at (toSeconds) - at (fromSeconds));
}

//==============================================================================
constexpr int fftOrder = 10;
// At 11025 Hz a frame lasts about 93 ms and a bin is about 10.8 Hz wide.
constexpr int fftSize = 1 << fftOrder;

const juce::dsp::FFT& sharedFft()
{
    // Built on the first call; C++ guarantees that a local static is initialised once even when
    // threads arrive together.
    static const juce::dsp::FFT fft (fftOrder);
    return fft;
}

/** Power spectrum (fftSize / 2 + 1 bins) summed over frames of the decimated signal between
    two times after the onset. */
void lowSpectrum (const Signal& s, double fromSeconds, double toSeconds, std::vector<float>& power)
{
    power.assign (fftSize / 2 + 1, 0.0f);
    // The in-place transform needs twice the FFT size as working space, although only the first
    // half is filled with input.
    std::vector<float> work (2 * fftSize);

    auto first = (int) std::floor (s.lowOnset + fromSeconds * s.lowRate);
    const auto end = std::min ((int) s.low.size(), (int) std::floor (s.lowOnset + toSeconds * s.lowRate));
    first = std::max (first, 0);

    // Frames neither overlap nor get a window, and the last is padded with zeros. The first 0.3 s
    // at 11025 Hz, about 3307 samples, becomes three full frames and one holding about 235
    // samples. Powers are summed, not averaged, so longer spans give larger values and callers
    // must normalise.
    for (int start = first; start < end; start += fftSize)
    {
        const int count = std::min (fftSize, end - start);
        std::fill (work.begin(), work.end(), 0.0f);
        std::copy (s.low.begin() + start, s.low.begin() + start + count, work.begin());
        sharedFft().performFrequencyOnlyForwardTransform (work.data(), true);

        for (int b = 0; b <= fftSize / 2; ++b)
            power[(size_t) b] += work[(size_t) b] * work[(size_t) b];
    }
}

/** Energy of a spectrum in a band shaped as a bell on the log-frequency axis. */
double bandEnergy (const std::vector<float>& power, double binHz, double centreHz, double widthOctaves)
{
    double sum = 0.0;
    // widthOctaves acts as the standard deviation of the bell. The cut at three widths drops bins
    // whose weight would be below about 0.011; for 40 Hz and a width of 0.25 it leaves roughly 24
    // to 67 Hz.
    const double inv = 1.0 / (2.0 * widthOctaves * widthOctaves);

    // Bin 0 is left out because the logarithm of 0 Hz is not finite.
    for (size_t b = 1; b < power.size(); ++b)
    {
        const double o = std::log2 ((double) b * binHz / centreHz);
        if (std::abs (o) < 3.0 * widthOctaves)
            sum += power[b] * std::exp (-o * o * inv);
    }

    return sum;
}

/** Half cycles of the signal low-passed at cutoffHz, counted from the onset up to each time;
    crossings in the middle of noise are ignored by a level hysteresis. Fractional at the end. */
std::vector<double> halfCycles (const Signal& s, double cutoffHz, const std::vector<double>& times)
{
    // A copy, because the filter works in place and the other measures still need the unfiltered
    // signal.
    std::vector<float> x (s.low);
    juce::IIRFilter lp;
    lp.setCoefficients (juce::IIRCoefficients::makeLowPass (s.lowRate, cutoffHz));
    lp.processSamples (x.data(), (int) x.size());

    float level = 0.0f;
    for (auto v : x)
        level = std::max (level, std::abs (v));

    // 60 dB below the filtered peak. Values inside this band leave the current sign as it is.
    const float hysteresis = 0.001f * level;
    std::vector<double> crossings; // fractional positions
    int sign = 0;

    const int start = std::max (0, (int) std::floor (s.lowOnset));

    for (int i = start + 1; i < (int) x.size(); ++i)
    {
        const int now = x[(size_t) i] > hysteresis ? 1 : (x[(size_t) i] < -hysteresis ? -1 : 0);
        if (now == 0 || now == sign)
            continue;

        // The first firm value only sets the starting sign; there is nothing before it to cross
        // from.
        if (sign != 0)
        {
            // The last sign change before i.
            int j = i;
            // The hysteresis notices a crossing late, so this walks back to where the sign really
            // changed. With a level of 1, the run 0.5, 0.0005, -0.0005, -0.2 is noticed at -0.2
            // but placed between the two small values.
            while (j > start + 1 && (x[(size_t) j - 1] < 0.0f) == (x[(size_t) i] < 0.0f))
                --j;
            const float a = x[(size_t) j - 1], b = x[(size_t) j];
            // Where the straight line between the two samples meets zero: a = 0.3 and b = -0.1 put
            // it 0.75 of the way from a to b.
            crossings.push_back ((double) (j - 1) + (a != b ? a / (a - b) : 0.0));
        }

        sign = now;
    }

    std::vector<double> counts;

    for (auto t : times)
    {
        const double pos = s.lowOnset + t * s.lowRate;
        // The binary search relies on crossings having been added in rising order.
        const auto it = std::upper_bound (crossings.begin(), crossings.end(), pos);
        const auto whole = (double) (it - crossings.begin());
        double fraction = 0.0;

        // Between two crossings the count grows linearly: with crossings at 100 and 150, position
        // 110 gives 1.2. Before the first and after the last there is no interval to divide, so
        // the count stays whole.
        if (it != crossings.begin() && it != crossings.end())
            fraction = (pos - *(it - 1)) / std::max (1.0e-9, *it - *(it - 1));

        counts.push_back (whole + fraction);
    }

    return counts;
}

//==============================================================================
// Content print layout.
constexpr int envelopePoints = 36;
constexpr int phasePoints = 16;
// The print holds envelope, phase and spectrum in that order. The spectrum takes what is left, so
// changing contentPrintSize or either count above also changes how high its bands reach.
constexpr int spectrumPoints = contentPrintSize - envelopePoints - phasePoints;
constexpr float envelopeFloorDb = -70.0f;
// Cannot be mistaken for a real value, since half-cycle counts start at 0.
constexpr float noPhase = -1.0f;
constexpr float envelopeCompareFloorDb = -50.0f;
constexpr float envelopeMeanTolerance = 1.0f; // dB, averaged over the points compared

// Logarithmic steps from 2 ms to 1.5 s, dense where a kick changes fastest.
double envelopeTime (int j) { return 0.002 * std::pow (750.0, j / (double) (envelopePoints - 1)); }
// From 10 ms to 0.8 s, also in logarithmic steps.
double phaseTime (int k) { return 0.01 * std::pow (80.0, k / (double) (phasePoints - 1)); }
double contentBandHz (int k) { return 40.0 * std::pow (2.0, 0.5 * k); }

ContentPrint makeContentPrint (const Signal& s)
{
    ContentPrint print {};

    std::array<double, envelopePoints> power {};
    double loudest = 0.0;

    for (int j = 0; j < envelopePoints; ++j)
    {
        // The window grows with the time, running from 0.8 t to 1.2 t: 0.8 ms wide at the first
        // point and 0.6 s at the last. Dividing by its length in samples turns energy into mean
        // power, so points with different windows can be compared.
        const double t = envelopeTime (j), w = 0.4 * t;
        power[(size_t) j] = lowEnergyBetween (s, t - 0.5 * w, t + 0.5 * w) / (w * s.lowRate);
        loudest = std::max (loudest, power[(size_t) j]);
    }

    // The loudest point becomes 0 dB, which removes the file's gain from the print.
    for (int j = 0; j < envelopePoints; ++j)
        print[(size_t) j] = (float) std::max ((double) envelopeFloorDb, toDb (power[(size_t) j] / std::max (loudest, 1.0e-30)));

    std::vector<double> times;
    for (int k = 0; k < phasePoints; ++k)
        times.push_back (phaseTime (k));

    // The 300 Hz low-pass keeps the click and high noise from adding crossings to those of the
    // body.
    const auto counts = halfCycles (s, 300.0, times);

    for (int k = 0; k < phasePoints; ++k)
    {
        // Where the kick has died away the crossings are those of its noise.
        const double t = times[(size_t) k];
        // The same window shape as the envelope, so the level can be set against its loudest
        // point.
        const double level = lowEnergyBetween (s, 0.8 * t, 1.2 * t) / (0.4 * t * s.lowRate);
        print[(size_t) (envelopePoints + k)] = toDb (level / std::max (loudest, 1.0e-30)) > -45.0 ? (float) counts[(size_t) k] : noPhase;
    }

    std::vector<float> spectrum;
    lowSpectrum (s, 0.0, 0.3, spectrum);
    const double binHz = s.lowRate / fftSize;
    std::array<double, spectrumPoints> bands {};
    double strongest = 0.0;

    for (int k = 0; k < spectrumPoints; ++k)
    {
        bands[(size_t) k] = bandEnergy (spectrum, binHz, contentBandHz (k), 0.25);
        strongest = std::max (strongest, bands[(size_t) k]);
    }

    // Relative to the strongest band, so this part describes the shape of the spectrum and not its
    // level.
    for (int k = 0; k < spectrumPoints; ++k)
        print[(size_t) (envelopePoints + phasePoints + k)] = (float) std::max (-60.0, toDb (bands[(size_t) k] / std::max (strongest, 1.0e-30)));

    return print;
}

//==============================================================================
// Sound print layout.
constexpr int soundBands = 8;
constexpr int soundSegments = 5;
constexpr int gridValues = soundBands * soundSegments;
// Numbering continues after the grid, so these names index the print directly, from decay10 = 40
// to crest = 47. soundDistance() reads the three decays and the two drops as runs, so each group
// must stay together.
enum Scalar { decay10 = gridValues, decay20, decay40, attack, dropEarly, dropMid, clickCentre, crest };
static_assert (crest + 1 == soundPrintSize);

// Octaves from 40 Hz up to 5120 Hz for the last band.
double soundBandHz (int k) { return 40.0 * std::pow (2.0, k); }
// Segments begin at 0, 20, 60, 180 and 540 ms. Asking for one index past the last segment gives
// its end, 1620 ms.
double segmentStart (int k) { return k == 0 ? 0.0 : 0.02 * std::pow (3.0, k - 1); }

/** Seconds from the peak until the decimated envelope (5 ms windows) stays below dbBelow. */
double decayTime (const Signal& s, double dbBelow)
{
    const int w = std::max (1, (int) std::lround (0.005 * s.lowRate));
    const int n = (int) s.low.size();
    double peakPower = 0.0;

    // Only whole windows are compared; a remainder shorter than one is ignored.
    for (int i = 0; i + w <= n; i += w)
        peakPower = std::max (peakPower, s.lowEnergy[(size_t) (i + w)] - s.lowEnergy[(size_t) i]);

    const double floor = peakPower * std::pow (10.0, dbBelow / 10.0);
    int last = 0;

    // Keeps the end of the last window that reaches the threshold, so a dip followed by a louder
    // part does not end the decay early.
    for (int i = 0; i + w <= n; i += w)
        if (s.lowEnergy[(size_t) (i + w)] - s.lowEnergy[(size_t) i] >= floor)
            last = i + w;

    // The peak is stored as a full-rate index and has to be converted first. The limit covers a
    // last window that ends before that peak.
    return std::max (0.0, (last - s.peakIndex / (double) s.decimation) / s.lowRate);
}

SoundPrint makeSoundPrint (const Signal& s)
{
    SoundPrint print {};

    // Band energies over time after the onset.
    std::vector<float> spectrum;
    double total = 0.0;
    const double binHz = s.lowRate / fftSize;

    for (int seg = 0; seg < soundSegments; ++seg)
    {
        lowSpectrum (s, segmentStart (seg), segmentStart (seg + 1), spectrum);

        for (int b = 0; b < soundBands; ++b)
        {
            const auto e = bandEnergy (spectrum, binHz, soundBandHz (b), 0.6);
            // Holds raw energy for now. The loop after this one turns it into dB, which needs the
            // total over every band and segment.
            print[(size_t) (seg * soundBands + b)] = (float) e;
            total += e;
        }
    }

    for (int i = 0; i < gridValues; ++i)
        print[(size_t) i] = (float) std::max (-60.0, toDb (print[(size_t) i] / std::max (total, 1.0e-30)));

    // Makes differences relative: doubling a long time adds about 1 (100 ms gives 6.66, 200 ms
    // gives 7.65), and adding 1 keeps a time of zero at 0.
    const auto logMs = [] (double seconds) { return (float) std::log2 (1.0 + 1000.0 * seconds); };
    print[decay10] = logMs (decayTime (s, -10.0));
    print[decay20] = logMs (decayTime (s, -20.0));
    print[decay40] = logMs (decayTime (s, -40.0));
    print[attack] = logMs (std::max (0.0, (s.peakIndex - s.onset) / s.rate));

    // Pitch drop: the body's frequency early on and a little later against where it settles.
    const std::vector<double> times { 0.005, 0.015, 0.03, 0.06, 0.1, 0.2 };
    // A higher cutoff than the content print uses, so that the fast start of a pitch sweep is
    // still counted.
    const auto c = halfCycles (s, 1000.0, times);
    // Two half cycles make one cycle: counts of 2 at 0.1 s and 12 at 0.2 s mean 10 / (2 * 0.1) =
    // 50 Hz.
    const auto hz = [&] (int i, int j) { return (c[(size_t) j] - c[(size_t) i]) / (2.0 * (times[(size_t) j] - times[(size_t) i])); };
    const double settled = hz (4, 5);
    // Semitones above the settled pitch, so an octave is 12. A kick with no crossings between 0.1
    // and 0.2 s has no settled pitch and reads as no drop.
    const auto semis = [&] (double f) { return settled > 0.0 && f > 0.0 ? (float) (12.0 * std::log2 (f / settled)) : 0.0f; };
    print[dropEarly] = semis (hz (0, 1));
    print[dropMid] = semis (hz (2, 3));

    // Click: the spectral centre of the first 10 ms at the full rate.
    {
        std::vector<float> work (2 * fftSize, 0.0f);
        const int from = std::max (0, (int) s.onset);
        // Ten milliseconds are 441 samples at 44.1 kHz; above 102.4 kHz the FFT size sets the
        // limit instead.
        const int count = std::min ({ fftSize, s.length - from, (int) std::lround (0.01 * s.rate) });
        if (count > 0)
            std::copy (s.mono + from, s.mono + from + count, work.begin());
        sharedFft().performFrequencyOnlyForwardTransform (work.data(), true);
        double sum = 0.0, weighted = 0.0;
        const double fullBinHz = s.rate / fftSize;

        for (int b = 1; b <= fftSize / 2; ++b)
        {
            const double p = (double) work[(size_t) b] * work[(size_t) b];
            sum += p;
            // Averaging the logarithm makes the result a pitch-like value in octaves: 10 stands
            // for 1024 Hz.
            weighted += p * std::log2 (b * fullBinHz);
        }

        print[clickCentre] = sum > 0.0 ? (float) (weighted / sum) : 0.0f;
    }

    // Crest of the body: a driven kick is squarer.
    {
        // The body is taken from 20 to 200 ms after the onset, which leaves the click out. Both
        // ends are clamped because a short kick may stop earlier.
        const int from = juce::jlimit (0, (int) s.low.size(), (int) (s.lowOnset + 0.02 * s.lowRate));
        const int to = juce::jlimit (0, (int) s.low.size(), (int) (s.lowOnset + 0.2 * s.lowRate));
        float p = 0.0f;
        for (int i = from; i < to; ++i)
            p = std::max (p, std::abs (s.low[(size_t) i]));
        const double e = s.lowEnergy[(size_t) to] - s.lowEnergy[(size_t) from];
        // Peak power over mean power: about 3 dB for a sine and 0 dB for a square wave.
        print[crest] = to > from && e > 0.0 ? (float) toDb (p * p / (e / (to - from))) : 0.0f;
    }

    return print;
}

//==============================================================================
KickAnalysis analyse (const juce::AudioBuffer<float>& audio, int keyFrames, int measuredFrames, double sampleRate)
{
    // The buffer must hold at least as many frames as the larger of keyFrames and measuredFrames.
    KickAnalysis a;
    a.readable = true;
    a.sampleRate = sampleRate;
    a.channels = audio.getNumChannels();

    if (keyFrames > 0)
    {
        // Refers to the caller's samples without copying them; the cast is needed because this
        // constructor takes non-const pointers.
        const juce::AudioBuffer<float> head (const_cast<float* const*> (audio.getArrayOfReadPointers()),
                                             audio.getNumChannels(), keyFrames);
        a.key = KeyDetector::detect (head, sampleRate);
    }

    const int n = measuredFrames;
    if (n <= 0 || a.channels <= 0)
        return a;

    // A damaged float file can hold NaN or infinity; they would poison every measure.
    juce::AudioBuffer<float> clean;
    const juce::AudioBuffer<float>* source = &audio;
    bool finite = true;

    for (int ch = 0; ch < a.channels && finite; ++ch)
    {
        const float* d = audio.getReadPointer (ch);
        for (int i = 0; i < n && finite; ++i)
            finite = std::isfinite (d[i]);
    }

    // The copy is made only when a bad value was found, so ordinary audio is measured in place.
    if (! finite)
    {
        clean.makeCopyOf (audio);
        for (int ch = 0; ch < a.channels; ++ch)
        {
            float* d = clean.getWritePointer (ch);
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (d[i]))
                    d[i] = 0.0f;
        }
        source = &clean;
    }

    // Measured on the separate channels, before the mono mix can cancel anything between them.
    measureLevel (*source, n, sampleRate, a);

    std::vector<float> mono ((size_t) n, 0.0f);
    float peak = 0.0f;
    // Stays -1 for silence, which makes the length 0.
    int last = -1;

    for (int ch = 0; ch < a.channels; ++ch)
    {
        const float* d = source->getReadPointer (ch);
        for (int i = 0; i < n; ++i)
        {
            mono[(size_t) i] += d[i];
            peak = std::max (peak, std::abs (d[i]));
        }
    }

    for (int ch = 0; ch < a.channels; ++ch)
    {
        const float* d = source->getReadPointer (ch);
        // Searches backwards and stops at the latest end found so far, so a later channel can only
        // extend the length.
        for (int i = n; --i > last;)
            if (std::abs (d[i]) >= (float) lengthFloor * peak && peak > 0.0f)
            {
                last = i;
                break;
            }
    }

    // Counted from the start of the file, so silence before the kick is included. A last audible
    // index of 22049 at 44.1 kHz gives 0.5 s.
    a.lengthSeconds = (float) ((last + 1) / sampleRate);

    const float gain = 1.0f / (float) a.channels;
    Signal s;
    s.mono = mono.data();
    s.length = n;
    s.rate = sampleRate;

    for (int i = 0; i < n; ++i)
    {
        mono[(size_t) i] *= gain;
        // The strict comparison keeps the first of several equal peaks.
        if (std::abs (mono[(size_t) i]) > s.peak)
        {
            s.peak = std::abs (mono[(size_t) i]);
            s.peakIndex = i;
        }
    }

    // Channels in opposite phase can cancel to nothing here. The key, levels and length are kept,
    // and both prints stay at their defaults.
    if (! (s.peak > 1.0e-6f))
        return a;

    // The peak itself passes this test, so an onset is found at or before peakIndex.
    for (int i = 0; i < n; ++i)
        if (std::abs (mono[(size_t) i]) >= 0.1f * s.peak)
        {
            s.onset = i;
            break;
        }

    decimate (s);
    a.soundPrint = makeSoundPrint (s);
    a.contentPrint = makeContentPrint (s);
    return a;
}
} // namespace

//==============================================================================
KickAnalysis analyseFile (const juce::File& file)
{
    // Not openWholeAudioFile(): a file too long to load as a kick can still be measured on its
    // beginning.
    auto opened = openAudioFile (basicAudioFormats(), file);

    if (opened.reader == nullptr)
        return refused ("not an audio file DOV can read");

    // Has to ask the reader, because opened.channels reports 1 when there are none.
    if (opened.reader->numChannels == 0)
        return refused ("the file holds no audio channels");

    const auto rate = opened.sampleRate;
    const auto channels = (juce::int64) opened.channels;

    // The key as the key cache has always measured it: the header's length, a truncated end read as silence.
    auto keyFrames = std::min (opened.reader->lengthInSamples, (juce::int64) (rate * keySeconds));
    if (keyFrames <= 0 || channels * keyFrames > maxKeySamples)
        keyFrames = 0;

    const auto measured = std::min ({ opened.frames, (juce::int64) (rate * maxMeasuredSeconds), maxMeasuredSamples / channels });
    // One decode serves both measures. For a truncated file the key may need more frames than
    // opened.frames, and the level and prints still use just the measured ones.
    const auto decoded = std::max (keyFrames, measured);

    if (decoded <= 0)
        return refused ("the file holds no audio");

    // The limits above keep the frame count well inside the range of int.
    juce::AudioBuffer<float> audio ((int) channels, (int) decoded);
    if (! opened.reader->read (&audio, 0, (int) decoded, 0, true, true))
        return refused ("the audio could not be decoded");

    return analyse (audio, (int) keyFrames, (int) measured, rate);
}

// Measures the whole buffer, without the time and size limits analyseFile() applies.
KickAnalysis analyseAudio (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // Written as a negated comparison so that a rate that is not a number is refused too.
    if (audio.getNumChannels() < 1 || audio.getNumSamples() < 1 || ! (sampleRate > 0.0))
        return refused ("no audio");

    const int keyFrames = std::min (audio.getNumSamples(), (int) (sampleRate * keySeconds));
    return analyse (audio, keyFrames, audio.getNumSamples(), sampleRate);
}

//==============================================================================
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

// Zero for equal prints and the same in either order. A difference of 6 dB in every grid value
// alone gives 1.0; a difference of 1 in the attack value alone gives 0.3.
float soundDistance (const SoundPrint& a, const SoundPrint& b) noexcept
{
    // Each part in units of a clearly audible difference, then weighted so none dominates.
    const double grid = rms (a.data(), b.data(), gridValues) / 6.0;                   // 6 dB
    const double decay = rms (a.data() + decay10, b.data() + decay10, 3) / 0.5;       // half an octave of time
    const double attackPart = std::abs (a[attack] - b[attack]) / 1.0;
    const double drop = rms (a.data() + dropEarly, b.data() + dropEarly, 2) / 6.0;    // half an octave
    const double click = std::abs (a[clickCentre] - b[clickCentre]) / 1.0;            // an octave
    const double crestPart = std::abs (a[crest] - b[crest]) / 3.0;                    // 3 dB

    return (float) (1.0 * grid + 1.0 * decay + 0.3 * attackPart + 0.5 * drop + 0.5 * click + 0.5 * crestPart);
}

// Envelope, phase and spectrum are tested in turn and each can reject the pair.
bool sameRecording (const ContentPrint& a, const ContentPrint& b) noexcept
{
    // The envelope where either is clearly above the floor.
    double envSum = 0.0;
    int envCount = 0;
    float envMax = 0.0f;

    for (int j = 0; j < envelopePoints; ++j)
    {
        // Points where both are below -50 dB are left out, as the tails there may be mostly noise.
        if (std::max (a[(size_t) j], b[(size_t) j]) < envelopeCompareFloorDb)
            continue;
        const float d = std::abs (a[(size_t) j] - b[(size_t) j]);
        envSum += d;
        envMax = std::max (envMax, d);
        ++envCount;
    }

    // The mean catches a general mismatch and the 3 dB maximum a single departure that averaging
    // would hide. With no point to compare, the answer is no.
    if (envCount == 0 || envSum / envCount > envelopeMeanTolerance || envMax > 3.0f)
        return false;

    for (int k = 0; k < phasePoints; ++k)
    {
        const float x = a[(size_t) (envelopePoints + k)], y = b[(size_t) (envelopePoints + k)];
        // A point where either kick has died away says nothing. If that holds for all of them, the
        // phase test passes and the other two decide.
        if (x == noPhase || y == noPhase)
            continue;
        // The allowance grows with the count because small timing differences add up: at 40 half
        // cycles it is 0.75 + 0.6 = 1.35.
        if (std::abs (x - y) > 0.75f + 0.015f * std::max (x, y))
            return false;
    }

    double specSum = 0.0;
    int specCount = 0;

    for (int k = 0; k < spectrumPoints; ++k)
    {
        const auto i = (size_t) (envelopePoints + phasePoints + k);
        if (std::max (a[i], b[i]) < -40.0f)
            continue;
        specSum += std::abs (a[i] - b[i]);
        ++specCount;
    }

    return specCount > 0 && specSum / specCount <= 1.0;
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
        // Flooring can only shrink a difference, and points sameRecording() skips add none.
        // Dividing by all points rather than those compared cannot raise the mean either, so
        // matching prints have keys within envelopeMeanTolerance. Both functions must keep using
        // the same floor and tolerance.
        key[(size_t) i] = (float) (sum / envelopePoints);
    }

    std::vector<int> order ((size_t) n);
    std::iota (order.begin(), order.end(), 0);
    std::sort (order.begin(), order.end(), [&key] (int x, int y) { return key[(size_t) x] < key[(size_t) y]; });

    std::vector<int> parent ((size_t) n);
    std::iota (parent.begin(), parent.end(), 0);
    const auto find = [&parent] (int x)
    {
        // Follows parents to the group's root and shortens the path on the way, so later lookups
        // are quicker.
        while (parent[(size_t) x] != x)
            x = parent[(size_t) x] = parent[(size_t) parent[(size_t) x]];
        return x;
    };

    for (int i = 0; i < n; ++i)
    {
        const int a = order[(size_t) i];

        // The keys are sorted, so the first one too far away ends the search. The extra 0.001
        // allows for rounding in the float keys.
        for (int j = i + 1; j < n && key[(size_t) order[(size_t) j]] - key[(size_t) a] <= envelopeMeanTolerance + 1.0e-3f; ++j)
        {
            const int b = order[(size_t) j];
            // Pairs already joined skip the costlier comparison. Joining is transitive: if A
            // matches B and B matches C, all three share a group even when A and C would not match
            // directly.
            if (find (a) != find (b) && sameRecording (prints[(size_t) a], prints[(size_t) b]))
                parent[(size_t) find (a)] = find (b);
        }
    }

    std::vector<std::vector<int>> groups;
    std::vector<int> groupOf ((size_t) n, -1);

    // Going through the indices in order makes each group ascending and sorts the groups by their
    // first member.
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

    // Drops prints without a copy: of five prints where 0 matches 3 and 3 matches 4, the result is
    // the single group 0, 3, 4.
    groups.erase (std::remove_if (groups.begin(), groups.end(), [] (const auto& g) { return g.size() < 2; }), groups.end());
    return groups;
}
} // namespace ozm::analysis
