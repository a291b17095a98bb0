// Level-matched playback: every kick plays at the library's reference loudness when it is on,
// exactly as before when it is off.
#include "KickMeasure.h"
#include "TestUtils.h"
#include "engine/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
// Files, playback and measurement share this rate, so no resampling blurs the comparisons.
constexpr double rate = 48000.0;

/** One note from rest, through processBlock in blocks of 256. */
juce::AudioBuffer<float> renderNote (DovAudioProcessor& p, double seconds = 1.0)
{
    p.prepareToPlay (rate, 256);
    const int frames = (int) (seconds * rate);
    juce::AudioBuffer<float> out (2, frames), block (2, 256);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < frames; pos += 256)
    {
        // Cleared for each block so the note is sent once only, at the very start.
        midi.clear();
        if (pos == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
        p.processBlock (block, midi);
        // The last block may be partial: one second is 187.5 blocks, so the 188th adds only its
        // first 128 frames.
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, pos, block, c, 0, std::min (256, frames - pos));
    }
    return out;
}

float fileLoudness (const juce::AudioBuffer<float>& kick)
{
    return (float) kickmeasure::measureLevel (kick, rate).maxMomentaryLufs;
}

// Compares bit for bit, so even a gain of almost exactly one would show. Both buffers need two
// channels, and b must be at least as long as a.
bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < 2; ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}
} // namespace

TEST (LoudnessMatch, KicksNineDecibelsApartPlayAtOneLoudnessAndUntouchedWhenOff)
{
    testutil::TempDir temp;
    auto loud = testutil::makeKick (rate, 0.6, 160.0, 52.0);
    auto quiet = testutil::makeKick (rate, 0.5, 120.0, 45.0);
    // Sets the quiet kick's peak 9 dB below the loud one's. That is a peak difference; the
    // loudness difference also depends on spectrum and length, which is why the check further down
    // asks only for more than 7.
    quiet.applyGain (juce::Decibels::decibelsToGain (-9.0f) * loud.getMagnitude (0, loud.getNumSamples()) / quiet.getMagnitude (0, quiet.getNumSamples()));
    ASSERT_TRUE (testutil::writeWav (temp["loud.wav"], loud, rate, 24));
    ASSERT_TRUE (testutil::writeWav (temp["quiet.wav"], quiet, rate, 24));

    std::map<juce::String, float> heard, asToday;
    for (const auto* name : { "loud.wav", "quiet.wav" })
    {
        // The first processor is never given a loudness figure and serves as the baseline; the
        // second has the figure and is rendered with matching off, then on.
        DovAudioProcessor plain, matched;
        ASSERT_TRUE (plain.loadSample (temp[name]));
        const auto before = renderNote (plain);

        // Off: the figure is known and changes nothing.
        ASSERT_TRUE (matched.loadSample (temp[name]));
        matched.setLoadedKickLoudness (fileLoudness (juce::String (name) == "loud.wav" ? loud : quiet), true);
        EXPECT_TRUE (identical (renderNote (matched), before)) << name;
        EXPECT_EQ (matched.loudnessTrimDb(), 0.0f);

        matched.setMatchLoudness (true);
        heard[name] = fileLoudness (renderNote (matched));
        asToday[name] = fileLoudness (before);
    }

    EXPECT_GT (asToday["loud.wav"] - asToday["quiet.wav"], 7.0f) << "the two kicks really differ";
    // Two checks are needed: this one shows the kicks agree with each other, the next that they
    // agree at the reference and not at some other level.
    EXPECT_NEAR (heard["loud.wav"], heard["quiet.wav"], 0.5f);
    EXPECT_NEAR (heard["loud.wav"], DovAudioProcessor::referenceLoudnessLufs, 1.0f);
}

TEST (LoudnessMatch, AFigureArrivingWhileTheKickSoundsEasesInWithoutAStep)
{
    DovAudioProcessor p;
    testutil::TempDir temp;
    // A steady tone makes any step in gain visible as a step in level.
    juce::AudioBuffer<float> tone (1, (int) rate);
    for (int i = 0; i < tone.getNumSamples(); ++i)
        tone.setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 50.0 * i / rate));
    ASSERT_TRUE (testutil::writeWav (temp["tone.wav"], tone, rate, 24));
    ASSERT_TRUE (p.loadSample (temp["tone.wav"]));
    p.setMatchLoudness (true);
    EXPECT_EQ (p.loudnessTrimDb(), 0.0f) << "unknown: untrimmed";

    p.prepareToPlay (rate, 256);
    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
    p.processBlock (block, midi);
    midi.clear();
    for (int i = 0; i < 20; ++i)
        p.processBlock (block, midi);

    p.setLoadedKickLoudness (-1.0f, false); // 12 dB down
    EXPECT_FLOAT_EQ (p.loudnessTrimDb(), -12.0f);

    // Gain per sample follows the waveform's own slope: compare with the untrimmed tone.
    float worstJump = 0.0f, last = block.getSample (0, 255);
    for (int b = 0; b < 40; ++b)
    {
        p.processBlock (block, midi);
        for (int i = 0; i < 256; ++i)
        {
            worstJump = std::max (worstJump, std::abs (block.getSample (0, i) - last));
            last = block.getSample (0, i);
        }
    }
    // The steepest change between neighbouring samples of the untrimmed tone, 0.5 * 2 * pi * 50 /
    // 48000, is about 0.0033. The limit is twice that, while a sudden 12 dB cut at a crest would
    // jump by about 0.37.
    const float toneSlope = 0.5f * (float) (2.0 * juce::MathConstants<double>::pi * 50.0 / rate);
    EXPECT_LT (worstJump, 2.0f * toneSlope);
    // The tone should have settled at about 0.126. This last block starts 15360 samples in,
    // exactly 16 periods of 960, and its 256 samples reach just past the quarter period, so it
    // contains a crest. Other block counts could miss the crest and read low.
    EXPECT_NEAR (block.getMagnitude (0, 0, 256), 0.5f * juce::Decibels::decibelsToGain (-12.0f), 0.02f);
}

TEST (LoudnessMatch, BelongsToTheProjectAndComesBackWithoutMeasuring)
{
    testutil::TempDir temp;
    ASSERT_TRUE (testutil::writeWav (temp["k.wav"], testutil::makeKick (rate, 0.4), rate, 24));

    DovAudioProcessor p;
    ASSERT_TRUE (p.loadSample (temp["k.wav"]));
    juce::MemoryBlock today, afterToggling, matched;
    // Taken before any figure or matching is set, this is the state that must come back byte for
    // byte once matching is off.
    p.getStateInformation (today);
    p.setLoadedKickLoudness (-7.5f, true);
    p.setMatchLoudness (true);
    p.getStateInformation (matched);
    p.setMatchLoudness (false);
    p.getStateInformation (afterToggling);
    EXPECT_EQ (afterToggling, today) << "off writes nothing";

    const auto xml = juce::AudioProcessor::getXmlFromBinary (matched.getData(), (int) matched.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("matchLoudness"), "1");

    DovAudioProcessor reopened;
    reopened.setStateInformation (matched.getData(), (int) matched.getSize());
    EXPECT_TRUE (reopened.isMatchingLoudness());
    // The trim is the reference minus the kick's figure, so a figure of -7.5 adds 7.5. No figure
    // was given to this processor directly, so it must have come from the saved state.
    EXPECT_FLOAT_EQ (reopened.loudnessTrimDb(), DovAudioProcessor::referenceLoudnessLufs + 7.5f);

    // Saved again unchanged, and a project without it turns matching off.
    juce::MemoryBlock again;
    reopened.getStateInformation (again);
    EXPECT_EQ (again, matched);
    // Restored over a processor that is matching, so a missing setting has to switch it off and
    // not merely leave it as it was.
    reopened.setStateInformation (today.getData(), (int) today.getSize());
    EXPECT_FALSE (reopened.isMatchingLoudness());
}
