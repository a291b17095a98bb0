#include "KeyDetector.h"

#include <algorithm>
#include <cmath>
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

// Lags handled side by side in one pass over a block: eight accumulators of two doubles, or
// of four where the processor has AVX2. Enough independent sums to keep the adders busy
// rather than waiting on each other.
constexpr int maxLagGroup = 32;

bool hasAvx2() noexcept
{
   #if defined (__GNUC__) && (defined (__x86_64__) || defined (__i386__))
    static const bool has = __builtin_cpu_supports ("avx2");
    return has;
   #else
    return false;
   #endif
}

int lagGroupSize() noexcept { return hasAvx2() ? 32 : 16; }

#if defined (__GNUC__)
/** One step of the running sums: product i of every lag. */
template <typename Vec>
__attribute__ ((always_inline)) inline void lagStep (Vec (&s)[8], const double* a, const double* p, int i) noexcept
{
    constexpr int lanes = (int) (sizeof (Vec) / sizeof (double));
    Vec ai;
    for (int l = 0; l < lanes; ++l)
        ai[l] = a[i];

    for (int k = 0; k < 8; ++k)
    {
        Vec v;
        std::memcpy (&v, p + i + k * lanes, sizeof (Vec));
        s[k] += ai * v;
    }
}

/** Steps from i on, one per lag from qFirst down to qLast, each first taking that lag's sum so
    far into head[q]. Walked accumulator by accumulator so that each is named at compile time. */
template <typename Vec>
__attribute__ ((always_inline)) inline int takingSteps (Vec (&s)[8], const double* a, const double* p, int i,
                                                       int qFirst, int qLast, double* head) noexcept
{
    constexpr int lanes = (int) (sizeof (Vec) / sizeof (double));

   #pragma GCC unroll 8
    for (int k = 7; k >= 0; --k)
    {
        for (int q = std::min (qFirst, k * lanes + lanes - 1); q >= std::max (qLast, k * lanes); --q, ++i)
        {
            head[q] = s[k][q - k * lanes];
            lagStep (s, a, p, i);
        }
    }

    return i;
}

/** For the lags t0 .. t0 + W - 1 (p = a + t0, W = 8 vectors of Vec), over one block of n
    samples (n >= W): acc[q] = sum of a[i] * p[i + q] for i < n, and head[q] = the same sum for
    i < (headFrom + W - 1 - q) mod n, the part of a block a frame ends in. Each lag is summed in
    plain sample order, with a separate multiply and add, so every width gives the same bits. */
template <typename Vec>
__attribute__ ((always_inline)) inline void sumLagProductsWith (const double* a, const double* p, int n, int headFrom,
                                                               double* head, double* acc) noexcept
{
    constexpr int lanes = (int) (sizeof (Vec) / sizeof (double));
    constexpr int W = 8 * lanes;
    Vec s[8];
    for (auto& v : s)
        v = Vec {};

    // The heads end at headFrom .. headFrom + W - 1 (mod n): lag W - 1 first, lag 0 last; those
    // past the block's end wrap round to its start.
    const int wrapped = std::max (0, headFrom + W - n);
    int i = takingSteps (s, a, p, 0, wrapped - 1, 0, head);
    for (; i < headFrom; ++i)
        lagStep (s, a, p, i);
    i = takingSteps (s, a, p, i, W - 1, wrapped, head);
    for (; i < n; ++i)
        lagStep (s, a, p, i);

    for (int k = 0; k < 8; ++k)
        for (int l = 0; l < lanes; ++l)
            acc[k * lanes + l] = s[k][l];
}

typedef double Pair __attribute__ ((vector_size (16)));

void sumLagProducts16 (const double* a, const double* p, int n, int headFrom, double* head, double* acc) noexcept
{
    sumLagProductsWith<Pair> (a, p, n, headFrom, head, acc);
}

 #if defined (__x86_64__) || defined (__i386__)
// AVX2 without FMA: a fused multiply-add would round differently from the plain one.
typedef double Quad __attribute__ ((vector_size (32)));

__attribute__ ((target ("avx2")))
void sumLagProducts32 (const double* a, const double* p, int n, int headFrom, double* head, double* acc) noexcept
{
    sumLagProductsWith<Quad> (a, p, n, headFrom, head, acc);
}
 #else
void sumLagProducts32 (const double*, const double*, int, int, double*, double*) noexcept {}
 #endif

/** The lags of one group (lagGroupSize() of them); see sumLagProductsWith. */
void sumLagProducts (const double* a, const double* p, int n, int headFrom, double* head, double* acc) noexcept
{
    if (hasAvx2())
        sumLagProducts32 (a, p, n, headFrom, head, acc);
    else
        sumLagProducts16 (a, p, n, headFrom, head, acc);
}
#else
void sumLagProducts (const double* a, const double* p, int n, int headFrom, double* head, double* acc) noexcept
{
    const int W = lagGroupSize();
    std::fill (acc, acc + W, 0.0);

    for (int i = 0; i < n; ++i)
    {
        for (int m = 0; m < W; ++m)
            if ((headFrom + m) % n == i)
                head[W - 1 - m] = acc[W - 1 - m];

        for (int q = 0; q < W; ++q)
            acc[q] += a[i] * p[i + q];
    }
}
#endif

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
KeyDetector::FrameConstants KeyDetector::frameConstantsFor (double sampleRate) noexcept
{
    FrameConstants fc;
    fc.decimation = (int) std::round (sampleRate / 11025.0);

    if (fc.decimation < 2)
        fc.decimation = 1;

    const double g = sampleRate / fc.decimation;
    fc.analysisRate = g;
    fc.frameLength = std::max (32, (int) std::round (80.0 * g / 1000.0));
    fc.hop = std::max (1, (int) std::round (8.0 * g / 1000.0));
    fc.lagMin = std::max (2, (int) std::floor (g / 160.0));
    fc.lagMax = std::min ((int) std::ceil (g / 30.0), fc.frameLength / 2);
    return fc;
}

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

KeyResult KeyDetector::detectFiltered (const float* filtered, size_t stride, size_t numSamples, size_t peakIndex,
                                       double sampleRate)
{
    // The pre-attack is not part of the kick's pitch, so analysis starts at the peak.
    const auto fc = frameConstantsFor (sampleRate);
    const auto d = (size_t) fc.decimation;
    std::vector<float> s;
    s.reserve ((numSamples - peakIndex + d - 1) / d);

    for (size_t i = peakIndex; i < numSamples; i += d)
        s.push_back (filtered[i * stride]);

    if (s.size() < 64)
        return {};

    float level = 0.0f;

    for (auto v : s)
        level = std::max (level, std::abs (v));

    if (! (level >= 1.0e-7) || (size_t) fc.frameLength > s.size())
        return {};

    return summarise (analyseFrames (s, fc, level));
}

//==============================================================================
std::vector<KeyDetector::Frame> KeyDetector::analyseFrames (const std::vector<float>& s,
                                                            const FrameConstants& fc,
                                                            float peak)
{
    std::vector<Frame> frames;

    const int ns = (int) s.size();
    const int L = fc.frameLength;
    const int H = fc.hop;
    const int lagMin = fc.lagMin;
    const int lagMax = fc.lagMax;
    const double g = fc.analysisRate;

    if (lagMax <= lagMin + 1)
        return frames;

    const int tLo = lagMin - 1;
    const int tHi = std::min (lagMax + 1, L - 2);
    const int numLags = tHi - tLo + 1;
    const int numFrames = (ns - L) / H + 1;
    const double gate = 0.01 * (double) peak;

    std::vector<int> active;
    std::vector<double> activeRms;

    // Each frame's sum runs in sample order; four frames at once keep the adder busy.
    constexpr int together = 4;

    for (int f0 = 0; f0 < numFrames; f0 += together)
    {
        const float* x[together];
        for (int k = 0; k < together; ++k)
            x[k] = s.data() + (size_t) std::min (f0 + k, numFrames - 1) * (size_t) H;

        double sum2[together] {};

        for (int j = 0; j < L; ++j)
            for (int k = 0; k < together; ++k)
                sum2[k] += (double) x[k][j] * (double) x[k][j];

        for (int k = 0; k < together && f0 + k < numFrames; ++k)
        {
            const double rms = std::sqrt (sum2[k] / L);

            if (rms < gate)
                continue;

            active.push_back (f0 + k);
            activeRms.push_back (rms);
        }
    }

    if (active.size() < 2)
        return frames;

    // Raw lag products sum(x[j] * x[j + t]) for every active frame and lag. Frames overlap by
    // L - H samples, so each lag's products are summed once per hop-sized block and every frame
    // adds up its whole blocks plus the leading part of one more. Each sum still only covers
    // products inside its own frame, so rounding stays as local as in a direct per-frame sum.
    const int W = lagGroupSize();
    std::vector<double> sd ((size_t) (ns + H + tHi + 2 * maxLagGroup), 0.0); // zero tail: no bounds checks
    std::copy (s.begin(), s.end(), sd.begin());

    const int firstBlock = active.front();
    const int lastBlock = active.back() + (L - tLo) / H;
    const int numBlocks = lastBlock - firstBlock + 1;
    const size_t numActive = active.size();

    std::vector<double> raw (numActive * (size_t) numLags, 0.0);
    std::vector<double> blockSum ((size_t) (W * numBlocks));
    std::vector<double> headSum ((size_t) (W * numBlocks));

    for (int group = 0; group < numLags; group += W)
    {
        const int t0 = tLo + group;
        int head[maxLagGroup];

        for (int q = 0; q < W; ++q)
            head[q] = (L - (t0 + q)) % H;

        // head[] counts down by one per lag, wrapping below zero to H - 1.
        const int headFrom = (head[0] - (W - 1) + H) % H;

        for (int b = 0; b < numBlocks; ++b)
        {
            const double* a = sd.data() + (size_t) (firstBlock + b) * (size_t) H;
            const double* p = a + t0;
            double acc[maxLagGroup], heads[maxLagGroup];
            sumLagProducts (a, p, H, headFrom, heads, acc);

            for (int q = 0; q < W; ++q)
            {
                blockSum[(size_t) (q * numBlocks + b)] = acc[q];
                headSum[(size_t) (q * numBlocks + b)] = heads[q];
            }
        }

        const int lagsHere = std::min (W, numLags - group);

        for (size_t ai = 0; ai < numActive; ++ai)
        {
            const int f = active[ai] - firstBlock;

            for (int q = 0; q < lagsHere; ++q)
            {
                const int whole = (L - (t0 + q)) / H;
                const double* bs = blockSum.data() + (size_t) (q * numBlocks + f);
                double sum = 0.0;

                for (int c = 0; c < whole; ++c)
                    sum += bs[c];

                raw[ai * (size_t) numLags + (size_t) (group + q)] = sum + headSum[(size_t) (q * numBlocks + f + whole)];
            }
        }
    }

    // Prefix sums of x and of (x - mean)^2 for four frames at a time, interleaved.
    std::vector<double> prefixX ((size_t) (L + 1) * together);
    std::vector<double> prefixE ((size_t) (L + 1) * together);
    double means[together] {};
    std::vector<double> nsdf ((size_t) (lagMax + 2 - tLo), 0.0);
    auto n = [&] (int t) { return nsdf[(size_t) (t - tLo)]; };

    for (size_t ai = 0; ai < numActive; ++ai)
    {
        const int k = active[ai] * H;
        const auto slot = (size_t) (ai % together);

        if (slot == 0)
        {
            const float* xs[together];
            for (size_t q = 0; q < (size_t) together; ++q)
                xs[q] = s.data() + (size_t) active[std::min (ai + q, numActive - 1)] * (size_t) H;

            double sx[together] {}, se[together] {};

            for (int j = 0; j < L; ++j)
                for (int q = 0; q < together; ++q)
                    prefixX[(size_t) (j + 1) * together + (size_t) q] = sx[q] += (double) xs[q][j];

            for (int q = 0; q < together; ++q)
                means[q] = sx[q] / L;

            for (int j = 0; j < L; ++j)
                for (int q = 0; q < together; ++q)
                {
                    const double y = (double) xs[q][j] - means[q];
                    prefixE[(size_t) (j + 1) * together + (size_t) q] = se[q] += y * y;
                }
        }

        const auto px = [&] (int j) { return prefixX[(size_t) j * together + slot]; };
        const auto pe = [&] (int j) { return prefixE[(size_t) j * together + slot]; };
        const double mean = means[slot];
        const double energy = pe (L);

        if (! (energy > 1.0e-12))
            continue;

        // sum((x[j] - mean) * (x[j + t] - mean)) from the raw products and the prefix sums of x.
        const double* rawRow = raw.data() + ai * (size_t) numLags;

        for (int t = tLo; t <= tHi; ++t)
        {
            const double r = rawRow[t - tLo]
                           - mean * (px (L - t) + px (L) - px (t))
                           + (double) (L - t) * mean * mean;
            const double m = energy - pe (t) + pe (L - t);
            nsdf[(size_t) (t - tLo)] = m > 1.0e-15 ? 2.0 * r / m : 0.0;
        }

        double nMax = -std::numeric_limits<double>::infinity();

        for (int t = lagMin; t <= lagMax; ++t)
            nMax = std::max (nMax, n (t));

        if (! (nMax > 0.0))
            continue;

        // The first peak high enough, not the highest: later peaks are multiples of the period.
        const double threshold = 0.85 * nMax;
        int best = -1;

        for (int t = lagMin; t <= lagMax; ++t)
        {
            if (n (t) >= n (t - 1) && n (t) >= threshold && n (t) >= n (t + 1))
            {
                best = t;
                break;
            }
        }

        if (best < 0)
            continue;

        const double a = n (best - 1), b = n (best), c = n (best + 1);
        const double curvature = a - 2.0 * b + c;
        const double offset = std::abs (curvature) < 1.0e-12 ? 0.0
                                                             : juce::jlimit (-1.0, 1.0, 0.5 * (a - c) / curvature);
        const double lag = best + offset;

        if (! (lag > 0.0))
            continue;

        const double hz = g / lag;
        const bool voiced = (float) juce::jlimit (0.0, 1.0, b) >= 0.45f;

        if (voiced && hz > 0.0)
            frames.push_back ({ k / g * 1000.0, hz, activeRms[ai] });
    }

    return frames;
}

KeyResult KeyDetector::summarise (const std::vector<Frame>& frames)
{
    if (frames.size() < 2)
        return {};

    // Glide: pitch range over the loudest frames that together hold 80% of the energy.
    auto byLevel = frames;
    std::sort (byLevel.begin(), byLevel.end(), [] (const Frame& x, const Frame& y) { return x.rms > y.rms; });

    double total = 0.0;

    for (const auto& fr : byLevel)
        total += fr.rms * fr.rms;

    double running = 0.0, lowest = std::numeric_limits<double>::max(), highest = 0.0;

    for (const auto& fr : byLevel)
    {
        running += fr.rms * fr.rms;
        lowest = std::min (lowest, fr.hz);
        highest = std::max (highest, fr.hz);

        if (running >= 0.8 * total)
            break;
    }

    const double glide = lowest > 0.0 ? semitones (highest, lowest) : 0.0;

    // Pitch: the median of the steadiest five frames, so a sweeping attack does not pull it up.
    double pitch = 0.0, spread = 0.0;
    const size_t count = frames.size();

    if (count >= 6)
    {
        double bestSlope = 1.0e9;
        size_t bestStart = 0;

        for (size_t i = count - 5 + 1; i-- > 0;)
        {
            const double slope = std::abs (semitones (frames[i + 4].hz, frames[i].hz))
                               / std::max (frames[i + 4].timeMs - frames[i].timeMs, 1.0);

            if (slope < bestSlope)
            {
                bestSlope = slope;
                bestStart = i;
            }
        }

        double window[5];

        for (size_t j = 0; j < 5; ++j)
            window[j] = frames[bestStart + j].hz;

        std::sort (window, window + 5);
        pitch = window[2];
        spread = window[0] > 0.0 ? semitones (window[4], window[0]) : 0.0;
    }
    else
    {
        std::vector<double> hz;

        for (const auto& fr : frames)
            hz.push_back (fr.hz);

        std::sort (hz.begin(), hz.end());
        pitch = hz[count / 2];
        spread = semitones (hz.back(), hz.front());
    }

    if (! (pitch > 0.0))
        return {};

    const double midi = 12.0 * std::log2 (pitch / 440.0) + 69.0;

    if (! (midi >= 0.0 && midi <= 127.0))
        return {};

    const double nearest = std::round (midi);

    KeyResult result;
    result.valid = true;
    result.hz = pitch;
    result.note = juce::jlimit (0, 127, (int) nearest);
    result.cents = (float) ((midi - nearest) * 100.0);
    result.glide = (float) glide;
    result.settled = (float) spread;
    result.approx = result.settled > 0.33f;
    return result;
}
} // namespace ozm
