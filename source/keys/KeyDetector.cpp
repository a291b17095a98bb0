#include "KeyDetector.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>

namespace ozm
{
namespace
{
const char* const kNoteNames[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

constexpr const char* noPitchText = "No clear pitch could be found in this kick";

// Second-order Butterworth sections, written out so the coefficients do not depend on how a
// particular framework version derives 1/Q.
juce::IIRCoefficients highPass30 (double sampleRate)
{
    const double v = std::tan (juce::MathConstants<double>::pi * 30.0 / sampleRate);
    const double w = 1.0 / (1.0 + std::sqrt (2.0) * v + v * v);
    return { w, -2.0 * w, w, 1.0, 2.0 * w * (v * v - 1.0), w * (1.0 - std::sqrt (2.0) * v + v * v) };
}

juce::IIRCoefficients lowPass200 (double sampleRate)
{
    const double u = 1.0 / std::tan (juce::MathConstants<double>::pi * 200.0 / sampleRate);
    const double c = 1.0 / (1.0 + std::sqrt (2.0) * u + u * u);
    return { c, 2.0 * c, c, 1.0, 2.0 * c * (1.0 - u * u), c * (1.0 - std::sqrt (2.0) * u + u * u) };
}


bool hasAvx2() noexcept
{
   #if defined (__GNUC__) && (defined (__x86_64__) || defined (__i386__))
    static const bool has = __builtin_cpu_supports ("avx2");
    return has;
   #else
    return false;
   #endif
}

// Kicks whose filters run side by side, one to a lane: enough independent filters to keep
// the processor busy while each waits on its own previous output.
constexpr int filterLanes = KeyDetector::kicksSideBySide;

#if defined (__GNUC__)
/** One pass of the lanes' biquads; Vec holds some of the lanes, every step of every lane the
    same arithmetic in the same order whatever its width. */
template <typename Vec>
__attribute__ ((always_inline)) inline void iirPass (float* x, int longest, const float (&c)[5][filterLanes], bool backward) noexcept
{
    constexpr int width = (int) (sizeof (Vec) / sizeof (float));
    constexpr int vecs = filterLanes / width;
    Vec c0[vecs], c1[vecs], c2[vecs], c3[vecs], c4[vecs], v1[vecs], v2[vecs];

    for (int j = 0; j < vecs; ++j)
    {
        std::memcpy (&c0[j], c[0] + j * width, sizeof (Vec));
        std::memcpy (&c1[j], c[1] + j * width, sizeof (Vec));
        std::memcpy (&c2[j], c[2] + j * width, sizeof (Vec));
        std::memcpy (&c3[j], c[3] + j * width, sizeof (Vec));
        std::memcpy (&c4[j], c[4] + j * width, sizeof (Vec));
        v1[j] = Vec {};
        v2[j] = Vec {};
    }

    for (int step = 0; step < longest; ++step)
    {
        float* p = x + (size_t) (backward ? longest - 1 - step : step) * filterLanes;

        for (int j = 0; j < vecs; ++j)
        {
            Vec in;
            std::memcpy (&in, p + j * width, sizeof (Vec));
            const Vec out = c0[j] * in + v1[j];
            v1[j] = c1[j] * in - c3[j] * out + v2[j];
            v2[j] = c2[j] * in - c4[j] * out;
            std::memcpy (p + j * width, &out, sizeof (Vec));
        }
    }
}

typedef float Float4 __attribute__ ((vector_size (16)));

void iirPass4 (float* x, int longest, const float (&c)[5][filterLanes], bool backward) noexcept
{
    iirPass<Float4> (x, longest, c, backward);
}

 #if defined (__x86_64__) || defined (__i386__)
typedef float Float8 __attribute__ ((vector_size (32)));

// AVX2 without FMA, as for the lag sums.
__attribute__ ((target ("avx2")))
void iirPass8 (float* x, int longest, const float (&c)[5][filterLanes], bool backward) noexcept
{
    iirPass<Float8> (x, longest, c, backward);
}
 #else
void iirPass8 (float* x, int longest, const float (&c)[5][filterLanes], bool backward) noexcept
{
    iirPass4 (x, longest, c, backward);
}
 #endif
#endif

/** juce::IIRFilter::processSamples from a reset state, for up to sixteen signals at once: one
    per lane of an interleaved buffer (sample i of lane j at i * 16 + j), each step of each lane
    the same arithmetic in the same order, so each lane's result is exactly the single filter's. */
struct IirLanes
{
    struct Coefficients
    {
        float c[5][filterLanes] {};

        void set (int lane, const juce::IIRCoefficients& k)
        {
            for (int i = 0; i < 5; ++i)
                c[i][lane] = k.coefficients[i];
        }
    };

    /** Forward (from sample 0) or backward (from each lane's last sample), in place. A lane's
        samples past its length are zero and stay zero, so a backward pass starts each lane on
        a zero state exactly when its own last sample comes. */
    static void pass (float* x, int longest, const int* lengths, const Coefficients& k, bool backward) noexcept
    {
       #if defined (__GNUC__)
        if (hasAvx2())
            iirPass8 (x, longest, k.c, backward);
        else
            iirPass4 (x, longest, k.c, backward);
       #else
        for (int j = 0; j < filterLanes; ++j)
        {
            float v1 = 0.0f, v2 = 0.0f;

            for (int step = 0; step < longest; ++step)
            {
                float& s = x[(size_t) (backward ? longest - 1 - step : step) * filterLanes + (size_t) j];
                const float in = s;
                const float out = k.c[0][j] * in + v1;
                s = out;
                v1 = k.c[1][j] * in - k.c[3][j] * out + v2;
                v2 = k.c[2][j] * in - k.c[4][j] * out;
            }
        }
       #endif

        // A forward pass rings on past a lane's end; that is not the lane's signal.
        if (! backward)
            for (int j = 0; j < filterLanes; ++j)
                for (int i = lengths[j]; i < longest; ++i)
                    x[(size_t) i * filterLanes + (size_t) j] = 0.0f;
    }

    static void bothWays (float* x, int longest, const int* lengths, const Coefficients& k) noexcept
    {
        pass (x, longest, lengths, k, false);
        pass (x, longest, lengths, k, true);
    }
};

double semitones (double high, double low)
{
    return 12.0 * std::log2 (high / low);
}
} // namespace

//==============================================================================
juce::String KeyResult::noteName() const
{
    if (! valid)
        return {};

    const int n = juce::jlimit (0, 127, note);
    return juce::String (kNoteNames[n % 12]) + juce::String (n / 12 - 1);
}

juce::String KeyResult::label() const
{
    if (! valid)
        return "--";

    return approx ? "~" + noteName() : noteName();
}

juce::String mainKeyTooltip (const KeyResult& result)
{
    if (! result.valid)
        return noPitchText;

    juce::String text = "Detected key: " + result.noteName();

    // Ties go to the even neighbour (the default floating-point rounding mode).
    const int c = (int) std::nearbyint (result.cents);

    if (c > 0)
        text << ", " << c << " cents sharp";
    else if (c < 0)
        text << ", " << -c << " cents flat";

    if (result.approx)
        text << ". The pitch is still moving where it was measured, so this is an estimate.";

    return text;
}

juce::String browserKeyTooltip (const KeyResult* resultOrNull)
{
    if (resultOrNull == nullptr || ! resultOrNull->valid)
        return noPitchText;

    juce::String text = "This kick is in " + resultOrNull->noteName();

    if (resultOrNull->approx)
        text << ". The pitch moves, so it is an estimate.";

    return text;
}

//==============================================================================
void KeyDetector::filterBothWays (std::vector<float>& samples, const juce::IIRCoefficients& coefficients)
{
    juce::IIRFilter filter;
    filter.setCoefficients (coefficients);

    filter.reset();
    filter.processSamples (samples.data(), (int) samples.size());
    std::reverse (samples.begin(), samples.end());

    filter.reset();
    filter.processSamples (samples.data(), (int) samples.size());
    std::reverse (samples.begin(), samples.end());
}

//==============================================================================
KeyResult KeyDetector::detect (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    if (! (sampleRate >= 8000.0) || numSamples < 64 || numChannels < 1)
        return {};

    // An average, not a sum: a stereo kick with one silent side is analysed at half level.
    std::vector<float> mono ((size_t) numSamples, 0.0f);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* src = buffer.getReadPointer (ch);

        for (int i = 0; i < numSamples; ++i)
            mono[(size_t) i] += src[i];
    }

    const float channelGain = 1.0f / (float) numChannels;

    for (auto& v : mono)
        v *= channelGain;

    return detectInPlace (mono, sampleRate);
}

KeyResult KeyDetector::detectMix (const float* mix, int numSamples, double sampleRate)
{
    if (! (sampleRate >= 8000.0) || numSamples < 64 || mix == nullptr)
        return {};

    std::vector<float> mono (mix, mix + numSamples);
    return detectInPlace (mono, sampleRate);
}

bool KeyDetector::findPeak (const float* mono, size_t numSamples, size_t& peakIndex)
{
    float peak = 0.0f;
    peakIndex = 0;

    for (size_t i = 0; i < numSamples; ++i)
    {
        const float a = std::abs (mono[i]);

        if (a > peak)
        {
            peak = a;
            peakIndex = i;
        }
    }

    return peak >= 1.0e-6;
}

KeyResult KeyDetector::detectInPlace (std::vector<float>& mono, double sampleRate)
{
    size_t peakIndex = 0;

    if (! findPeak (mono.data(), mono.size(), peakIndex))
        return {};

    filterBothWays (mono, highPass30 (sampleRate));
    const auto lowPass = lowPass200 (sampleRate);
    filterBothWays (mono, lowPass);
    filterBothWays (mono, lowPass);

    return detectFiltered (mono.data(), 1, mono.size(), peakIndex, sampleRate);
}

void KeyDetector::detectMixes (const float* const* mixes, const int* numSamples, const double* sampleRates,
                               int count, KeyResult* results)
{
    // The kicks with something to filter, sixteen at a time.
    std::vector<int> batch;
    std::vector<size_t> peaks ((size_t) std::max (0, count));

    const auto flush = [&]
    {
        if (batch.empty())
            return;

        // One kick alone is as quick through the single filter.
        if (batch.size() == 1)
        {
            const int k = batch.front();
            thread_local std::vector<float> mono;
            mono.assign (mixes[k], mixes[k] + numSamples[k]);
            filterBothWays (mono, highPass30 (sampleRates[k]));
            const auto lowPass = lowPass200 (sampleRates[k]);
            filterBothWays (mono, lowPass);
            filterBothWays (mono, lowPass);
            results[k] = detectFiltered (mono.data(), 1, mono.size(), peaks[(size_t) k], sampleRates[k]);
            batch.clear();
            return;
        }

        int lengths[filterLanes] {};
        IirLanes::Coefficients highPass, lowPass;
        int longest = 0;

        for (size_t j = 0; j < batch.size(); ++j)
        {
            const int k = batch[j];
            lengths[j] = numSamples[k];
            longest = std::max (longest, lengths[j]);
            highPass.set ((int) j, highPass30 (sampleRates[k]));
            lowPass.set ((int) j, lowPass200 (sampleRates[k]));
        }

        thread_local std::vector<float> lanes;
        lanes.assign ((size_t) longest * filterLanes, 0.0f);

        for (size_t j = 0; j < batch.size(); ++j)
        {
            const float* src = mixes[batch[j]];
            for (int i = 0; i < lengths[j]; ++i)
                lanes[(size_t) i * filterLanes + j] = src[i];
        }

        IirLanes::bothWays (lanes.data(), longest, lengths, highPass);
        IirLanes::bothWays (lanes.data(), longest, lengths, lowPass);
        IirLanes::bothWays (lanes.data(), longest, lengths, lowPass);

        for (size_t j = 0; j < batch.size(); ++j)
        {
            const int k = batch[j];
            results[k] = detectFiltered (lanes.data() + j, filterLanes, (size_t) lengths[j], peaks[(size_t) k], sampleRates[k]);
        }

        batch.clear();
    };

    for (int k = 0; k < count; ++k)
    {
        results[k] = {};

        if (! (sampleRates[k] >= 8000.0) || numSamples[k] < 64 || mixes[k] == nullptr
            || ! findPeak (mixes[k], (size_t) numSamples[k], peaks[(size_t) k]))
            continue;

        batch.push_back (k);

        if ((int) batch.size() == filterLanes)
            flush();
    }

    flush();
}

//==============================================================================
namespace
{
// The key is read from the spectrum of the kick's whole life after its peak. A kick played k
// semitones faster on tape has the same spectrum stretched by 2^(k/12), so its key moves with
// it however its pitch glides; a reading at fixed times after the onset cannot do that, as the
// faster copy is elsewhere in its glide at the same moment. Everything below is measured in
// the kick's own terms for the same reason: its own periods, its own level.
constexpr double spectrumRate = 1400.0;           // the filters leave nothing above ~700 Hz
constexpr int fftOrder = 13;
constexpr int fftSize = 1 << fftOrder;
constexpr size_t maxSpectrumSamples = fftSize / 4; // about 1.5 s, zero-padded four times over

// Partials are looked for from 20 Hz; below about 30 Hz they count for less and less, and a
// strong partial's fundamental is looked for no lower than 30 Hz (below, it is more often
// a room's or a stand's rumble than the drum).
constexpr double searchLowestHz = 20.0, lowestHz = 30.0, highestHz = 200.0;

// A partial below the strongest is taken for the fundamental when it is at least a tenth of
// the strongest's power and sits within 1 % of where the strongest's fundamental would. True
// harmonics sit there to a small part of that, as the peaks are read to a fraction of a bin;
// a drum's own modes only come near, and a looser match flips as they move with the copy.
constexpr double fundamentalShare = 0.1;
constexpr double harmonicTolerance = 0.01;

// The pitch track for the glide: frames three of the key's periods long, half a period apart.
constexpr double framePeriods = 3.0;
constexpr double hopPeriods = 0.5;

// A kick with less than this after its peak has no key: a few of its own periods, so that a
// short kick is judged alike however it is transposed, and a floor under which a sound is a
// blip rather than a kick.
constexpr double minPeriods = 4.0;
constexpr double minSeconds = 0.065;

// How far, in semitones, the key's partial may move in half a period.
constexpr double maxLeap = 1.0;

// How still the pitch is gets read once the key's partial has fallen 6 dB from its loudest.
constexpr double readFrom = 0.25;

/** |H|^2 of a biquad at hz. */
double powerGain (const juce::IIRCoefficients& k, double hz, double sampleRate)
{
    const double w = juce::MathConstants<double>::twoPi * hz / sampleRate;
    const std::complex<double> z1 = std::polar (1.0, -w), z2 = z1 * z1;
    const float* c = k.coefficients;
    const auto num = (double) c[0] + (double) c[1] * z1 + (double) c[2] * z2;
    const auto den = 1.0 + (double) c[3] * z1 + (double) c[4] * z2;
    return std::norm (num) / std::norm (den);
}

/** The key in Hz from the spectrum of s (at rate), or 0: its strongest partial (about 30 to
    200 Hz), or that partial's fundamental where a strong second or third partial outweighs
    it. The power is divided by what the filters took, so that partials keep their true
    proportions wherever the kick is transposed. */
double spectralKey (const std::vector<float>& s, double rate, double sampleRate)
{
    thread_local juce::dsp::FFT fft (fftOrder);
    thread_local std::vector<float> buffer;
    buffer.assign ((size_t) fftSize * 2, 0.0f);
    std::copy (s.begin(), s.end(), buffer.begin());

    // A fade over the last eighth, so that where the analysis stops does not ring.
    const size_t n = s.size(), fade = std::max ((size_t) 1, n / 8);
    for (size_t i = 0; i < fade; ++i)
        buffer[n - 1 - i] *= (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (double) i / (double) fade));

    fft.performRealOnlyForwardTransform (buffer.data(), true);

    const double binHz = rate / fftSize;
    const int kLo = std::max (2, (int) std::ceil (searchLowestHz / binHz));
    const int kHi = std::min (fftSize / 2 - 2, (int) std::floor (highestHz / binHz));
    if (kHi <= kLo)
        return 0.0;

    // What the filters took at each bin, worked out once per sample rate: a library's kicks
    // mostly share a few.
    struct Taken
    {
        double sampleRate = 0.0;
        std::vector<double> gain;
    };
    thread_local std::vector<Taken> takenCache;
    auto known = std::find_if (takenCache.begin(), takenCache.end(), [&] (const Taken& t) { return t.sampleRate == sampleRate; });

    if (known == takenCache.end())
    {
        if (takenCache.size() >= 8)
            takenCache.erase (takenCache.begin());

        Taken t { sampleRate, std::vector<double> ((size_t) (kHi + 2), 1.0) };
        const auto highPass = highPass30 (sampleRate);
        const auto lowPass = lowPass200 (sampleRate);

        for (int k = kLo - 1; k <= kHi + 1; ++k)
        {
            const double hz = k * binHz;
            const double hp = powerGain (highPass, hz, sampleRate), lp = powerGain (lowPass, hz, sampleRate);
            t.gain[(size_t) k] = std::max (hp * hp * lp * lp * lp * lp, 1.0e-30);
        }

        takenCache.push_back (std::move (t));
        known = takenCache.end() - 1;
    }

    std::vector<double> power ((size_t) (kHi - kLo + 3));
    const auto p = [&] (int k) -> double& { return power[(size_t) (k - kLo + 1)]; };

    for (int k = kLo - 1; k <= kHi + 1; ++k)
    {
        const double re = buffer[(size_t) (2 * k)], im = buffer[(size_t) (2 * k + 1)];
        p (k) = (re * re + im * im) / known->gain[(size_t) k];
    }

    // The strongest partial, with the lowest octave faded in gradually rather than cut at an
    // edge, so that a partial moving past it moves the choice little.
    const auto weighed = [&] (int k)
    {
        const double below = lowestHz / (k * binHz);
        return p (k) / (1.0 + below * below);
    };
    std::vector<int> peaks;
    int strongest = -1;

    for (int k = kLo; k <= kHi; ++k)
    {
        if (p (k) > p (k - 1) && p (k) >= p (k + 1))
        {
            peaks.push_back (k);
            if (strongest < 0 || weighed (k) > weighed (strongest))
                strongest = k;
        }
    }

    if (strongest < 0 || ! (p (strongest) > 0.0))
        return 0.0;

    int first = strongest;

    for (int k : peaks)
    {
        if (k >= strongest || k * binHz < lowestHz || p (k) < fundamentalShare * p (strongest))
            continue;

        for (int d = 2; d <= 3; ++d)
            if (std::abs (std::log ((double) k * d / strongest)) < harmonicTolerance && (first == strongest || p (k) > p (first)))
                first = k;
    }

    // The peak's top on a log scale is close to a parabola.
    const double a = std::log (std::max (p (first - 1), 1.0e-300));
    const double b = std::log (p (first));
    const double c = std::log (std::max (p (first + 1), 1.0e-300));
    const double d = a - 2.0 * b + c;
    const double offset = std::abs (d) < 1.0e-12 ? 0.0 : juce::jlimit (-0.5, 0.5, 0.5 * (a - c) / d);
    return (first + offset) * binHz;
}

/** Where the partial at hz settles and how still it is there. The partial is shifted to 0 Hz
    and smoothed over three of its periods twice, which removes its harmonics and most of its
    neighbours; its frequency then follows from how its phase turns, half a period at a time. */
struct Reading
{
    double hz = 0.0;
    double spread = 12.0;
    bool full = false; // smoothed over three periods, as hz and spread need
    std::vector<std::pair<double, double>> track; // frequency and energy, from the loudest on
    double leapt = 0.0; // the energy of readings set apart from the track
};

Reading stillness (const std::vector<float>& s, double rate, double hz)
{
    const double period = rate / hz;
    const int hop = std::max (1, (int) std::lround (0.5 * period));
    const int n = (int) s.size();
    int width = std::max (1, (int) std::lround (3.0 * period));
    const bool full = n >= 2 * width + 2 * hop;

    // A kick too short for that still shows where its energy sounds, more coarsely.
    if (! full)
    {
        width = (n - 2 * hop) / 2;
        if (width < std::max (2, (int) std::lround (period)))
            return {};
    }

    std::vector<std::complex<double>> z ((size_t) n + 1);
    const double w = juce::MathConstants<double>::twoPi * hz / rate;
    z[0] = 0.0;
    for (int i = 0; i < n; ++i)
        z[(size_t) i + 1] = z[(size_t) i] + (double) s[(size_t) i] * std::polar (1.0, -w * i);

    // Moving sums of width, twice: a triangle over 2 * width samples.
    const int once = n - width + 1;
    std::vector<std::complex<double>> a ((size_t) once + 1);
    a[0] = 0.0;
    for (int i = 0; i < once; ++i)
        a[(size_t) i + 1] = a[(size_t) i] + (z[(size_t) (i + width)] - z[(size_t) i]);

    const int twice = once - width + 1;
    std::vector<std::complex<double>> v ((size_t) twice);
    double loudest = 0.0;
    for (int i = 0; i < twice; ++i)
    {
        v[(size_t) i] = a[(size_t) (i + width)] - a[(size_t) i];
        loudest = std::max (loudest, std::abs (v[(size_t) i]));
    }

    // The partial's frequency half a period at a time, with its level.
    std::vector<std::pair<double, double>> track;
    size_t loudestAt = 0;

    for (int i = 0; i + hop < twice; i += hop)
    {
        const auto& x = v[(size_t) i];
        const auto& y = v[(size_t) (i + hop)];
        const double e = std::abs (x) * std::abs (y);
        const double turn = std::arg (y * std::conj (x));
        track.push_back ({ hz + turn * rate / (juce::MathConstants<double>::twoPi * hop), e });

        if (e > track[loudestAt].second)
            loudestAt = track.size() - 1;
    }

    if (track.empty())
        return {};

    // Read where the partial has died down from its loudest by 6 dB, on to 40 dB, weighted by
    // energy: past its attack's glide, by a point in its own life, not a time.
    const double peak = track[loudestAt].second;
    std::vector<std::pair<double, double>> used;
    for (size_t i = loudestAt; i < track.size(); ++i)
        if (track[i].second <= readFrom * peak && track[i].second >= 1.0e-4 * peak && track[i].first > 0.0)
            used.push_back (track[i]);

    if (used.size() < 4)
        for (size_t i = loudestAt; i < track.size(); ++i)
            if (track[i].second >= 1.0e-4 * peak && track[i].first > 0.0)
                used.push_back (track[i]);

    if (used.empty())
        return {};

    double total = 0.0, logSum = 0.0;
    for (const auto& [f, e] : used)
    {
        total += e;
        logSum += e * std::log2 (f);
    }

    Reading reading;
    reading.full = full;
    reading.hz = std::exp2 (logSum / total);

    // The partial's energy wherever it has moved: the two smoothings pass a partial off hz by
    // less, so that a kick whose pitch moves far would otherwise seem to hold still. Past about
    // four semitones off the smoothings' correction is held, as the reading there means little.
    // A partial moves a little in half a period: a reading that leaps away is another partial
    // showing through while this one dies down between beats, and is set apart.
    double last = 0.0;
    for (size_t i = loudestAt; i < track.size(); ++i)
    {
        const auto [f, e] = track[i];
        if (! (e >= 1.0e-4 * peak && f > 0.0))
            continue;

        const double x = juce::MathConstants<double>::pi * (f - hz) / rate;
        const double passed = std::abs (x) < 1.0e-9 ? 1.0 : std::abs (std::sin (x * width) / (width * std::sin (x)));
        const double corrected = e / std::pow (std::max (passed * passed, 0.1), 2.0);

        if (last > 0.0 && std::abs (semitones (f, last)) > maxLeap)
        {
            reading.leapt += corrected;
            continue;
        }

        last = f;
        reading.track.push_back ({ f, corrected });
    }

    // The spread: twice the distance from the reading that holds half the energy.
    std::vector<std::pair<double, double>> distances;
    for (const auto& [f, e] : used)
        distances.push_back ({ std::abs (semitones (f, reading.hz)), e });

    std::sort (distances.begin(), distances.end());
    double running = 0.0;
    reading.spread = 12.0;
    for (const auto& [d, e] : distances)
        if ((running += e) >= 0.5 * total)
        {
            reading.spread = 2.0 * d;
            break;
        }

    return reading;
}

struct TrackFrame
{
    double hz = 0.0;
    double energy = 0.0;
};

/** The pitch of the voiced frames of s, in the key's own periods: the normalised square
    difference function's first high peak near the key's period. */
std::vector<TrackFrame> pitchTrack (const std::vector<float>& s, double rate, double key, double gate)
{
    std::vector<TrackFrame> frames;
    const double period = rate / key;
    const int length = std::max (8, (int) std::lround (framePeriods * period));
    const int hop = std::max (1, (int) std::lround (hopPeriods * period));
    const int lagMin = std::max (2, (int) std::floor (period / 2.5));
    const int lagMax = std::min (length / 2, (int) std::ceil (period * 1.4));

    if (lagMax <= lagMin + 1 || length > (int) s.size())
        return frames;

    std::vector<double> y ((size_t) length), e ((size_t) length + 1), nsdf ((size_t) (lagMax + 2));

    for (int start = 0; start + length <= (int) s.size(); start += hop)
    {
        const float* x = s.data() + start;
        double sum = 0.0, squares = 0.0;

        for (int j = 0; j < length; ++j)
        {
            sum += x[j];
            squares += (double) x[j] * x[j];
        }

        if (std::sqrt (squares / length) < gate)
            continue;

        const double mean = sum / length;
        e[0] = 0.0;
        for (int j = 0; j < length; ++j)
        {
            y[(size_t) j] = x[j] - mean;
            e[(size_t) j + 1] = e[(size_t) j] + y[(size_t) j] * y[(size_t) j];
        }

        const double energy = e[(size_t) length];
        if (! (energy > 1.0e-12))
            continue;

        double nMax = 0.0;
        for (int t = lagMin - 1; t <= lagMax + 1; ++t)
        {
            double r = 0.0;
            for (int j = 0; j + t < length; ++j)
                r += y[(size_t) j] * y[(size_t) (j + t)];

            const double m = energy - e[(size_t) t] + e[(size_t) (length - t)];
            nsdf[(size_t) t] = m > 1.0e-15 ? 2.0 * r / m : 0.0;

            if (t >= lagMin && t <= lagMax)
                nMax = std::max (nMax, nsdf[(size_t) t]);
        }

        if (! (nMax > 0.0))
            continue;

        for (int t = lagMin; t <= lagMax; ++t)
        {
            const double a = nsdf[(size_t) t - 1], b = nsdf[(size_t) t], c = nsdf[(size_t) t + 1];

            if (b >= a && b >= 0.85 * nMax && b >= c)
            {
                const double d = a - 2.0 * b + c;
                const double offset = std::abs (d) < 1.0e-12 ? 0.0 : juce::jlimit (-1.0, 1.0, 0.5 * (a - c) / d);

                if ((float) juce::jlimit (0.0, 1.0, b) >= 0.45f)
                    frames.push_back ({ rate / (t + offset), energy });
                break;
            }
        }
    }

    return frames;
}

/** The largest share of the track's energy within one semitone that holds hz: the greatest
    sum over the windows [hz - 1 + u, hz + u] semitones, 0 <= u <= 1. */
double heldShare (const std::vector<std::pair<double, double>>& track, double hz)
{
    std::vector<std::pair<double, double>> at; // offset from hz in semitones, energy
    double all = 0.0;
    for (const auto& [f, e] : track)
    {
        const double x = semitones (f, hz);
        all += e;
        if (std::abs (x) <= 1.0)
            at.push_back ({ x, e });
    }

    if (! (all > 0.0))
        return 0.0;

    std::sort (at.begin(), at.end());
    std::vector<double> below (at.size() + 1, 0.0); // energy of the first i points
    for (size_t i = 0; i < at.size(); ++i)
        below[i + 1] = below[i] + at[i].second;

    const auto within = [&] (double from)
    {
        const auto lo = std::lower_bound (at.begin(), at.end(), std::make_pair (from, -1.0));
        const auto hi = std::upper_bound (at.begin(), at.end(), std::make_pair (from + 1.0, std::numeric_limits<double>::max()));
        return below[(size_t) (hi - at.begin())] - below[(size_t) (lo - at.begin())];
    };

    // The sum only changes where a window's edge meets a point, so those starts and the two
    // ends are all there is to try.
    double best = std::max (within (-1.0), within (0.0));
    for (const auto& [x, e] : at)
    {
        if (x <= 0.0)
            best = std::max (best, within (x));
        if (x >= 0.0)
            best = std::max (best, within (x - 1.0));
    }

    return best / all;
}
} // namespace

KeyResult KeyDetector::detectFiltered (const float* filtered, size_t stride, size_t numSamples, size_t peakIndex,
                                       double sampleRate)
{
    // The pre-attack is not part of the kick's pitch, so analysis starts at the peak.
    const auto step = (size_t) std::max (1, (int) std::lround (sampleRate / spectrumRate));
    const double rate = sampleRate / (double) step;
    std::vector<float> s;
    s.reserve (maxSpectrumSamples);

    for (size_t i = peakIndex; i < numSamples && s.size() < maxSpectrumSamples; i += step)
        s.push_back (filtered[i * stride]);

    float level = 0.0f;
    for (auto v : s)
        level = std::max (level, std::abs (v));

    // Silence after the kick is none of it: a file trimmed tight, one padded with silence and
    // the kick as played back must read alike.
    while (! s.empty() && std::abs (s.back()) < 1.0e-4f * level)
        s.pop_back();

    if (! (level >= 1.0e-7) || s.size() < 16)
        return {};

    const double key = spectralKey (s, rate, sampleRate);
    if (! (key > 0.0) || (double) s.size() < minPeriods * rate / key || (double) s.size() < minSeconds * rate)
        return {};

    const auto reading = stillness (s, rate, key);
    // A kick that holds still once past its attack is in the key it settles on; the spectrum's
    // peak leans towards where the attack glided from. Any other gets the spectrum's reading,
    // which moves with the kick wherever its pitch wanders, and is still moving there when it
    // is far from where the kick settles. The two are mixed over a short way between, and where
    // a kick is that still they differ by a few cents, so neither side jumps far.
    const bool measured = reading.full && reading.hz > 0.0;
    const double still = measured ? juce::jlimit (0.0, 1.0, (0.25 - reading.spread) / 0.1) : 0.0;
    const double gap = measured ? std::abs (semitones (key, reading.hz)) : 12.0;
    const double settled = measured ? std::max (reading.spread, (1.0 - still) * gap) : 12.0;
    const auto frames = pitchTrack (s, rate, key, 0.01 * level);

    // Glide: the pitch range over the loudest frames that together hold 80 % of the energy.
    auto byEnergy = frames;
    std::sort (byEnergy.begin(), byEnergy.end(), [] (const TrackFrame& x, const TrackFrame& y) { return x.energy > y.energy; });
    double total = 0.0;
    for (const auto& f : byEnergy)
        total += f.energy;

    double running = 0.0, lowest = std::numeric_limits<double>::max(), highest = 0.0;
    for (const auto& f : byEnergy)
    {
        running += f.energy;
        lowest = std::min (lowest, f.hz);
        highest = std::max (highest, f.hz);
        if (running >= 0.8 * total)
            break;
    }

    const double pitch = measured ? std::exp2 (std::log2 (key) + still * std::log2 (reading.hz / key)) : key;
    const double midi = 12.0 * std::log2 (pitch / 440.0) + 69.0;
    if (! (midi >= 0.0 && midi <= 127.0))
        return {};

    const double nearest = std::round (midi);
    KeyResult result;
    result.valid = true;
    result.hz = pitch;
    result.note = juce::jlimit (0, 127, (int) nearest);
    result.cents = (float) ((midi - nearest) * 100.0);
    result.glide = lowest > 0.0 ? (float) semitones (highest, lowest) : 0.0f;
    result.settled = (float) settled;

    // A listener hears a kick in the note where most of its low energy sounds. When at least
    // half the key's energy (from its loudest on, so an attack's glide into it does not count
    // against it) sounds within one semitone that holds the named pitch, the kick has a steady
    // pitch and this is it: one that settles a little off where its loud part sits, or sinks by
    // less than a semitone, is still that one note. One whose energy spreads wider has no
    // steady part to name. A kick too short to follow its partial that closely is judged on
    // its pitch track.
    std::vector<std::pair<double, double>> frameTrack;
    if (! reading.full)
        for (const auto& f : frames)
            frameTrack.push_back ({ f.hz, f.energy });
    const auto& heard = reading.full ? reading.track : frameTrack;

    // Where most of the readings leap, there is no one partial to follow.
    double followed = 0.0;
    for (const auto& t : reading.track)
        followed += t.second;
    result.steady = reading.full && reading.leapt > followed ? 0.0f : (float) heldShare (heard, pitch);
    result.approx = ! (result.steady >= 0.5f);
    return result;
}
} // namespace ozm
