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
    double sagSemitones = 0.0; // how far the body's pitch sinks after the sweep, as a struck skin's does
    double sagTau = 0.2;       // seconds
};

juce::AudioBuffer<float> makeKick (const KickShape& k)
{
    const int n = (int) std::lround (k.seconds * k.sampleRate);
    juce::AudioBuffer<float> b (1, n);
    juce::Random random (k.seed);
    double phase = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double t = i / k.sampleRate;
        const double sag = std::exp2 (-k.sagSemitones * (1.0 - std::exp (-t / k.sagTau)) / 12.0);
        const double hz = (k.endHz + (k.startHz - k.endHz) * std::exp (-t / k.sweepTau)) * sag;
        const double env = k.decayTau > 0.0 ? std::exp (-t / k.decayTau) : 1.0;
        const float noise = k.noise * (2.0f * random.nextFloat() - 1.0f);
        b.setSample (0, i, k.level * (float) (env * std::sin (phase)) + noise);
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

} // namespace

//==============================================================================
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
        k.startHz = k.endHz = row.hz;
        const auto r = KeyDetector::detect (makeKick (k), row.rate);

        ASSERT_TRUE (r.valid);
        EXPECT_NEAR (r.hz, row.hz, row.hz * 0.002);
        EXPECT_EQ (r.note, row.note);
        EXPECT_NEAR (r.cents, 0.0f, 3.0f);
        EXPECT_EQ (r.label(), row.label);
        EXPECT_FALSE (r.approx);
        EXPECT_LT (r.glide, 0.3f);      // the glide's track is coarse: a few periods a frame
        EXPECT_LT (r.settled, 0.05f);
    }
}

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
    EXPECT_LT (r.settled, 0.1f);
    EXPECT_FALSE (r.approx);
}

/** The same kick played faster or slower on tape by some semitones: pitch and time scaled together. */
KickShape onTape (KickShape k, int semitones)
{
    const double r = std::pow (2.0, semitones / 12.0);
    k.startHz *= r;
    k.endHz *= r;
    k.sweepTau /= r;
    k.decayTau /= r;
    k.seconds /= r;
    return k;
}

double centsBetween (double hz, double reference) { return 1200.0 * std::log2 (hz / reference); }

TEST (KeyDetector, KeyMovesWithTheKickOnTape)
{
    // Recorded-style kicks: a long glide still under way well into the body, a noisy attack,
    // and one short, fast-dying kick whose whole life is its glide.
    struct Case { const char* name; KickShape shape; bool settles; };
    const auto shape = [] (double from, double to, double sweep, double decay, double seconds, float noise)
    {
        KickShape k;
        k.startHz = from;
        k.endHz = to;
        k.sweepTau = sweep;
        k.decayTau = decay;
        k.seconds = seconds;
        k.noise = noise;
        return k;
    };
    const Case cases[] = {
        { "slow glide into a long body", shape (180.0, 47.0, 0.09, 0.35, 1.5, 0.01f), true },
        { "deep glide, short body", shape (140.0, 55.0, 0.02, 0.15, 0.8, 0.02f), true },
        { "glide is all there is", shape (160.0, 40.0, 0.25, 0.08, 0.5, 0.005f), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto original = KeyDetector::detect (makeKick (c.shape), c.shape.sampleRate);
        ASSERT_TRUE (original.valid);
        EXPECT_EQ (original.approx, ! c.settles);

        for (int semitones : { -3, -1, 1, 3 })
        {
            SCOPED_TRACE (semitones);
            const auto shifted = KeyDetector::detect (makeKick (onTape (c.shape, semitones)), c.shape.sampleRate);
            ASSERT_TRUE (shifted.valid);
            EXPECT_NEAR (centsBetween (shifted.hz, original.hz), 100.0 * semitones, 15.0);
            EXPECT_EQ (shifted.approx, original.approx);
        }
    }
}

TEST (KeyDetector, SilenceAfterTheKickChangesNothing)
{
    // A file trimmed tight, and the same kick followed by silence as a player renders it.
    KickShape k;
    k.startHz = 140.0;
    k.endHz = 50.0;
    k.sweepTau = 0.03;
    k.decayTau = 0.06;
    k.sagSemitones = 1.0;
    k.seconds = 0.35;
    const auto tight = makeKick (k);
    juce::AudioBuffer<float> padded (1, tight.getNumSamples() + 44100);
    padded.clear();
    padded.copyFrom (0, 0, tight, 0, 0, tight.getNumSamples());

    const auto a = KeyDetector::detect (tight, k.sampleRate), b = KeyDetector::detect (padded, k.sampleRate);
    ASSERT_TRUE (a.valid && b.valid);
    EXPECT_NEAR (centsBetween (b.hz, a.hz), 0.0, 1.0);
    EXPECT_EQ (a.approx, b.approx);
}

TEST (KeyDetector, StrongSecondPartialDoesNotTakeTheKey)
{
    // A driven body: the second partial holds four times the fundamental's power.
    const double rate = 44100.0, hz = 49.0;
    juce::AudioBuffer<float> b (1, (int) rate);

    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const double t = i / rate, env = std::exp (-t / 0.3);
        b.setSample (0, i, (float) (env * (0.3 * std::sin (twoPi * hz * t) + 0.6 * std::sin (twoPi * 2.0 * hz * t + 0.4))));
    }

    const auto r = KeyDetector::detect (b, rate);
    ASSERT_TRUE (r.valid);
    EXPECT_NEAR (centsBetween (r.hz, hz), 0.0, 5.0);
    EXPECT_EQ (r.label(), "G1");
    EXPECT_FALSE (r.approx);
}

TEST (KeyDetector, PartialNearlyAnOctaveBelowIsAModeOfItsOwn)
{
    // 1.5 % off where the strongest's fundamental would sit: a mode of the drum, which moves
    // with the drum's tension, not the fundamental of a harmonic series.
    const double rate = 44100.0, hz = 98.0, low = hz / 2.03;
    juce::AudioBuffer<float> b (1, (int) rate);

    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const double t = i / rate, env = std::exp (-t / 0.3);
        b.setSample (0, i, (float) (env * (0.6 * std::sin (twoPi * hz * t) + 0.3 * std::sin (twoPi * low * t + 0.4))));
    }

    const auto r = KeyDetector::detect (b, rate);
    ASSERT_TRUE (r.valid);
    EXPECT_NEAR (centsBetween (r.hz, hz), 0.0, 5.0);
}

TEST (KeyDetector, BodyThatSinksIsAnEstimateOnlyWhenItLeavesTheNote)
{
    // A glide down into a body whose pitch goes on sinking as it dies away. By a fraction of a
    // semitone the note stays the same; nor when the sinking comes once most of the kick's
    // energy has gone, in a tail the ear hardly weighs; by a few semitones while the body is
    // loud, no one note holds.
    struct Case { const char* name; double sag, sagTau, decayTau; bool approx; };
    const Case cases[] = {
        { "still body", 0.0, 0.25, 0.3, false },
        { "sinks a little", 0.4, 0.25, 0.3, false },
        { "sinks most of a semitone", 0.7, 0.25, 0.3, false },
        { "short body, its quiet tail sinks", 3.0, 0.2, 0.05, false },
        { "sinks half an octave while loud", 6.0, 0.25, 0.3, true },
        { "sinks an octave while loud", 12.0, 0.25, 0.3, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KickShape k;
        k.startHz = 150.0;
        k.endHz = 52.0;
        k.sweepTau = 0.02;
        k.decayTau = c.decayTau;
        k.sagSemitones = c.sag;
        k.sagTau = c.sagTau;
        const auto r = KeyDetector::detect (makeKick (k), k.sampleRate);

        ASSERT_TRUE (r.valid);
        EXPECT_EQ (r.approx, c.approx) << "steady " << r.steady;
        EXPECT_EQ (r.approx, ! (r.steady >= 0.5f));
    }
}

TEST (KeyDetector, BeatingNoteIsAllInItsNote)
{
    // Two modes of the skin a few hertz apart beat: where they cancel, the reading swings
    // far for a moment. That is not the note moving, so its energy stays with the note.
    const double rate = 44100.0;
    juce::AudioBuffer<float> b (1, (int) rate);

    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const double t = i / rate, env = 0.5 * std::exp (-t / 0.25);
        b.setSample (0, i, (float) (env * (std::sin (twoPi * 72.0 * t) + 0.95 * std::sin (twoPi * 67.0 * t))));
    }

    const auto r = KeyDetector::detect (b, rate);
    ASSERT_TRUE (r.valid);
    EXPECT_EQ (r.noteName(), "D2");
    EXPECT_FALSE (r.approx);
    EXPECT_GT (r.steady, 0.95f);
}

TEST (KeyDetector, KickTooShortToFollowIsJudgedOnItsPitchTrack)
{
    // Under a tenth of a second, a few of its own periods: still, or sliding most of a fourth.
    struct Case { const char* name; double startHz, endHz; bool approx; };
    const Case cases[] = {
        { "holds its note", 70.0, 70.0, false },
        { "slides all its life", 84.0, 56.0, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KickShape k;
        k.seconds = 0.095;
        k.startHz = c.startHz;
        k.endHz = c.endHz;
        k.sweepTau = 0.06;
        k.decayTau = 0.06;
        const auto r = KeyDetector::detect (makeKick (k), k.sampleRate);

        ASSERT_TRUE (r.valid);
        EXPECT_EQ (r.approx, c.approx) << "steady " << r.steady;
    }
}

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
    EXPECT_LT (r.steady, 0.5f);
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
