#include "analysis/Loudness.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace ozm::analysis
{
namespace
{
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

} // namespace

Level measureLevel (const juce::AudioBuffer<float>& audio, int numFrames, double sampleRate)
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
    Level out;
    out.loudnessLufs = loudest > 0.0 ? (float) std::max (-200.0, 10.0 * std::log10 (loudest) - 0.691) : -200.0f;
    out.truePeakDbtp = peak > 0.0 ? (float) std::max (-200.0, 20.0 * std::log10 (peak)) : -200.0f;
    return out;
}
} // namespace ozm::analysis
