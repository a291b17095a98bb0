#include "analysis/KickAnalysis.h"

#include "library/AudioFileOpener.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <numeric>

namespace ozm::analysis
{
namespace
{
// The key read-out has always judged the first 1.5 s, decoded as the key cache decodes them.
constexpr double keySeconds = 1.5;
constexpr juce::int64 maxKeySamples = 16 * 1024 * 1024;

// A kick is over long before this; a longer file is measured on its beginning only.
constexpr double maxMeasuredSeconds = 20.0;
constexpr juce::int64 maxMeasuredSamples = juce::int64 (1) << 22;

constexpr double lengthFloor = 0.001; // 60 dB below the peak

double toDb (double power) noexcept { return 10.0 * std::log10 (std::max (power, 1.0e-30)); }

KickAnalysis refused (const char* why)
{
    KickAnalysis a;
    a.error = why;
    return a;
}

/** The loudest |x[i]|, eight at a time. */
float peakOf (const float* x, int n) noexcept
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
double energyOf (const float* x, int n) noexcept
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
bool allFinite (const float* x, int n) noexcept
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

//==============================================================================
// Loudness and true peak as libebur128 measures them (its K-weighting, its 400 ms momentary
// window read every 5 ms, its 49-tap interpolator), computed without its per-query 400 ms sums
// and without interpolating where no sample is near the peak: the library itself spends about
// 6 ms on a 0.8 s stereo kick, more than the whole analysis may.

/** libebur128's K-weighting: its high shelf, then its high pass, as two biquads. */
struct KWeighting
{
    double shelf[5] {}, highPass[5] {}; // b0 b1 b2 a1 a2

    explicit KWeighting (double rate)
    {
        const double pi = juce::MathConstants<double>::pi;
        {
            const double f0 = 1681.974450955533, g = 3.999843853973347, q = 0.7071752369554196;
            const double k = std::tan (pi * f0 / rate), vh = std::pow (10.0, g / 20.0), vb = std::pow (vh, 0.4996667741545416);
            const double a0 = 1.0 + k / q + k * k;
            shelf[0] = (vh + vb * k / q + k * k) / a0;
            shelf[1] = 2.0 * (k * k - vh) / a0;
            shelf[2] = (vh - vb * k / q + k * k) / a0;
            shelf[3] = 2.0 * (k * k - 1.0) / a0;
            shelf[4] = (1.0 - k / q + k * k) / a0;
        }
        {
            const double f0 = 38.13547087602444, q = 0.5003270373238773;
            const double k = std::tan (pi * f0 / rate), a0 = 1.0 + k / q + k * k;
            highPass[0] = 1.0;
            highPass[1] = -2.0;
            highPass[2] = 1.0;
            highPass[3] = 2.0 * (k * k - 1.0) / a0;
            highPass[4] = (1.0 - k / q + k * k) / a0;
        }
    }
};

/** Steps until a response to the filter's start-up state is 1e-10 of it, or 0 when it never is. */
int settling (const double* c)
{
    const double a1 = c[3], a2 = c[4], disc = a1 * a1 - 4.0 * a2;
    const double r = disc < 0.0 ? std::sqrt (a2) : 0.5 * std::max (std::abs (-a1 + std::sqrt (disc)), std::abs (-a1 - std::sqrt (disc)));
    return r < 0.9999 ? (int) std::ceil (1.25 * std::log (1.0e-10) / std::log (r)) + 64 : 0;
}

/** z[i] = K-weighted x[i], squared; four stretches of the signal run side by side, one to a
    lane of a vector, each but the first from a state settled on the samples before it. */
void weightedSquares (const float* x, int n, const KWeighting& k, double* z)
{
    constexpr int lanes = 4;
    typedef double Lanes __attribute__ ((vector_size (lanes * sizeof (double))));
    const int settle = std::max (settling (k.shelf), settling (k.highPass));
    const int lead = settle == 0 || settling (k.shelf) == 0 || settling (k.highPass) == 0 ? n : std::min (settle, n);
    const int chunk = (n + lanes - 1) / lanes;
    const int steps = chunk + lead;

    // Lane l's step covers sample l * chunk - lead + step; its first `lead` steps only settle
    // it. The lanes' samples are interleaved so that each step is one vector.
    thread_local std::vector<double> signal;
    signal.assign ((size_t) steps * lanes, 0.0);
    for (int l = 0; l < lanes; ++l)
    {
        const int first = std::max (0, l * chunk - lead), last = std::min (n, (l + 1) * chunk);
        double* to = signal.data() + (size_t) (first - (l * chunk - lead)) * lanes + l;
        for (int i = first; i < last; ++i, to += lanes)
            *to = (double) x[i];
    }

    Lanes s1 {}, s2 {}, h1 {}, h2 {};

    for (int step = 0; step < steps; ++step)
    {
        Lanes in;
        std::memcpy (&in, signal.data() + (size_t) step * lanes, sizeof (Lanes));
        const Lanes y = in * k.shelf[0] + s1;
        s1 = in * k.shelf[1] - y * k.shelf[3] + s2;
        s2 = in * k.shelf[2] - y * k.shelf[4];
        const Lanes w = y + h1;
        h1 = y * -2.0 - w * k.highPass[3] + h2;
        h2 = y - w * k.highPass[4];
        const Lanes squared = w * w;
        std::memcpy (signal.data() + (size_t) step * lanes, &squared, sizeof (Lanes));
    }

    for (int l = 0; l < lanes; ++l)
    {
        const double* from = signal.data() + (size_t) lead * lanes + l;
        for (int i = l * chunk; i < std::min (n, (l + 1) * chunk); ++i, from += lanes)
            z[i] = *from;
    }
}

/** libebur128's true-peak interpolator: 49 taps of a Hann-windowed sinc, four phases below 96 kHz
    and two below 192 kHz, none above. */
struct Interpolator
{
    int factor = 1;
    std::vector<std::vector<std::pair<int, double>>> phases; // (delay, coefficient) in libebur128's order
    double gain = 1.0; // the largest sum of |coefficients| over the phases

    // With four phases, the same taps by delay: byDelay[d][p] is phase p's coefficient on the
    // sample d before (0 where it has none), so that one output of every phase is one vector.
    static constexpr int delays = 13;
    double byDelay[delays][4] {};

    explicit Interpolator (double rate)
    {
        factor = rate < 96000.0 ? 4 : (rate < 192000.0 ? 2 : 1);
        if (factor == 1)
            return;

        constexpr int taps = 49;
        phases.resize ((size_t) factor);
        const double pi = juce::MathConstants<double>::pi;

        for (int j = 0; j < taps; ++j)
        {
            const double m = j - (taps - 1) / 2.0;
            double c = std::abs (m) > 1.0e-6 ? std::sin (m * pi / factor) / (m * pi / factor) : 1.0;
            c *= 0.5 * (1.0 - std::cos (2.0 * pi * j / (taps - 1)));
            if (std::abs (c) > 1.0e-6)
                phases[(size_t) (j % factor)].emplace_back (j / factor, c);
        }

        if (factor == 4)
            for (int p = 0; p < 4; ++p)
                for (const auto& t : phases[(size_t) p])
                    byDelay[t.first][p] = t.second;

        gain = 0.0;
        for (const auto& p : phases)
        {
            double sum = 0.0;
            for (const auto& t : p)
                sum += std::abs (t.second);
            gain = std::max (gain, sum);
        }
    }
};

/** The highest of the sample peak and the interpolated one. Only outputs whose taps reach a
    sample within gain of the running peak can exceed it, so only those are computed; a
    stretch whose loudest sample is below that is passed over whole. */
double truePeak (const float* x, int n, const Interpolator& interp)
{
    constexpr int stretch = 16;
    const int stretches = (n + stretch - 1) / stretch;
    thread_local std::vector<float> loudest;
    loudest.resize ((size_t) stretches);

    float samplePeak = 0.0f;
    for (int b = 0; b < stretches; ++b)
    {
        const int from = b * stretch, to = std::min (n, from + stretch);
        float m = 0.0f;
        for (int i = from; i < to; ++i)
            m = std::max (m, std::abs (x[i]));
        loudest[(size_t) b] = m;
        samplePeak = std::max (samplePeak, m);
    }

    double best = samplePeak;
    if (interp.factor == 1 || best <= 0.0)
        return best;

    int reach = 0;
    for (const auto& p : interp.phases)
        for (const auto& t : p)
            reach = std::max (reach, t.first);

    int done = -1; // frames up to here are computed
    const auto output = [&] (int frame)
    {
        if (interp.factor == 4 && frame >= Interpolator::delays - 1)
        {
            // Each phase summed in the same order as below; a missing tap adds an exact zero.
            typedef double Phases __attribute__ ((vector_size (4 * sizeof (double))));
            Phases acc {};
            for (int d = 0; d < Interpolator::delays; ++d)
            {
                Phases c;
                std::memcpy (&c, interp.byDelay[d], sizeof (c));
                acc += (double) x[frame - d] * c;
            }
            for (int p = 0; p < 4; ++p)
                best = std::max (best, (double) std::abs ((float) acc[p]));
            return;
        }

        for (const auto& p : interp.phases)
        {
            double acc = 0.0;
            for (const auto& t : p)
            {
                const int i = frame - t.first;
                acc += (double) (i >= 0 ? x[i] : 0.0f) * t.second;
            }
            best = std::max (best, (double) std::abs ((float) acc));
        }
    };

    for (int b = 0; b < stretches; ++b)
    {
        if ((double) loudest[(size_t) b] * interp.gain < best)
            continue;

        for (int i = b * stretch; i < std::min (n, (b + 1) * stretch); ++i)
        {
            if ((double) std::abs (x[i]) * interp.gain < best)
                continue;

            for (int frame = std::max (i, done + 1); frame <= std::min (i + reach, n - 1); ++frame)
                output (frame);
            done = std::max (done, std::min (i + reach, n - 1));
        }
    }

    return best;
}

/** libebur128's channel weights: a mono kick counts twice (dual mono, as DOV plays it on both
    sides), surrounds 1.41 times, its unused fourth channel not at all. */
double channelWeight (int channel, int channels)
{
    if (channels == 1)
        return 2.0;
    if (channels == 4)
        return channel < 2 ? 1.0 : 1.41;
    if (channels == 5)
        return channel < 3 ? 1.0 : 1.41;
    if (channel < 3)
        return 1.0;
    return channel == 4 || channel == 5 ? 1.41 : 0.0;
}

/** Sum of x[from, to), four sums side by side. */
double sumOf (const double* x, int from, int to) noexcept
{
    double s[4] {};
    int i = from;
    for (; i + 4 <= to; i += 4)
        for (int k = 0; k < 4; ++k)
            s[k] += x[i + k];
    for (; i < to; ++i)
        s[0] += x[i];
    return (s[0] + s[1]) + (s[2] + s[3]);
}

void measureLevel (const juce::AudioBuffer<float>& audio, int numFrames, double sampleRate, KickAnalysis& out)
{
    const int channels = audio.getNumChannels();
    const KWeighting k (sampleRate);
    const Interpolator interp (sampleRate);

    thread_local std::vector<double> squares, power;
    squares.resize ((size_t) numFrames);
    power.assign ((size_t) numFrames, 0.0);
    double peak = 0.0;

    for (int ch = 0; ch < channels; ++ch)
    {
        const float* x = audio.getReadPointer (ch);
        peak = std::max (peak, truePeak (x, numFrames, interp));

        const double weight = channelWeight (ch, channels);
        if (weight == 0.0)
            continue;

        weightedSquares (x, numFrames, k, squares.data());
        for (int i = 0; i < numFrames; ++i)
            power[(size_t) i] += weight * squares[(size_t) i];
    }

    // The momentary window every 5 ms and at the end, silence before the start: the energy up to
    // each window's ends, summed once from one end to the next in the order they come.
    const auto rate = (juce::int64) std::lround (sampleRate);
    const int window = (int) (4 * ((rate + 5) / 10));
    const int hop = std::max (1, (int) std::lround (sampleRate / 200.0));
    double loudest = 0.0;

    int startsAt = 0, endsAt = 0;      // where the sums below have got to
    double upToStart = 0.0, upToEnd = 0.0;

    for (int end = std::min (hop, numFrames);; end = std::min (end + hop, numFrames))
    {
        const int start = std::max (0, end - window);
        upToEnd += sumOf (power.data(), endsAt, end);
        upToStart += sumOf (power.data(), startsAt, start);
        endsAt = end;
        startsAt = start;
        loudest = std::max (loudest, upToEnd - upToStart);
        if (end == numFrames)
            break;
    }

    loudest /= window;
    out.loudnessLufs = loudest > 0.0 ? (float) std::max (-200.0, 10.0 * std::log10 (loudest) - 0.691) : -200.0f;
    out.truePeakDbtp = peak > 0.0 ? (float) std::max (-200.0, 20.0 * std::log10 (peak)) : -200.0f;
}

//==============================================================================
/** The kick as the prints see it: one mono signal, its level, where it starts, and a copy
    at about 11 kHz for everything below 5 kHz. */
struct Signal
{
    const float* mono = nullptr;
    int length = 0;
    double rate = 0.0;
    float peak = 0.0f;
    int peakIndex = 0;
    double onset = 0.0;        // full-rate samples: first reach of a tenth of the peak

    std::vector<float> low;    // decimated by `decimation`
    int decimation = 1;
    double lowRate = 0.0;
    double lowOnset = 0.0;     // onset in decimated samples

    std::vector<double> lowEnergy; // prefix sums of low[i]^2
    std::vector<float> below300, below1000; // low through a low pass at 300 Hz and at 1 kHz

    double seconds (double fullRateSamples) const noexcept { return fullRateSamples / rate; }
};

void decimate (Signal& s)
{
    // A triangle over 2D - 1 samples: nulls at the multiples of the new rate keep the folded
    // top octave down without a long filter.
    const int d = s.decimation = std::max (1, (int) std::lround (s.rate / 11025.0));
    s.lowRate = s.rate / d;
    const int n = (s.length + d - 1) / d;
    s.low.assign ((size_t) n, 0.0f);

    const float norm = 1.0f / (float) (d * d);
    float weights[64];
    const int taps = std::min (2 * d - 1, 63);
    for (int j = 0; j < taps; ++j)
        weights[j] = (float) (d - std::abs (j - (d - 1))) * norm;

    for (int k = 0; k < n; ++k)
    {
        const int first = k * d - (d - 1);
        float sum = 0.0f;

        if (first >= 0 && first + taps <= s.length)
        {
            const float* x = s.mono + first;
            for (int j = 0; j < taps; ++j)
                sum += weights[j] * x[j];
        }
        else
        {
            for (int j = 0; j < taps; ++j)
                if (first + j >= 0 && first + j < s.length)
                    sum += weights[j] * s.mono[first + j];
        }

        s.low[(size_t) k] = sum;
    }

    s.lowOnset = s.onset / d;
    s.lowEnergy.assign (s.low.size() + 1, 0.0);

    for (size_t i = 0; i < s.low.size(); ++i)
        s.lowEnergy[i + 1] = s.lowEnergy[i] + (double) s.low[i] * (double) s.low[i];
}

/** The decimated signal through each of the two low passes, as juce::IIRFilter filters from
    a reset state (the same arithmetic), both in one pass so that neither waits on itself. */
void lowPass (Signal& s)
{
    const auto lp300 = juce::IIRCoefficients::makeLowPass (s.lowRate, 300.0);
    const auto lp1000 = juce::IIRCoefficients::makeLowPass (s.lowRate, 1000.0);
    const float* a = lp300.coefficients;
    const float* b = lp1000.coefficients;
    const auto n = s.low.size();
    s.below300.resize (n);
    s.below1000.resize (n);
    float a1 = 0.0f, a2 = 0.0f, b1 = 0.0f, b2 = 0.0f;

    for (size_t i = 0; i < n; ++i)
    {
        const float in = s.low[i];
        const float outA = a[0] * in + a1, outB = b[0] * in + b1;
        s.below300[i] = outA;
        s.below1000[i] = outB;
        a1 = a[1] * in - a[3] * outA + a2;
        b1 = b[1] * in - b[3] * outB + b2;
        a2 = a[2] * in - a[4] * outA;
        b2 = b[2] * in - b[4] * outB;
    }
}

/** Energy of the decimated signal between two times after the onset, in seconds; fractional
    ends are interpolated so that the result moves smoothly with the onset. */
double lowEnergyBetween (const Signal& s, double fromSeconds, double toSeconds)
{
    const auto at = [&s] (double seconds)
    {
        const double pos = juce::jlimit (0.0, (double) s.low.size(), s.lowOnset + seconds * s.lowRate);
        const auto i = (size_t) pos;
        if (i >= s.low.size())
            return s.lowEnergy.back();
        return s.lowEnergy[i] + (pos - (double) i) * (s.lowEnergy[i + 1] - s.lowEnergy[i]);
    };

    return std::max (0.0, at (toSeconds) - at (fromSeconds));
}

//==============================================================================
constexpr int fftOrder = 10;
constexpr int fftSize = 1 << fftOrder;

/** Power per bin (fftSize / 2 + 1 of them) of fftSize real samples, through a complex FFT of
    half the size: the even samples as its real part, the odd ones as its imaginary part. */
void powerSpectrum (const float* x, float* power)
{
    constexpr int half = fftSize / 2;
    static const juce::dsp::FFT fft (fftOrder - 1);
    static const auto twiddles = []
    {
        std::array<std::complex<double>, half + 1> w {};
        for (int k = 0; k <= half; ++k)
            w[(size_t) k] = std::polar (1.0, -juce::MathConstants<double>::twoPi * k / fftSize);
        return w;
    }();

    thread_local std::array<juce::dsp::Complex<float>, half> z, spectrum;
    for (int k = 0; k < half; ++k)
        z[(size_t) k] = { x[2 * k], x[2 * k + 1] };

    fft.perform (z.data(), spectrum.data(), false);

    for (int k = 0; k <= half; ++k)
    {
        const std::complex<double> a (spectrum[(size_t) (k % half)]);
        const auto b = std::conj (std::complex<double> (spectrum[(size_t) ((half - k) % half)]));
        const auto even = 0.5 * (a + b), odd = std::complex<double> (0.0, -0.5) * (a - b);
        power[k] = (float) std::norm (even + twiddles[(size_t) k] * odd);
    }
}

constexpr double frameSeconds = 0.08;
constexpr int framesPerStretch = 3;

const std::vector<float>& hannWindow (int length)
{
    thread_local std::vector<std::vector<float>> windows (fftSize + 1);
    auto& w = windows[(size_t) length];

    if (w.empty())
    {
        w.resize ((size_t) length);
        for (int i = 0; i < length; ++i)
            w[(size_t) i] = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * (i + 0.5) / length));
    }

    return w;
}

/** Power per bin (fftSize / 2 + 1 of them) of the decimated signal between two times after the
    onset, scaled so that it sums to that stretch's energy. Hann frames of at most 80 ms, so
    that the body's strength does not leak into the bands above it; a long stretch is sampled
    by three frames spread over it. */
void lowSpectrum (const Signal& s, double fromSeconds, double toSeconds, std::vector<float>& power)
{
    power.assign (fftSize / 2 + 1, 0.0f);
    thread_local std::vector<float> work (2 * fftSize);

    const int size = (int) s.low.size();
    const int first = juce::jlimit (0, size, (int) std::lround (s.lowOnset + fromSeconds * s.lowRate));
    const int end = juce::jlimit (0, size, (int) std::lround (s.lowOnset + toSeconds * s.lowRate));
    const int span = end - first;

    if (span < 8)
        return;

    const int length = std::min ({ span, (int) std::lround (frameSeconds * s.lowRate), fftSize });
    const int frames = span <= length ? 1 : std::min (framesPerStretch, (2 * (span - length) + length - 1) / length + 1);
    const auto& window = hannWindow (length);
    double total = 0.0;

    for (int f = 0; f < frames; ++f)
    {
        const int start = first + (frames > 1 ? (int) ((long long) (span - length) * f / (frames - 1)) : 0);
        std::fill (work.begin(), work.end(), 0.0f);

        for (int i = 0; i < length; ++i)
            work[(size_t) i] = window[(size_t) i] * s.low[(size_t) (start + i)];

        thread_local std::array<float, fftSize / 2 + 1> bins;
        powerSpectrum (work.data(), bins.data());

        for (int b = 0; b <= fftSize / 2; ++b)
        {
            power[(size_t) b] += bins[(size_t) b];
            total += bins[(size_t) b];
        }
    }

    const double energy = lowEnergyBetween (s, fromSeconds, toSeconds);
    const auto scale = (float) (total > 0.0 ? energy / total : 0.0);

    for (auto& p : power)
        p *= scale;
}

/** Bells on the log-frequency axis over the bins of lowSpectrum, worked out once per rate. */
struct Bells
{
    std::vector<std::vector<std::pair<int, float>>> weights; // per band: (bin, weight)
    double binHz = 0.0;

    void prepare (double newBinHz, int bands, double (*centreHz) (int), double widthOctaves)
    {
        if (binHz == newBinHz && (int) weights.size() == bands)
            return;

        binHz = newBinHz;
        weights.assign ((size_t) bands, {});
        const double inv = 1.0 / (2.0 * widthOctaves * widthOctaves);

        for (int k = 0; k < bands; ++k)
            for (int b = 1; b <= fftSize / 2; ++b)
            {
                const double o = std::log2 (b * binHz / centreHz (k));
                if (std::abs (o) < 3.0 * widthOctaves)
                    weights[(size_t) k].emplace_back (b, (float) std::exp (-o * o * inv));
            }
    }

    double energy (const std::vector<float>& power, int band) const
    {
        double sum = 0.0;
        for (const auto& w : weights[(size_t) band])
            sum += (double) power[(size_t) w.first] * w.second;
        return sum;
    }
};

/** The bells for a bin spacing, kept per thread for the few rates a library holds. */
const Bells& bellsFor (double binHz, int bands, double (*centreHz) (int), double widthOctaves)
{
    thread_local std::vector<std::pair<double (*) (int), Bells>> cache;
    cache.reserve (16);

    for (auto& c : cache)
        if (c.first == centreHz && c.second.binHz == binHz)
            return c.second;

    if (cache.size() >= 16)
        cache.erase (cache.begin());

    cache.emplace_back (centreHz, Bells {});
    cache.back().second.prepare (binHz, bands, centreHz, widthOctaves);
    return cache.back().second;
}

/** Half cycles of the signal low-passed (x), counted from the onset up to each time;
    crossings in the middle of noise are ignored by a level hysteresis. Fractional at the end. */
std::vector<double> halfCycles (const Signal& s, const std::vector<float>& x, const std::vector<double>& times)
{
    float level = 0.0f;
    for (auto v : x)
        level = std::max (level, std::abs (v));

    const float hysteresis = 0.003f * level;
    std::vector<double> crossings; // fractional positions
    int sign = 0;

    const int start = std::max (0, (int) std::floor (s.lowOnset));

    for (int i = start + 1; i < (int) x.size(); ++i)
    {
        const int now = x[(size_t) i] > hysteresis ? 1 : (x[(size_t) i] < -hysteresis ? -1 : 0);
        if (now == 0 || now == sign)
            continue;

        if (sign != 0)
        {
            // The last sign change before i.
            int j = i;
            while (j > start + 1 && (x[(size_t) j - 1] < 0.0f) == (x[(size_t) i] < 0.0f))
                --j;
            const float a = x[(size_t) j - 1], b = x[(size_t) j];
            crossings.push_back ((double) (j - 1) + (a != b ? a / (a - b) : 0.0));
        }

        sign = now;
    }

    std::vector<double> counts;

    for (auto t : times)
    {
        const double pos = s.lowOnset + t * s.lowRate;
        const auto it = std::upper_bound (crossings.begin(), crossings.end(), pos);
        const auto whole = (double) (it - crossings.begin());
        double fraction = 0.0;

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

//==============================================================================
/** The channels' average, summed in channel order and then scaled, exactly as the key detector makes it. */
void mixDown (const juce::AudioBuffer<float>& audio, int numFrames, std::vector<float>& mono)
{
    mono.assign ((size_t) numFrames, 0.0f);

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const float* src = audio.getReadPointer (ch);
        for (int i = 0; i < numFrames; ++i)
            mono[(size_t) i] += src[i];
    }

    const float gain = 1.0f / (float) audio.getNumChannels();
    for (auto& v : mono)
        v *= gain;
}

/** Everything but the key, on audio whose mix (as mixDown makes it) is at hand. */
KickAnalysis measure (const juce::AudioBuffer<float>& audio, std::vector<float>& mono, int measuredFrames,
                      double sampleRate, const KeyResult& key)
{
    KickAnalysis a;
    a.readable = true;
    a.sampleRate = sampleRate;
    a.channels = audio.getNumChannels();
    a.key = key;

    const int n = measuredFrames;

    if (n <= 0 || a.channels <= 0)
        return a;

    // A damaged float file can hold NaN or infinity; the key detector has always taken them as
    // they are, but they would poison every measure here.
    const bool finite = allFinite (mono.data(), n);

    juce::AudioBuffer<float> clean;
    const juce::AudioBuffer<float>* source = &audio;

    if (! finite)
    {
        clean.makeCopyOf (audio);
        for (int ch = 0; ch < a.channels; ++ch)
        {
            float* d = clean.getWritePointer (ch);
            for (int i = 0; i < clean.getNumSamples(); ++i)
                if (! std::isfinite (d[i]))
                    d[i] = 0.0f;
        }
        source = &clean;
        mixDown (clean, n, mono);
    }

    measureLevel (*source, n, sampleRate, a);

    // Length: until the last sample of any side within 60 dB of the loudest.
    float peak = 0.0f;
    for (int ch = 0; ch < a.channels; ++ch)
        peak = std::max (peak, peakOf (source->getReadPointer (ch), n));

    int last = -1;
    for (int ch = 0; ch < a.channels && peak > 0.0f; ++ch)
    {
        const float* d = source->getReadPointer (ch);
        for (int i = n; --i > last;)
            if (std::abs (d[i]) >= (float) lengthFloor * peak)
            {
                last = i;
                break;
            }
    }

    a.lengthSeconds = (float) ((last + 1) / sampleRate);

    Signal s;
    s.mono = mono.data();
    s.length = n;
    s.rate = sampleRate;

    // The first sample at the peak.
    s.peak = peakOf (mono.data(), n);
    for (int i = 0; i < n; ++i)
        if (std::abs (mono[(size_t) i]) == s.peak)
        {
            s.peakIndex = i;
            break;
        }

    if (! (s.peak > 1.0e-6f))
        return a;

    for (int i = 0; i < n; ++i)
        if (std::abs (mono[(size_t) i]) >= 0.1f * s.peak)
        {
            s.onset = i;
            break;
        }

    decimate (s);
    lowPass (s);
    a.soundPrint = makeSoundPrint (s);
    a.contentPrint = makeContentPrint (s);
    return a;
}

/** A file decoded for analysis: the audio, its mix, and how much of it each measure takes. */
struct Decoded
{
    juce::AudioBuffer<float> audio;
    std::vector<float> mono;
    int keyFrames = 0;  // the key's share from the start, 0 for none
    int measured = 0;   // everything else's
    double rate = 0.0;
    const char* error = nullptr;
};

void decode (const juce::File& file, Decoded& d)
{
    d.error = nullptr;
    d.keyFrames = d.measured = 0;

    auto opened = openAudioFile (basicAudioFormats(), file);

    if (opened.reader == nullptr)
    {
        d.error = "not an audio file DOV can read";
        return;
    }

    if (opened.reader->numChannels == 0)
    {
        d.error = "the file holds no audio channels";
        return;
    }

    d.rate = opened.sampleRate;
    const auto channels = (juce::int64) opened.channels;

    // The key as the key cache has always measured it: the header's length, a truncated end read as silence.
    auto keyFrames = std::min (opened.reader->lengthInSamples, (juce::int64) (d.rate * keySeconds));
    if (keyFrames <= 0 || channels * keyFrames > maxKeySamples)
        keyFrames = 0;

    const auto measured = std::min ({ opened.frames, (juce::int64) (d.rate * maxMeasuredSeconds), maxMeasuredSamples / channels });
    const auto frames = std::max (keyFrames, measured);

    if (frames <= 0)
    {
        d.error = "the file holds no audio";
        return;
    }

    d.audio.setSize ((int) channels, (int) frames, false, false, true);
    if (! opened.reader->read (&d.audio, 0, (int) frames, 0, true, true))
    {
        d.error = "the audio could not be decoded";
        return;
    }

    d.keyFrames = (int) keyFrames;
    d.measured = (int) measured;
    mixDown (d.audio, (int) frames, d.mono);
}
} // namespace

//==============================================================================
std::vector<KickAnalysis> analyseFiles (const std::vector<juce::File>& files)
{
    constexpr auto batchSize = (size_t) KeyDetector::kicksSideBySide;

    // Kept per thread: a worker analyses one batch after another.
    thread_local std::vector<Decoded> slots (batchSize);
    std::vector<KickAnalysis> results;
    results.reserve (files.size());

    for (size_t first = 0; first < files.size(); first += batchSize)
    {
        const size_t count = std::min (batchSize, files.size() - first);
        const float* mixes[batchSize] {};
        int lengths[batchSize] {};
        double rates[batchSize] {};
        KeyResult keys[batchSize] {};

        for (size_t i = 0; i < count; ++i)
        {
            auto& d = slots[i];
            decode (files[first + i], d);
            mixes[i] = d.error == nullptr && d.keyFrames > 0 ? d.mono.data() : nullptr;
            lengths[i] = d.keyFrames;
            rates[i] = d.rate;
        }

        KeyDetector::detectMixes (mixes, lengths, rates, (int) count, keys);

        for (size_t i = 0; i < count; ++i)
        {
            auto& d = slots[i];
            results.push_back (d.error != nullptr ? refused (d.error) : measure (d.audio, d.mono, d.measured, d.rate, keys[i]));
        }
    }

    return results;
}

KickAnalysis analyseFile (const juce::File& file)
{
    return analyseFiles ({ file }).front();
}

KickAnalysis analyseAudio (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    if (audio.getNumChannels() < 1 || audio.getNumSamples() < 1 || ! (sampleRate > 0.0))
        return refused ("no audio");

    const int n = audio.getNumSamples();
    const int keyFrames = std::min (n, (int) (sampleRate * keySeconds));
    std::vector<float> mono;
    mixDown (audio, n, mono);
    return measure (audio, mono, n, sampleRate, KeyDetector::detectMix (mono.data(), keyFrames, sampleRate));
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
