#include "analysis/KickSignal.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

namespace ozm::analysis
{
void decimate (Signal& s)
{
    // A triangle over 2D - 1 samples: nulls at the multiples of the new rate keep the folded
    // top octave down without a long filter.
    const int d = s.decimation = std::max (1, (int) std::lround (s.rate / 11025.0));
    s.lowRate = s.rate / d;
    // The grid starts at the onset's phase, so that silence before the kick moves it a whole
    // number of decimated samples and the folded top comes out the same.
    const int phase = s.lowPhase = (int) std::floor (s.onset) % d;
    const int n = (s.length - phase + d - 1) / d;
    s.low.assign ((size_t) n, 0.0f);

    const float norm = 1.0f / (float) (d * d);
    float weights[64];
    const int taps = std::min (2 * d - 1, 63);
    for (int j = 0; j < taps; ++j)
        weights[j] = (float) (d - std::abs (j - (d - 1))) * norm;

    for (int k = 0; k < n; ++k)
    {
        const int first = k * d + phase - (d - 1);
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

    s.lowOnset = (s.onset - phase) / d;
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

namespace
{
constexpr double frameSeconds = 0.08;
constexpr int framesPerStretch = 3;
} // namespace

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
void lowSpectrum (const Signal& s, double fromSeconds, double toSeconds, std::vector<float>& power, double longestFrame)
{
    power.assign (fftSize / 2 + 1, 0.0f);
    thread_local std::vector<float> work (2 * fftSize);

    const int size = (int) s.low.size();
    const int first = juce::jlimit (0, size, (int) std::lround (s.lowOnset + fromSeconds * s.lowRate));
    const int end = juce::jlimit (0, size, (int) std::lround (s.lowOnset + toSeconds * s.lowRate));
    const int span = end - first;

    if (span < 8)
        return;

    const int length = std::min ({ span, (int) std::lround (std::min (frameSeconds, longestFrame) * s.lowRate), fftSize });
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

void Bells::prepare (double newBinHz, int bands, double (*centreHz) (int), double widthOctaves)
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

double Bells::energy (const std::vector<float>& power, int band) const
{
    double sum = 0.0;
    for (const auto& w : weights[(size_t) band])
        sum += (double) power[(size_t) w.first] * w.second;
    return sum;
}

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
} // namespace ozm::analysis
