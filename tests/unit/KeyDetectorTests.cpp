/*
 * Checks how the key of a single kick is detected and put into words, using sounds synthesised in
 * memory. makeKick turns a KickShape into a mono buffer, KeyDetector::detect measures it, and the
 * tests look at the pitch, note, cents, glide and estimate flag that come back. A plain second
 * detector in the reference namespace runs on the same buffers and the two must agree within
 * rounding, so a changed step or threshold has to be changed in both. The tooltip tests skip the
 * audio and build their results by hand.
 */
#include <gtest/gtest.h>

#include "keys/KeyDetector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using ozm::KeyDetector;
using ozm::KeyResult;

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// The defaults give a steady 55 Hz tone without decay or noise, so a test sets just the fields it
// is about. sweepTau is a divisor and has to stay above zero even when there is no sweep.
struct KickShape
{
    double sampleRate = 44100.0;
    double seconds = 1.0;
    double startHz = 55.0;    // pitch at the attack
    double endHz = 55.0;      // pitch the sweep settles on
    double sweepTau = 0.03;   // seconds
    double decayTau = 0.0;    // seconds; 0 for a steady level
    float level = 0.8f;
    float noise = 0.0f;       // white noise peak level
    int seed = 1;
};

// The pitch falls exponentially from startHz towards endHz: from 120 to 50 with a tau of 0.04 s it
// is 50 + 70 / e, about 75.8 Hz, after 40 ms. The same shape and seed give the same samples, so a
// failure can be repeated.
juce::AudioBuffer<float> makeKick (const KickShape& k)
{
    const int n = (int) std::lround (k.seconds * k.sampleRate);
    juce::AudioBuffer<float> b (1, n);
    juce::Random random (k.seed);
    double phase = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double t = i / k.sampleRate;
        const double hz = k.endHz + (k.startHz - k.endHz) * std::exp (-t / k.sweepTau);
        const double env = k.decayTau > 0.0 ? std::exp (-t / k.decayTau) : 1.0;
        // Maps the random value from 0..1 to plus or minus k.noise. The envelope does not touch
        // it, so the noise stays as loud while the kick dies away.
        const float noise = k.noise * (2.0f * random.nextFloat() - 1.0f);
        b.setSample (0, i, k.level * (float) (env * std::sin (phase)) + noise);
        // The phase is summed step by step because the frequency moves; sin (2 pi * hz * t) with a
        // changing hz would sound another pitch. It advances after the sample is written, so the
        // wave starts at zero.
        phase += twoPi * hz / k.sampleRate;
    }

    return b;
}

// Works out hz from note and cents so that the fields agree: note 33 with 0 cents gives 440 *
// 2^(-36 / 12) = 55 Hz.
KeyResult validResult (int note, float cents, bool approx)
{
    KeyResult r;
    r.valid = true;
    r.note = note;
    r.hz = 440.0 * std::pow (2.0, (note + cents / 100.0 - 69.0) / 12.0);
    r.cents = cents;
    r.approx = approx;
    return r;
}

//==============================================================================
// A deliberately plain transcription of the detector's steps, to check the optimised one against.
namespace reference
{
// The backward pass undoes the delay of the forward one, so a peak index found before filtering
// still points at the same moment afterwards. The filter's gain counts twice. Resetting in between
// keeps the end of one pass from ringing into the next.
void filterBothWays (std::vector<float>& x, const juce::IIRCoefficients& c)
{
    juce::IIRFilter f;
    f.setCoefficients (c);
    f.reset();
    f.processSamples (x.data(), (int) x.size());
    std::reverse (x.begin(), x.end());
    f.reset();
    f.processSamples (x.data(), (int) x.size());
    std::reverse (x.begin(), x.end());
}

struct Frame { double timeMs, hz, rms; };

// Each early return gives a default result, which is not valid. The correlation is a plain loop
// over samples for each lag of each frame: slow, but easy to check by eye.
KeyResult detect (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    const int channels = buffer.getNumChannels();
    const int samples = buffer.getNumSamples();

    if (sampleRate < 8000.0 || samples < 64 || channels == 0)
        return {};

    std::vector<float> mono ((size_t) samples, 0.0f);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            mono[(size_t) i] += buffer.getSample (ch, i);

    float peak = 0.0f;
    int peakIndex = 0;

    // The peak is taken from the averaged channels before filtering. The strict comparison keeps
    // the earliest of equally loud samples.
    for (int i = 0; i < samples; ++i)
    {
        mono[(size_t) i] *= 1.0f / (float) channels;

        if (std::abs (mono[(size_t) i]) > peak)
        {
            peak = std::abs (mono[(size_t) i]);
            peakIndex = i;
        }
    }

    if (peak < 1.0e-6)
        return {};

    // Second-order Butterworth sections written out: v and w belong to the high-pass at 30 Hz, u
    // and c to the low-pass at 200 Hz.
    const double pi = juce::MathConstants<double>::pi, r2 = std::sqrt (2.0);
    const double v = std::tan (pi * 30.0 / sampleRate), w = 1.0 / (1.0 + r2 * v + v * v);
    const double u = 1.0 / std::tan (pi * 200.0 / sampleRate), c = 1.0 / (1.0 + r2 * u + u * u);
    filterBothWays (mono, juce::IIRCoefficients (w, -2 * w, w, 1.0, 2 * w * (v * v - 1), w * (1 - r2 * v + v * v)));
    const juce::IIRCoefficients lp (c, 2 * c, c, 1.0, 2 * c * (1 - u * u), c * (1 - r2 * u + u * u));
    // Two runs, each both ways, make the slope four times as steep as one section's. This has to
    // come before the decimation, which would otherwise fold higher frequencies down into the
    // pitch range.
    filterBothWays (mono, lp);
    filterBothWays (mono, lp);

    // Keeps one sample in D to bring the rate near 11025 Hz: 96000 / 11025 = 8.7 gives 9, and 8000
    // / 11025 = 0.73 gives 1, no decimation.
    int D = (int) std::round (sampleRate / 11025.0);
    if (D < 2)
        D = 1;

    std::vector<float> s;
    for (int i = peakIndex; i < samples; i += D)
        s.push_back (mono[(size_t) i]);

    const double G = sampleRate / D;
    if (s.size() < 64)
        return {};

    // Measured again after filtering, because the gate for quiet frames is relative to this level.
    // A sound with almost nothing between 30 and 200 Hz ends here.
    float P = 0.0f;
    for (auto x : s)
        P = std::max (P, std::abs (x));
    if (P < 1.0e-7)
        return {};

    // Frames last 80 ms and start 8 ms apart: at 11025 Hz, 882 samples and round (88.2) = 88. At
    // least one whole frame has to fit after the peak.
    const int L = std::max (32, (int) std::round (80.0 * G / 1000.0));
    if (L > (int) s.size())
        return {};

    const int H = std::max (1, (int) std::round (8.0 * G / 1000.0));
    // Lags for pitches from 160 down to 30 Hz, rounded outwards: 11025 / 160 = 68.9 gives 68 and
    // 11025 / 30 = 367.5 gives 368. The lower limit of 2 leaves room for the neighbour at lagMin -
    // 1.
    const int lagMin = std::max (2, (int) std::floor (G / 160.0));
    const int lagMax = std::min ((int) std::ceil (G / 30.0), L / 2);
    const double gate = 0.01 * P;

    std::vector<Frame> frames;

    for (int k = 0; k + L <= (int) s.size(); k += H)
    {
        std::vector<double> x (s.begin() + k, s.begin() + k + L);
        double sq = 0, sum = 0;
        for (auto xi : x)
        {
            sq += xi * xi;
            sum += xi;
        }
        const double rms = std::sqrt (sq / L);
        if (rms < gate)
            continue;

        // E[j] is the energy of the first j samples after the mean is removed, so the energy of
        // any stretch takes one subtraction.
        std::vector<double> y (x.size()), E ((size_t) L + 1, 0.0);
        for (int j = 0; j < L; ++j)
        {
            y[(size_t) j] = x[(size_t) j] - sum / L;
            E[(size_t) j + 1] = E[(size_t) j] + y[(size_t) j] * y[(size_t) j];
        }
        if (E[(size_t) L] <= 1.0e-12 || lagMax <= lagMin + 1)
            continue;

        // Normalised autocorrelation: twice the product sum over the energy of the two overlapping
        // parts, which is 1 for an exact repeat after t samples. One lag beyond each end is filled
        // in too, since the peak search looks at both neighbours.
        std::vector<double> n ((size_t) L + 2, 0.0);
        for (int t = lagMin - 1; t <= std::min (lagMax + 1, L - 2); ++t)
        {
            double r = 0;
            for (int j = 0; j <= L - t - 1; ++j)
                r += y[(size_t) j] * y[(size_t) (j + t)];
            const double m = E[(size_t) L] - E[(size_t) t] + E[(size_t) (L - t)];
            n[(size_t) t] = m > 1.0e-15 ? 2 * r / m : 0.0;
        }

        double nMax = n[(size_t) lagMin];
        for (int t = lagMin; t <= lagMax; ++t)
            nMax = std::max (nMax, n[(size_t) t]);
        if (nMax <= 0)
            continue;

        // Takes the first local peak within 85 % of the highest value, not the highest itself,
        // because multiples of the period match about as well. At 12000 Hz a 98 Hz tone repeats
        // after 122.4 samples, but 244.9 and 367.3 are in range too and would read an octave or
        // more too low.
        int t = lagMin;
        while (t <= lagMax && ! (n[(size_t) t] >= n[(size_t) t - 1] && n[(size_t) t] >= 0.85 * nMax
                                 && n[(size_t) t] >= n[(size_t) t + 1]))
            ++t;
        if (t > lagMax)
            continue;

        // A parabola through the peak and its neighbours finds the lag between samples. For 0.90,
        // 0.98 and 0.94, d is -0.12 and the offset 0.5 * -0.04 / -0.12 = 0.17, towards the higher
        // neighbour.
        const double a = n[(size_t) t - 1], b = n[(size_t) t], cc = n[(size_t) t + 1];
        const double d = a - 2 * b + cc;
        const double offset = std::abs (d) < 1.0e-12 ? 0.0 : std::clamp (0.5 * (a - cc) / d, -1.0, 1.0);
        const double lag = t + offset;
        if (lag <= 0)
            continue;

        // Frames whose peak is below 0.45 repeat too poorly to have a pitch. As they drop out, the
        // kept frames need not be evenly spaced in time.
        const double hz = G / lag;
        if ((float) std::clamp (b, 0.0, 1.0) >= 0.45f && hz > 0)
            frames.push_back ({ k / G * 1000.0, hz, rms });
    }

    if (frames.size() < 2)
        return {};

    // glide is the pitch range, in semitones, of the loudest frames that together hold 80 % of the
    // energy, so the faint end of the tail cannot widen it. From 100 to 50 Hz it would be 12.
    auto sorted = frames;
    std::sort (sorted.begin(), sorted.end(), [] (auto& p, auto& q) { return p.rms > q.rms; });
    double total = 0;
    for (auto& f : sorted)
        total += f.rms * f.rms;
    double acc = 0, lo = 1.0e300, hi = 0;
    for (auto& f : sorted)
    {
        acc += f.rms * f.rms;
        lo = std::min (lo, f.hz);
        hi = std::max (hi, f.hz);
        if (acc >= 0.8 * total)
            break;
    }
    const double glide = lo > 0 ? 12 * std::log2 (hi / lo) : 0.0;

    std::vector<double> chosen;
    // Looks for the five neighbouring kept frames whose first and last pitch differ least per
    // millisecond; dividing by time matters when dropped frames leave a gap. Going backwards with
    // a strict comparison lets the latest of equal runs win.
    if (frames.size() >= 6)
    {
        double best = 1.0e9;
        int bestI = 0;
        for (int i = (int) frames.size() - 5; i >= 0; --i)
        {
            const auto& f0 = frames[(size_t) i];
            const auto& f4 = frames[(size_t) i + 4];
            const double slope = std::abs (12 * std::log2 (f4.hz / f0.hz)) / std::max (f4.timeMs - f0.timeMs, 1.0);
            if (slope < best)
            {
                best = slope;
                bestI = i;
            }
        }
        for (int i = bestI; i < bestI + 5; ++i)
            chosen.push_back (frames[(size_t) i].hz);
    }
    else
    {
        for (auto& f : frames)
            chosen.push_back (f.hz);
    }

    std::sort (chosen.begin(), chosen.end());
    // The middle value, so that one stray frame cannot pull the pitch. Of an even count it is the
    // upper middle one: index 2 of four.
    const double pitch = frames.size() >= 6 ? chosen[2] : chosen[chosen.size() / 2];
    const double spread = chosen.front() > 0 ? 12 * std::log2 (chosen.back() / chosen.front()) : 0.0;

    if (pitch <= 0)
        return {};
    // 50 Hz gives 12 * log2 (50 / 440) + 69 = 31.35, which becomes note 31 and 35 cents.
    const double midi = 12 * std::log2 (pitch / 440.0) + 69;
    if (midi < 0 || midi > 127)
        return {};

    KeyResult r;
    r.valid = true;
    r.hz = pitch;
    const int nearest = (int) std::round (midi);
    r.note = std::clamp (nearest, 0, 127);
    r.cents = (float) ((midi - nearest) * 100);
    r.glide = (float) glide;
    r.settled = (float) spread;
    r.approx = r.settled > 0.33f;
    return r;
}
} // namespace reference
} // namespace

//==============================================================================
TEST (KeyDetectorConstants, FollowTheSampleRate)
{
    // At 96000 Hz, for example, D = 9 leaves 10666.7 Hz, so 80 ms are 853 samples, 8 ms are 85 and
    // the lags run from 66 to 356.
    struct Row { double rate; int D; double G; int L, H, lagMin, lagMax; };
    const Row rows[] = {
        { 44100.0, 4, 11025.0, 882, 88, 68, 368 },
        { 48000.0, 4, 12000.0, 960, 96, 75, 400 },
        { 96000.0, 9, 96000.0 / 9.0, 853, 85, 66, 356 },
        { 8000.0, 1, 8000.0, 640, 64, 50, 267 },
        { 22050.0, 2, 11025.0, 882, 88, 68, 368 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        const auto fc = KeyDetector::frameConstantsFor (row.rate);
        EXPECT_EQ (fc.decimation, row.D);
        EXPECT_DOUBLE_EQ (fc.analysisRate, row.G);
        EXPECT_EQ (fc.frameLength, row.L);
        EXPECT_EQ (fc.hop, row.H);
        EXPECT_EQ (fc.lagMin, row.lagMin);
        EXPECT_EQ (fc.lagMax, row.lagMax);
    }
}

TEST (KeyDetector, SteadySineGivesItsOwnNote)
{
    struct Row { double rate, hz; int note; const char* label; };
    const Row rows[] = {
        { 44100.0, 55.0, 33, "A1" },
        { 48000.0, 98.0, 43, "G2" },      // period well inside the lag range: its multiples are too
        { 96000.0, 41.2034, 28, "E1" },
        { 8000.0, 130.8128, 48, "C3" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        KickShape k;
        k.sampleRate = row.rate;
        // Equal ends cancel the sweep term, which leaves one constant pitch.
        k.startHz = k.endHz = row.hz;
        const auto r = KeyDetector::detect (makeKick (k), row.rate);

        ASSERT_TRUE (r.valid);
        EXPECT_NEAR (r.hz, row.hz, row.hz * 0.002);
        EXPECT_EQ (r.note, row.note);
        EXPECT_NEAR (r.cents, 0.0f, 3.0f);
        EXPECT_EQ (r.label(), row.label);
        EXPECT_FALSE (r.approx);
        EXPECT_LT (r.glide, 0.05f);
        EXPECT_LT (r.settled, 0.05f);
    }
}

// 50 Hz lies 35 cents above G1. The sweep has all but died out after a few tenths of a second, so
// the steadiest frames sit at 50 Hz, while the loud opening ones still make glide large.
TEST (KeyDetector, FallingKickIsJudgedByItsSteadiestStretch)
{
    KickShape k;
    k.startHz = 120.0;
    k.endHz = 50.0;
    k.sweepTau = 0.04;
    k.decayTau = 0.4;
    const auto r = KeyDetector::detect (makeKick (k), k.sampleRate);

    ASSERT_TRUE (r.valid);
    EXPECT_NEAR (r.hz, 50.0, 0.25);
    EXPECT_EQ (r.note, 31);
    EXPECT_NEAR (r.cents, 35.0f, 8.0f);
    EXPECT_EQ (r.noteName(), "G1");
    EXPECT_EQ (r.label(), "G1");
    EXPECT_GT (r.glide, 2.0f);
    EXPECT_LT (r.settled, 0.05f);
    EXPECT_FALSE (r.approx);
}

// The five steadiest frames span four hops, about 32 ms, in which this pitch still falls 25 *
// 0.032 = 0.8 semitones, well over the limit of 0.33.
TEST (KeyDetector, PitchThatNeverSettlesIsAnEstimate)
{
    KickShape k;
    k.startHz = 160.0;
    k.endHz = 0.0;      // about 25 semitones a second, all the way down
    k.sweepTau = 0.7;
    k.decayTau = 0.5;
    const auto r = KeyDetector::detect (makeKick (k), k.sampleRate);

    ASSERT_TRUE (r.valid);
    EXPECT_TRUE (r.approx);
    EXPECT_GT (r.settled, 0.33f);
    EXPECT_TRUE (r.label().startsWith ("~"));
    EXPECT_EQ (r.label().substring (1), r.noteName());
}

TEST (KeyDetector, UnusableInputHasNoKey)
{
    KickShape sine;
    const auto tone = makeKick (sine);

    juce::AudioBuffer<float> silent (2, 44100);
    silent.clear();

    juce::AudioBuffer<float> tiny (1, 44100);
    tiny.copyFrom (0, 0, tone, 0, 0, 44100);
    // The tone peaks at 0.8, so this leaves a peak of 0.9e-6, just under the floor of 1e-6.
    tiny.applyGain (0.9e-6f / 0.8f);

    juce::AudioBuffer<float> fiftySamples (1, 50);
    fiftySamples.copyFrom (0, 0, tone, 0, 0, 50);

    // A long swell whose loudest point leaves only about 60 ms, less than one frame, after it.
    const int swell = 39690;
    juce::AudioBuffer<float> latePeak (1, swell + 2646);
    for (int i = 0; i < latePeak.getNumSamples(); ++i)
    {
        const double env = i < swell ? (double) i / swell : std::exp (-(i - swell) / 2205.0);
        latePeak.setSample (0, i, (float) env * tone.getSample (0, i));
    }

    struct Case { const char* name; const juce::AudioBuffer<float>* buffer; double rate; };
    const juce::AudioBuffer<float> noChannels;
    const Case cases[] = {
        { "silent", &silent, 44100.0 },
        { "peak below 1e-6", &tiny, 44100.0 },
        { "4000 Hz", &tone, 4000.0 },
        { "zero rate", &tone, 0.0 },
        { "NaN rate", &tone, std::numeric_limits<double>::quiet_NaN() },
        { "50 samples", &fiftySamples, 44100.0 },
        { "no channels", &noChannels, 44100.0 },
        { "under one frame after the peak", &latePeak, 44100.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = KeyDetector::detect (*c.buffer, c.rate);
        // A refused input gives the default result. Note 0 is also a real note, C-1, so it is
        // valid that tells the two apart.
        EXPECT_FALSE (r.valid);
        EXPECT_EQ (r.hz, 0.0);
        EXPECT_EQ (r.note, 0);
        EXPECT_EQ (r.label(), "--");
        EXPECT_EQ (r.noteName(), "");
    }
}

TEST (KeyDetector, AudioBeforeThePeakIsIgnored)
{
    // A long swell at one pitch, then the loudest point and a short tail at another.
    const double rate = 44100.0;
    const int swell = 44100, tail = (int) (0.3 * rate);
    juce::AudioBuffer<float> b (1, swell + tail);
    double phase = 0.0;

    for (int i = 0; i < swell + tail; ++i)
    {
        const bool inTail = i >= swell;
        // The swell climbs to 0.5 and the tail starts at 1.0, so the loudest sample lies in the
        // tail. E2, 82.4 Hz, then shows that the 55 Hz before it did not count.
        const double env = inTail ? std::exp (-(i - swell) / rate / 0.5) : 0.5 * i / swell;
        b.setSample (0, i, (float) (env * std::sin (phase)));
        phase += twoPi * (inTail ? 82.4 : 55.0) / rate;
    }

    const auto r = KeyDetector::detect (b, rate);
    ASSERT_TRUE (r.valid);
    EXPECT_EQ (r.label(), "E2");
}

TEST (KeyDetector, ChannelsAreAveraged)
{
    KickShape k;
    k.startHz = 110.0;
    k.endHz = 52.0;
    k.decayTau = 0.3;
    const auto kick = makeKick (k);

    // A kick beside a silent channel averages to the kick at half level. Halving is exact in
    // floating point here, so the two results are compared for equality.
    juce::AudioBuffer<float> stereo (2, kick.getNumSamples());
    stereo.copyFrom (0, 0, kick, 0, 0, kick.getNumSamples());
    stereo.clear (1, 0, kick.getNumSamples());

    juce::AudioBuffer<float> halfMono (kick);
    halfMono.applyGain (0.5f);

    const auto s = KeyDetector::detect (stereo, k.sampleRate);
    const auto m = KeyDetector::detect (halfMono, k.sampleRate);
    ASSERT_TRUE (s.valid);
    EXPECT_EQ (s.hz, m.hz);
    EXPECT_EQ (s.note, m.note);
    EXPECT_EQ (s.cents, m.cents);
    EXPECT_EQ (s.glide, m.glide);
    EXPECT_EQ (s.settled, m.settled);

    // A side just loud enough on its own falls below the level floor once averaged with silence.
    stereo.applyGain (0, 0, kick.getNumSamples(), 1.5e-6f / 0.8f);
    // The left side peaks near 1.5e-6, above the floor, but near 0.75e-6 once averaged. The
    // one-channel buffer refers to the stereo buffer's memory and sees just its left side.
    ASSERT_TRUE (KeyDetector::detect (juce::AudioBuffer<float> (stereo.getArrayOfWritePointers(), 1,
                                                                kick.getNumSamples()), k.sampleRate).valid);
    EXPECT_FALSE (KeyDetector::detect (stereo, k.sampleRate).valid);
}

TEST (KeyDetector, MatchesAStraightforwardImplementation)
{
    struct Case { const char* name; KickShape shape; bool twoHits; };
    const auto shape = [] (double rate, double seconds, double from, double to, double decay, float noise,
                           double sweep = 0.03)
    {
        KickShape k;
        k.sampleRate = rate;
        k.seconds = seconds;
        k.startHz = from;
        k.endHz = to;
        k.sweepTau = sweep;
        k.decayTau = decay;
        k.noise = noise;
        k.seed = (int) (from * 7 + to);
        return k;
    };

    const Case cases[] = {
        { "deep sweep 44.1k", shape (44100.0, 1.5, 160.0, 45.0, 0.3, 0.0f), false },
        { "noisy sweep 44.1k", shape (44100.0, 1.5, 140.0, 58.0, 0.25, 0.02f), false },
        { "high kick 48k", shape (48000.0, 1.2, 200.0, 95.0, 0.2, 0.01f), false },
        { "low rumble 48k", shape (48000.0, 1.5, 70.0, 36.0, 0.6, 0.005f), false },
        { "fast decay 44.1k", shape (44100.0, 1.0, 150.0, 60.0, 0.05, 0.001f), false },
        { "short: under six frames", shape (44100.0, 0.12, 80.0, 80.0, 0.3, 0.01f), false },
        { "never settles 44.1k", shape (44100.0, 1.0, 160.0, 0.0, 0.5, 0.01f, 0.7), false },
        { "96k", shape (96000.0, 1.0, 130.0, 49.0, 0.3, 0.01f), false },
        // A silent gap between two hits: frames below the gate in the middle of the range.
        { "two hits 44.1k", shape (44100.0, 0.5, 120.0, 55.0, 0.05, 0.0f), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto buffer = makeKick (c.shape);

        if (c.twoHits)
        {
            const int n = buffer.getNumSamples();
            // Appends a second hit at 0.7 of the level, so the loudest sample stays in the first
            // and the analysis runs through both. By then the 50 ms decay has fallen by e^-10, far
            // below the gate.
            buffer.setSize (1, 2 * n, true, true);
            buffer.copyFrom (0, n, buffer, 0, 0, n);
            buffer.applyGain (n, n, 0.7f);
        }

        const auto expected = reference::detect (buffer, c.shape.sampleRate);
        const auto actual = KeyDetector::detect (buffer, c.shape.sampleRate);

        // Two refusals would agree and prove nothing, so the reference has to find a pitch in each
        // case.
        ASSERT_TRUE (expected.valid);
        ASSERT_EQ (actual.valid, expected.valid);
        EXPECT_EQ (actual.note, expected.note);
        EXPECT_NEAR (actual.hz, expected.hz, expected.hz * 1.0e-9);
        EXPECT_NEAR (actual.cents, expected.cents, 1.0e-4f);
        EXPECT_NEAR (actual.glide, expected.glide, 1.0e-4f);
        EXPECT_NEAR (actual.settled, expected.settled, 1.0e-4f);
        EXPECT_EQ (actual.approx, expected.approx);
    }
}

//==============================================================================
TEST (KeyResultText, NoteNames)
{
    // The octave is note / 12 - 1 in whole numbers: 60 gives 4, 11 gives -1 and 127 gives 9.
    const std::pair<int, const char*> rows[] = {
        { 33, "A1" }, { 36, "C2" }, { 60, "C4" }, { 69, "A4" }, { 61, "C#4" },
        { 0, "C-1" }, { 11, "B-1" }, { 127, "G9" },
    };

    for (const auto& [note, name] : rows)
    {
        KeyResult r;
        r.valid = true;
        r.note = note;
        EXPECT_EQ (r.noteName(), name) << note;
        EXPECT_EQ (r.label(), name) << note;
        r.approx = true;
        EXPECT_EQ (r.label(), juce::String ("~") + name) << note;
    }

    // The note is set but must not show while valid is false.
    KeyResult invalid;
    invalid.note = 33;
    EXPECT_EQ (invalid.noteName(), "");
    EXPECT_EQ (invalid.label(), "--");
}

TEST (KeyResultText, MainWindowTooltip)
{
    const juce::String estimate = ". The pitch is still moving where it was measured, so this is an estimate.";
    // Halves round to the even number: 12.5 becomes 12 and 13.5 becomes 14. Cents that round to 0,
    // as 0.4 and -0.5 do, are left out of the text.
    const std::pair<KeyResult, juce::String> rows[] = {
        { validResult (33, -12.4f, false), "Detected key: A1, 12 cents flat" },
        { validResult (31, 35.2f, false), "Detected key: G1, 35 cents sharp" },
        { validResult (31, 12.5f, false), "Detected key: G1, 12 cents sharp" },
        { validResult (31, 13.5f, false), "Detected key: G1, 14 cents sharp" },
        { validResult (31, -12.5f, false), "Detected key: G1, 12 cents flat" },
        { validResult (60, 0.4f, false), "Detected key: C4" },
        { validResult (60, -0.5f, false), "Detected key: C4" },
        { validResult (33, -12.4f, true), "Detected key: A1, 12 cents flat" + estimate },
        { validResult (33, 0.0f, true), "Detected key: A1" + estimate },
        { KeyResult(), "No clear pitch could be found in this kick" },
    };

    for (const auto& [result, text] : rows)
        EXPECT_EQ (ozm::mainKeyTooltip (result), text);
}

TEST (KeyResultText, BrowserTooltip)
{
    // The browser's text has no cents, so neither 8 nor -20 may show. A null pointer reads like an
    // invalid result.
    const auto steady = validResult (36, 8.0f, false);
    const auto moving = validResult (36, -20.0f, true);
    const KeyResult invalid;

    EXPECT_EQ (ozm::browserKeyTooltip (&steady), "This kick is in C2");
    EXPECT_EQ (ozm::browserKeyTooltip (&moving), "This kick is in C2. The pitch moves, so it is an estimate.");
    EXPECT_EQ (ozm::browserKeyTooltip (&invalid), "No clear pitch could be found in this kick");
    EXPECT_EQ (ozm::browserKeyTooltip (nullptr), "No clear pitch could be found in this kick");
}
