// The analysis of one kick: the key as the key cache measures it, loudness against libebur128
// on the same file, duplicates among disguised copies, similarity, and refused files.

#include "TestUtils.h"
#include "keys/KeyDetector.h"
#include "library/AudioFileOpener.h"
#include "analysis/Copies.h"
#include "analysis/KickAnalysis.h"

#include <ebur128.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <set>

namespace an = ozm::analysis;

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

/** A drum to hit: a body whose pitch falls onto `hz`, a beater click and a noise click. */
struct Drum
{
    double hz = 50.0;
    // Scales only the start of the fall, so the body still settles on hz: with the defaults it
    // starts at 50 * 4 = 200 Hz and is near 105 Hz after one sweepMs of 12 ms.
    double sweep = 4.0;       // start pitch as a multiple of hz
    // Time constants in milliseconds: after one of them the excess pitch or the envelope is down
    // to about 37 %, not finished.
    double sweepMs = 12.0;
    double decayMs = 300.0;
    double click = 0.4;
    // Goes into tanh, so it sets how flat the crests are, not how loud the body is. It has to be
    // above zero, as hit() divides by its tanh.
    double drive = 1.5;
    // Seeds the click's noise. Two hits of one drum therefore share the same noise, and differ
    // only by what strength changes.
    int seed = 1;
};

/** One hit at 44.1 kHz. A softer hit sweeps less, clicks less and is driven less: another
    waveform, not just a quieter one. */
juce::AudioBuffer<float> hit (const Drum& d, double strength = 1.0, double seconds = 0.7)
{
    const double rate = 44100.0;
    const int n = (int) std::lround (seconds * rate);
    juce::AudioBuffer<float> b (1, n);
    juce::Random random (d.seed);
    double phase = 0.0, noiseState = 0.0;
    // Only the part above 1 is scaled, so a weak hit still ends on the same note. At strength 0.7
    // the default sweep is 1 + 3 * 0.7 = 3.1, a start at 155 Hz instead of 200.
    const double sweep = 1.0 + (d.sweep - 1.0) * strength;
    const double drive = d.drive * strength;

    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        const double hz = d.hz * (1.0 + (sweep - 1.0) * std::exp (-t * 1000.0 / d.sweepMs));
        // The phase is summed step by step because the pitch changes at each sample; sin (twoPi *
        // hz * t) with a moving hz would give a different pitch from the one asked for.
        phase += twoPi * hz / rate;
        // The 0.5 ms ramp, about 22 samples, starts the hit from zero, so the body adds no step of
        // its own to the click.
        const double env = std::min (1.0, t / 0.0005) * std::exp (-t * 1000.0 / d.decayMs);
        // Dividing by tanh (drive) brings the crest back to 1 whatever the drive, which leaves the
        // level to strength alone.
        const double body = std::tanh (drive * std::sin (phase)) / std::tanh (drive);
        // A one-pole low-pass that moves halfway to each new random value, which takes the top off
        // the white noise.
        noiseState += 0.5 * ((2.0 * random.nextDouble() - 1.0) - noiseState);
        // With the strength applied to the whole sample on the next line, the click goes with the
        // cube of strength: at 0.7 the body is at 70 % and the click at about 34 %. That changes
        // the balance of the attack, not only its level.
        const double click = d.click * strength * strength * noiseState * std::exp (-t / 0.003);
        b.setSample (0, i, (float) (0.5 * strength * (env * body + click)));
    }

    return b;
}

/** The same audio played at another speed (a transposition) or rate, by windowed-sinc interpolation. */
juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& in, double ratio)
{
    // A ratio above 1 reads the input faster, giving fewer samples and a higher pitch. The output
    // stops 8 samples short so that the interpolator does not read past the end of the input. For
    // 30870 samples at 44100 / 48000 that leaves about 33590.
    const int n = (int) std::floor (in.getNumSamples() / ratio) - 8;
    juce::AudioBuffer<float> out (in.getNumChannels(), n);

    for (int ch = 0; ch < in.getNumChannels(); ++ch)
    {
        // The interpolator keeps a history of past input between calls, so each channel gets a new
        // one; sharing it would let the end of one side ring into the start of the next.
        juce::WindowedSincInterpolator interpolator;
        interpolator.process (ratio, in.getReadPointer (ch), out.getWritePointer (ch), n);
    }

    return out;
}

juce::AudioBuffer<float> withSilence (const juce::AudioBuffer<float>& in, double rate, double before, double after)
{
    const int lead = (int) (before * rate), tail = (int) (after * rate);
    juce::AudioBuffer<float> out (in.getNumChannels(), lead + in.getNumSamples() + tail);
    // A new AudioBuffer holds undefined samples, and the copy below fills only the middle, so the
    // lead and the tail depend on this clear.
    out.clear();

    for (int ch = 0; ch < in.getNumChannels(); ++ch)
        out.copyFrom (ch, lead, in, ch, 0, in.getNumSamples());

    return out;
}

// Reads channel 0 only, so it expects mono input; both sides come out bit for bit the same.
juce::AudioBuffer<float> twoSides (const juce::AudioBuffer<float>& mono)
{
    juce::AudioBuffer<float> out (2, mono.getNumSamples());
    out.copyFrom (0, 0, mono, 0, 0, mono.getNumSamples());
    out.copyFrom (1, 0, mono, 0, 0, mono.getNumSamples());
    return out;
}

enum class Format { wav, aiff, flac, ogg };

// Returns false when the stream or the writer can't be made, or when writing fails, so callers
// assert on it. The writer is destroyed on return, which finishes the file, so it can be read back
// as soon as this returns.
bool write (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, Format format, int bits = 24)
{
    std::unique_ptr<juce::AudioFormat> f;
    int quality = 0;

    switch (format)
    {
        case Format::wav: f = std::make_unique<juce::WavAudioFormat>(); break;
        case Format::aiff: f = std::make_unique<juce::AiffAudioFormat>(); break;
        case Format::flac: f = std::make_unique<juce::FlacAudioFormat>(); break;
        // Ogg ignores the caller's bit depth: the argument is overwritten here, as the quality
        // index is what sets the size of a lossy file.
        case Format::ogg: f = std::make_unique<juce::OggVorbisAudioFormat>(); quality = 4; bits = 16; break; // 128 kbps
    }

    // JUCE opens an existing file for writing at its end, so a leftover file would be appended to
    // instead of replaced.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream());
    if (out == nullptr)
        return false;

    // The writer takes over the stream only if it is created. Until then `out` stays the owner, so
    // a refused rate or bit depth still closes the stream.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        f->createWriterFor (out.get(), rate, (unsigned int) audio.getNumChannels(), bits, {}, quality));
    if (writer == nullptr)
        return false;
    // From here the writer deletes the stream. Releasing before the null check would leak it on
    // failure, and not releasing at all would delete it twice.
    out.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

const char* extension (Format f)
{
    switch (f)
    {
        case Format::wav: return ".wav";
        case Format::aiff: return ".aiff";
        case Format::flac: return ".flac";
        case Format::ogg: return ".ogg";
    }
    // Each format returns above; this covers a value outside the enum and gives the function a
    // return on every path.
    return ".wav";
}

/** The key exactly as the key cache has always measured it: the header's first 1.5 s. */
ozm::KeyResult keyAsTheKeyCacheMeasuresIt (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto opened = ozm::openAudioFile (formats, file);
    if (opened.reader == nullptr || opened.reader->numChannels == 0)
        return {};

    // Frames, not seconds: at 44.1 kHz the limit is 66150, at 48 kHz 72000. A shorter file is read
    // whole, so no padding reaches the detector.
    const auto n = std::min (opened.reader->lengthInSamples, (juce::int64) (opened.sampleRate * 1.5));
    juce::AudioBuffer<float> buffer (opened.channels, (int) n);
    // A failed read gives a default KeyResult, which is not valid, instead of a key taken from a
    // partly filled buffer.
    if (! opened.reader->read (&buffer, 0, (int) n, 0, true, true))
        return {};
    return ozm::KeyDetector::detect (buffer, opened.sampleRate);
}

void expectSameKey (const ozm::KeyResult& actual, const ozm::KeyResult& expected)
{
    // Exact comparison throughout, floating-point fields included. Both keys should come from the
    // same detector on the same samples, so a difference in the last digit already means another
    // window or another decoding.
    EXPECT_EQ (actual.valid, expected.valid);
    EXPECT_EQ (actual.note, expected.note);
    EXPECT_EQ (actual.hz, expected.hz);
    EXPECT_EQ (actual.cents, expected.cents);
    EXPECT_EQ (actual.glide, expected.glide);
    EXPECT_EQ (actual.settled, expected.settled);
    EXPECT_EQ (actual.approx, expected.approx);
}

#ifdef DOV_FACTORY_KICKS_DIR
juce::Array<juce::File> installedKicks()
{
    auto files = juce::File (juce::String::fromUTF8 (DOV_FACTORY_KICKS_DIR)).findChildFiles (juce::File::findFiles, false, "*.wav");
    // The order in which a folder is listed depends on the file system. Sorting makes the report,
    // and the choice of every second kick in the similarity test, the same on each run.
    files.sort();
    return files;
}
#endif

/** Indices of the k prints nearest to `probe`, nearest first. */
std::vector<int> nearest (const an::SoundPrint& probe, const std::vector<an::SoundPrint>& prints, int k, int skip = -1)
{
    std::vector<int> order;
    // `skip` leaves out the probe itself when it is one of the prints: at distance zero it would
    // take the first place. The default of -1 matches no index.
    for (int i = 0; i < (int) prints.size(); ++i)
        if (i != skip)
            order.push_back (i);

    // The distance is computed anew in each comparison, which is fine for the few dozen prints
    // here. The distances have to be real numbers, as a NaN would break the ordering std::sort
    // relies on.
    std::sort (order.begin(), order.end(), [&] (int a, int b)
               { return an::soundDistance (probe, prints[(size_t) a]) < an::soundDistance (probe, prints[(size_t) b]); });
    // With fewer than k candidates the result is simply shorter, so callers can't count on k
    // entries.
    order.resize ((size_t) std::min (k, (int) order.size()));
    return order;
}
} // namespace

//==============================================================================
TEST (KickAnalysisKey, IsTheKeyCachesResultForEveryFile)
{
    testutil::TempDir temp;
    juce::Array<juce::File> files;

   #ifdef DOV_FACTORY_KICKS_DIR
    files.addArray (installedKicks());
   #endif

    // Generated ones in every format, and longer than the 1.5 s the key looks at.
    const Drum drum;
    // Two seconds are 88200 frames, beyond the 1.5 s limit. Row e.wav writes these same samples
    // with a 48 kHz header, so it lasts 1.8375 s and sounds higher, but is still long enough to be
    // cut.
    const auto kick = hit (drum, 1.0, 2.0);
    const struct { const char* name; Format format; int bits; bool stereo; double rate; } rows[] = {
        { "a.wav", Format::wav, 16, false, 44100.0 },
        { "b.aiff", Format::aiff, 24, true, 44100.0 },
        { "c.flac", Format::flac, 24, false, 44100.0 },
        { "d.ogg", Format::ogg, 16, true, 44100.0 },
        { "e.wav", Format::wav, 32, true, 48000.0 },
    };

    for (const auto& r : rows)
    {
        const auto f = temp[r.name];
        ASSERT_TRUE (write (f, r.stereo ? twoSides (kick) : kick, r.rate, r.format, r.bits));
        files.add (f);
    }

    // The five generated files can't reach this on their own, so the test also demands that the
    // installed kicks were found, rather than passing quietly on a missing or empty folder.
    ASSERT_GT (files.size(), 60);

    for (const auto& f : files)
    {
        SCOPED_TRACE (f.getFileName());
        const auto a = an::analyseFile (f);
        ASSERT_TRUE (a.readable);
        expectSameKey (a.key, keyAsTheKeyCacheMeasuresIt (f));
    }
}

//==============================================================================
TEST (KickAnalysisLevel, LoudnessAndTruePeakAreLibebur128sOnTheSameFile)
{
    testutil::TempDir temp;
    const Drum drum;
    const auto kick = hit (drum);

    // The gain and the rate are applied without resampling: the 48 kHz row is the same samples
    // played faster, about 0.64 s instead of 0.7. That is enough here, since both measurements
    // read the same file.
    struct Row { const char* name; bool stereo; double rate; float gain; };
    const Row rows[] = {
        { "mono.wav", false, 44100.0, 1.0f },   // dual mono: counted on both sides
        { "stereo.wav", true, 44100.0, 1.0f },
        { "quiet48k.wav", false, 48000.0, 0.1f },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        auto audio = r.stereo ? twoSides (kick) : kick;
        audio.applyGain (r.gain);
        // With the right side 6 dB down, a measurement that read one side and counted it twice
        // would no longer agree with the reference.
        if (r.stereo)
            audio.applyGain (1, 0, audio.getNumSamples(), 0.5f); // two different sides
        const auto f = temp[r.name];
        ASSERT_TRUE (write (f, audio, r.rate, Format::wav, 24));

        // libebur128 directly on the decoded file: the momentary loudness every 5 ms, its maximum.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        // The reference reads the written file back instead of using `audio`, so that the 24-bit
        // rounding is the same on both sides of the comparison.
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (f));
        ASSERT_NE (reader, nullptr);
        const int n = (int) reader->lengthInSamples, channels = (int) reader->numChannels;
        juce::AudioBuffer<float> decoded (channels, n);
        reader->read (&decoded, 0, n, 0, true, true);

        // The true-peak mode has to be asked for here, or ebur128_true_peak has nothing to report
        // later. No ASSERT stands between this call and ebur128_destroy, because it would return
        // from the test and leak the state.
        auto* st = ebur128_init ((unsigned) channels, (unsigned long) r.rate, EBUR128_MODE_M | EBUR128_MODE_TRUE_PEAK);
        // A single channel counted as dual mono has twice the power, 3 dB more than plain mono.
        // Without this the mono rows would differ from analyseFile by that much.
        if (channels == 1)
            ebur128_set_channel (st, 0, EBUR128_DUAL_MONO);
        // Silence is reported as minus infinity, so the maximum starts from a finite floor far
        // below any kick.
        double maxMomentary = -200.0, truePeak = 0.0;
        // Rounded down to whole frames: 220 at 44.1 kHz, 240 at 48 kHz. The momentary window
        // itself is 400 ms long, so this is only how often it is read.
        const int hop = (int) (r.rate / 200.0);

        for (int start = 0; start < n; start += hop)
        {
            const int count = std::min (hop, n - start);
            std::vector<float> frames;
            // libebur128 takes interleaved frames while JUCE keeps one array per channel, hence
            // the channel loop inside the frame loop.
            for (int i = 0; i < count; ++i)
                for (int ch = 0; ch < channels; ++ch)
                    frames.push_back (decoded.getSample (ch, start + i));
            ebur128_add_frames_float (st, frames.data(), (size_t) count);
            double m = 0.0;
            if (ebur128_loudness_momentary (st, &m) == EBUR128_SUCCESS)
                maxMomentary = std::max (maxMomentary, m);
        }

        // The peak is kept per channel over all frames added, so it is read once at the end, and
        // the loudest side counts.
        for (int ch = 0; ch < channels; ++ch)
        {
            double p = 0.0;
            ebur128_true_peak (st, (unsigned) ch, &p);
            truePeak = std::max (truePeak, p);
        }
        ebur128_destroy (&st);

        const auto a = an::analyseFile (f);
        ASSERT_TRUE (a.readable);
        EXPECT_NEAR (a.loudnessLufs, maxMomentary, 0.05);
        // libebur128 gives the true peak as a linear amplitude, so it is turned into decibels
        // here: 0.5 would be about -6.02.
        EXPECT_NEAR (a.truePeakDbtp, 20.0 * std::log10 (truePeak), 0.05);
        EXPECT_EQ (a.channels, channels);
        EXPECT_EQ (a.sampleRate, r.rate);
    }

    // Dual mono: the same kick in both sides of a stereo file is exactly as loud as mono.
    const auto mono = an::analyseAudio (kick, 44100.0);
    const auto both = an::analyseAudio (twoSides (kick), 44100.0);
    EXPECT_NEAR (mono.loudnessLufs, both.loudnessLufs, 0.01);
}

TEST (KickAnalysisLevel, LengthEndsWhereTheKickStaysSixtyDecibelsDown)
{
    // A tone that falls 6 dB every 10 ms: 60 dB down after 100 ms, then a long silence.
    const double rate = 48000.0;
    juce::AudioBuffer<float> b (1, (int) rate);
    b.clear();
    for (int i = 0; i < (int) (0.2 * rate); ++i)
        b.setSample (0, i, (float) (std::pow (10.0, -0.3 * i / (0.01 * rate)) * std::cos (twoPi * 50.0 * i / rate)));

    const auto a = an::analyseAudio (b, rate);
    EXPECT_NEAR (a.lengthSeconds, 0.1, 0.002);

    b.clear();
    // With no peak to measure down from, the length is exactly zero, not the length of the buffer.
    EXPECT_EQ (an::analyseAudio (b, rate).lengthSeconds, 0.0f);
}

//==============================================================================
namespace
{
/** A small library: a few different drums, disguised copies of each, and kicks that must
    not count as copies of them. */
struct Corpus
{
    struct Entry
    {
        juce::String name;
        int original = -1;   // the drum it is a copy of, or -1 when it is a kick of its own
        an::KickAnalysis analysis;
    };

    std::vector<Entry> entries;
};

// The rows follow the order of Drum's fields, so reordering those would change these drums without
// an error. Each has its own seed, so even the clicks have no noise in common.
std::vector<Drum> corpusDrums()
{
    std::vector<Drum> drums;
    const Drum shapes[] = {
        { 48.0, 4.0, 12.0, 350.0, 0.3, 1.2, 1 },
        { 55.0, 5.0, 8.0, 180.0, 0.6, 2.5, 2 },
        { 62.0, 3.0, 15.0, 500.0, 0.15, 0.8, 3 },
        { 44.0, 6.0, 10.0, 250.0, 0.8, 4.0, 4 },
    };
    for (const auto& d : shapes)
        drums.push_back (d);
    return drums;
}
} // namespace

TEST (KickAnalysisDuplicates, DisguisedCopiesAreOneRecordingAndOtherHitsAreNot)
{
    testutil::TempDir temp;
    const auto drums = corpusDrums();
    // These three lists and `prints` below run in step: index i means the same file in all of
    // them. Each drum adds 17 entries, its 11 disguises first and then 6 other kicks, and the
    // check at the end counts on that layout.
    std::vector<juce::File> files;
    std::vector<int> original;     // which drum's recording, or -1
    std::vector<juce::String> what;

    struct Disguise { const char* name; float gain; double rate; Format format; int bits; double lead, tail; bool stereo; };
    // The undisguised original has to stay the first row, since the other files of a drum are
    // compared with the first file of its block.
    const Disguise disguises[] = {
        { "original", 1.0f, 44100.0, Format::wav, 24, 0.0, 0.0, false },
        { "quieter by 12 dB", 0.25f, 44100.0, Format::wav, 24, 0.0, 0.0, false },
        { "louder by 5 dB", 1.78f, 44100.0, Format::wav, 24, 0.0, 0.0, false },
        { "resampled to 48 kHz", 1.0f, 48000.0, Format::wav, 24, 0.0, 0.0, false },
        { "16 bit", 1.0f, 44100.0, Format::wav, 16, 0.0, 0.0, false },
        { "AIFF", 1.0f, 44100.0, Format::aiff, 24, 0.0, 0.0, false },
        { "FLAC", 1.0f, 44100.0, Format::flac, 16, 0.0, 0.0, false },
        { "Ogg Vorbis", 1.0f, 44100.0, Format::ogg, 16, 0.0, 0.0, false },
        { "silence around it", 1.0f, 44100.0, Format::wav, 24, 0.137, 0.4, false },
        { "stereo of one side twice", 1.0f, 44100.0, Format::wav, 24, 0.0, 0.0, true },
        { "all at once", 0.5f, 48000.0, Format::ogg, 16, 0.05, 0.2, true },
    };

    for (size_t d = 0; d < drums.size(); ++d)
    {
        const auto kick = hit (drums[d]);

        for (size_t k = 0; k < std::size (disguises); ++k)
        {
            const auto& g = disguises[k];
            // Reading at 44100 / 48000 = 0.91875 makes more samples, which at the new rate last as
            // long and sound as high as before. The pitch stays, unlike in the transposed kicks
            // below.
            auto audio = g.rate != 44100.0 ? resample (kick, 44100.0 / g.rate) : kick;
            audio.applyGain (g.gain);
            // Comes after the resampling because the silence is counted at the file's own rate.
            audio = withSilence (audio, g.rate, g.lead, g.tail);
            if (g.stereo)
                audio = twoSides (audio);
            const auto f = temp["kick" + juce::String ((int) d) + "-" + juce::String ((int) k) + extension (g.format)];
            ASSERT_TRUE (write (f, audio, g.rate, g.format, g.bits));
            files.push_back (f);
            original.push_back ((int) d);
            what.push_back (juce::String ((int) d) + ": " + g.name);
        }

        // Not copies: another hit of the same drum, the kick transposed, and shaped otherwise.
        auto shorter = drums[d];
        shorter.decayMs *= 0.75;
        auto eq = kick;
        {
            juce::IIRFilter bell;
            // The last argument is a linear gain: 1.6 is about 4.1 dB.
            bell.setCoefficients (juce::IIRCoefficients::makePeakFilter (44100.0, 120.0, 1.0, 1.6f));
            bell.processSamples (eq.getWritePointer (0), eq.getNumSamples());
        }

        // None of these may be in any group, so they must match neither the original nor one
        // another. The two hits use the drum's own seed, so they differ from it by their shape and
        // not by chance noise.
        const std::pair<const char*, juce::AudioBuffer<float>> others[] = {
            { "a softer hit", hit (drums[d], 0.7) },
            { "a harder hit", hit (drums[d], 1.25) },
            { "up 2 semitones", resample (kick, std::pow (2.0, 2.0 / 12.0)) },
            { "down 1 semitone", resample (kick, std::pow (2.0, -1.0 / 12.0)) },
            { "a shorter decay", hit (shorter) },
            { "a 4 dB bell at 120 Hz", eq },
        };

        for (size_t k = 0; k < std::size (others); ++k)
        {
            const auto f = temp["other" + juce::String ((int) d) + "-" + juce::String ((int) k) + ".wav"];
            ASSERT_TRUE (write (f, others[k].second, 44100.0, Format::wav, 24));
            files.push_back (f);
            original.push_back (-1);
            what.push_back (juce::String ((int) d) + ": " + others[k].first);
        }
    }

    std::vector<an::ContentPrint> prints;
    for (const auto& f : files)
    {
        const auto a = an::analyseFile (f);
        ASSERT_TRUE (a.readable) << f.getFileName();
        prints.push_back (a.contentPrint);
    }

    // Every disguise of a drum with its original, and nothing else in that group.
    const auto groups = an::copyGroups (prints);
    // Turns the groups around, from group to members into member to group. A print that no group
    // holds has no entry, which is what `grouped` tests.
    std::map<int, int> groupOf;
    for (int g = 0; g < (int) groups.size(); ++g)
        for (auto i : groups[(size_t) g])
            groupOf[i] = g;

    for (size_t i = 0; i < files.size(); ++i)
    {
        SCOPED_TRACE (what[i]);
        const bool grouped = groupOf.count ((int) i) > 0;
        // Integer division finds the start of the block: for i = 40, 40 / 17 = 2, and 2 * 17 = 34
        // is that drum's original. The 6 is the number of rows in `others`, which is out of scope
        // here, so a row added there has to be added here too.
        const int originalIndex = (int) ((i / (std::size (disguises) + 6)) * (std::size (disguises) + 6));

        if (original[i] >= 0)
        {
            // A null pointer means no mismatch; otherwise the text names the measure that differs.
            // The failure doesn't end the test, so the reason is printed before the assertions
            // below stop it.
            if (const auto* why = an::recordingMismatch (prints[i], prints[(size_t) originalIndex]))
                ADD_FAILURE() << "not the original's recording by its " << why;
            // Has to stop the test, because operator[] on the next line would add a missing print
            // as group 0 and could make it look matched. The original is first in its block, so it
            // has passed this before its copies are compared with it.
            ASSERT_TRUE (grouped);
            EXPECT_EQ (groupOf[(int) i], groupOf[originalIndex]);
            EXPECT_TRUE (an::sameRecording (prints[i], prints[(size_t) originalIndex]));
        }
        else
        {
            EXPECT_FALSE (grouped);
        }
    }

    // Two drums merged into one group would pass all the checks above; the number of groups shows
    // it.
    EXPECT_EQ (groups.size(), drums.size());
}

TEST (KickAnalysisDuplicates, GroupsAreFoundAmongManyPrints)
{
    // Many different kicks with a copy of every tenth: only the copies are grouped.
    std::vector<an::ContentPrint> prints;
    std::vector<std::pair<int, int>> expected;

    for (int i = 0; i < 400; ++i)
    {
        Drum d;
        // The remainders 23, 37, 7 and 5 share no factor, so a combination returns only after
        // 29785 kicks and no two of the 400 have the same settings.
        d.hz = 40.0 + (i % 23) * 1.7;
        d.decayMs = 120.0 + (i % 37) * 17.0;
        d.sweep = 2.0 + (i % 7) * 0.6;
        d.click = 0.1 + (i % 5) * 0.15;
        d.seed = i;
        const auto kick = hit (d, 1.0, 0.5);
        const int original = (int) prints.size();
        prints.push_back (an::analyseAudio (kick, 44100.0).contentPrint);

        if (i % 10 == 0)
        {
            auto copy = kick;
            copy.applyGain (0.3f);
            // Taken before the push, so the size is the index the copy is about to get. For i = 10
            // one copy is already in, which gives the pair 11 and 12.
            expected.emplace_back (original, (int) prints.size());
            prints.push_back (an::analyseAudio (copy, 44100.0).contentPrint);
        }
    }

    const auto groups = an::copyGroups (prints);
    std::vector<std::pair<int, int>> found;
    for (const auto& g : groups)
    {
        ASSERT_EQ (g.size(), 2u);
        EXPECT_TRUE (std::is_sorted (g.begin(), g.end()));
        found.emplace_back (g[0], g[1]);
    }
    // Compares order as well as content: groups have to come sorted by their first member, with
    // the original before its copy.
    EXPECT_EQ (found, expected);

    std::vector<an::ContentPrint> many;
    // Goes round the 440 prints, so each occurs 22 or 23 times. The 40 copies fall in with their
    // originals, which leaves 440 - 40 = 400 groups.
    for (int i = 0; i < 10000; ++i)
        many.push_back (prints[(size_t) (i % (int) prints.size())]);
    // Every print and its repeats in one group each (its speed is BM_DuplicateGroups' business).
    EXPECT_EQ (an::copyGroups (many).size(), prints.size() - expected.size());
}

//==============================================================================
TEST (KickAnalysisSimilarity, ATransposedCopyFindsItsKickAmongTheThreeNearest)
{
    // The corpus drums and more, each transposed by -2..+2 semitones, resampled.
    std::vector<Drum> drums = corpusDrums();
    // Twelve more drums make sixteen candidates, so being among the nearest three is not likely by
    // chance. Prints and kicks are filled in the same order, so a drum's index is also its
    // print's.
    for (int i = 0; i < 12; ++i)
        drums.push_back ({ 40.0 + 3.0 * i, 2.0 + 0.4 * i, 6.0 + i, 150.0 + 40.0 * (i % 6), 0.1 + 0.07 * (i % 9), 0.7 + 0.3 * (i % 5), 10 + i });

    std::vector<an::SoundPrint> prints;
    std::vector<juce::AudioBuffer<float>> kicks;
    for (const auto& d : drums)
    {
        kicks.push_back (hit (d));
        prints.push_back (an::analyseAudio (kicks.back(), 44100.0).soundPrint);
    }

    for (size_t i = 0; i < drums.size(); ++i)
    {
        for (const double semitones : { -2.0, -1.0, 1.0, 2.0 })
        {
            SCOPED_TRACE ("drum " + std::to_string (i) + ", " + std::to_string (semitones) + " semitones");
            auto moved = resample (kicks[i], std::pow (2.0, semitones / 12.0));
            // Lowers the level by about 8 dB as well, so the match can't rest on loudness.
            moved.applyGain (0.4f);
            const auto probe = an::analyseAudio (moved, 44100.0).soundPrint;
            const auto top = nearest (probe, prints, 3);
            EXPECT_NE (std::find (top.begin(), top.end(), (int) i), top.end());
        }
    }

    // Level is ignored (26 dB down is nearer than any other drum by far), and the distance is a distance.
    auto quiet = kicks[0];
    quiet.applyGain (0.05f);
    float nearestOther = 1.0e30f;
    for (size_t i = 1; i < prints.size(); ++i)
        nearestOther = std::min (nearestOther, an::soundDistance (prints[0], prints[i]));
    // The tenth is measured against the nearest other drum, not a fixed number, so the check still
    // holds if the scale of the distance changes.
    EXPECT_LT (an::soundDistance (an::analyseAudio (quiet, 44100.0).soundPrint, prints[0]), 0.1f * nearestOther);
    EXPECT_EQ (an::soundDistance (prints[0], prints[0]), 0.0f);
    EXPECT_FLOAT_EQ (an::soundDistance (prints[0], prints[1]), an::soundDistance (prints[1], prints[0]));
}

#ifdef DOV_FACTORY_KICKS_DIR
TEST (KickAnalysisSimilarity, InstalledKicksAreNearestToTheirOwnCharacter)
{
    // Names are "Character - Name Note.wav".
    const auto files = installedKicks();
    ASSERT_EQ (files.size(), 64);
    std::vector<an::SoundPrint> prints;
    std::vector<juce::String> character;

    for (const auto& f : files)
    {
        const auto a = an::analyseFile (f);
        ASSERT_TRUE (a.readable);
        prints.push_back (a.soundPrint);
        character.push_back (f.getFileName().upToFirstOccurrenceOf (" - ", false, false));
    }

    int agreeing = 0, mostlyAgreeing = 0;
    juce::String report;

    for (int i = 0; i < (int) prints.size(); ++i)
    {
        int same = 0;
        // Passing i as `skip` keeps the kick out of its own five neighbours, where it would always
        // agree with itself.
        for (auto j : nearest (prints[(size_t) i], prints, 5, i))
            same += character[(size_t) j] == character[(size_t) i] ? 1 : 0;
        agreeing += same;
        mostlyAgreeing += same >= 3 ? 1 : 0;
        report << files[i].getFileName() << ": " << same << "/5\n";
    }

    // Each of the 64 kicks has five neighbours, so 0.65 means at least 208 of 320 agree. The
    // second limit, 48 kicks with three or more, keeps a few very uniform characters from carrying
    // the average.
    const double rate = agreeing / (5.0 * (double) prints.size());
    RecordProperty ("characterAgreement", std::to_string (rate));
    std::cout << "[ character agreement ] " << rate << " of the five nearest; " << mostlyAgreeing
              << " of 64 kicks with three or more\n";
    EXPECT_GE (rate, 0.65) << report;
    EXPECT_GE (mostlyAgreeing, 48) << report;

    // A copy transposed by two semitones either way finds its kick among the three nearest,
    // for nearly every kick: here a kick's seven siblings differ from it by little more than
    // their note, so a few of them can come nearer than its own transposed copy.
    int found = 0, probes = 0;

    // Every second kick, each moved both ways, makes 64 probes, of which 3 / 4, or 48, have to
    // find their kick.
    for (int i = 0; i < (int) files.size(); i += 2)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (files[i]));
        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);

        for (const double semitones : { -2.0, 2.0 })
        {
            // Analysed at the file's own rate, so the resampling is heard as a transposition and
            // not as a change of sample rate.
            const auto probe = an::analyseAudio (resample (audio, std::pow (2.0, semitones / 12.0)), reader->sampleRate).soundPrint;
            const auto top = nearest (probe, prints, 3);
            found += std::find (top.begin(), top.end(), i) != top.end() ? 1 : 0;
            ++probes;
        }
    }

    std::cout << "[ transposed copies ] " << found << " of " << probes << " among the three nearest\n";
    EXPECT_GE (found, probes * 3 / 4);
}
#endif

//==============================================================================
// Recorded drums nobody here made: lmms-common's samples, installed by the bootstrap.
namespace
{
const juce::File recordedDrums ("/usr/share/lmms/samples/drums");

// A folder that isn't there gives an empty list, which is how the tests below know to skip.
juce::Array<juce::File> recorded (const char* pattern)
{
    auto files = recordedDrums.findChildFiles (juce::File::findFiles, false, pattern);
    files.sort();
    return files;
}

// `rate` is an output: callers need it to resample and analyse, so it has to be read after the
// call.
juce::AudioBuffer<float> decoded (const juce::File& file, double& rate)
{
    auto opened = ozm::openWholeAudioFile (ozm::basicAudioFormats(), file);
    juce::AudioBuffer<float> audio (opened.channels, (int) opened.frames);
    if (opened.reader != nullptr)
        opened.reader->read (&audio, 0, (int) opened.frames, 0, true, true);
    rate = opened.sampleRate;
    return audio;
}
} // namespace

TEST (KickAnalysisRecorded, CopiesOfRecordedKicksAreGroupedWholeAndApart)
{
    // The ways a copy slipped through before: 0.2 s of silence after a short kick, and a kick
    // resampled to 48 kHz; and the level rule: one recording 1 dB down is the same recording.
    auto kicks = recorded ("kick*");
    kicks.addArray (recorded ("bassdrum*"));
    if (kicks.isEmpty())
        GTEST_SKIP() << "lmms-common's drums are not installed";

    testutil::TempDir temp;
    struct Copy { const char* name; double tail; double rate; float gain; };
    // A rate of 0 keeps the recording's own. The plain copy has to be the first row, as the others
    // are compared with it.
    const Copy copies[] = {
        { "as it is", 0.0, 0.0, 1.0f },
        { "0.2 s of silence after it", 0.2, 0.0, 1.0f },
        { "resampled to 48 kHz", 0.0, 48000.0, 1.0f },
        { "1 dB down", 0.0, 0.0, 0.891f },
    };

    std::vector<an::ContentPrint> prints;
    std::vector<juce::String> what;
    for (int k = 0; k < kicks.size(); ++k)
    {
        double rate = 0.0;
        const auto audio = decoded (kicks[k], rate);
        for (const auto& c : copies)
        {
            const double to = c.rate > 0.0 ? c.rate : rate;
            // A recording that is already at 48 kHz is not resampled, so that row is then simply
            // another plain copy.
            auto copy = to != rate ? resample (audio, rate / to) : audio;
            copy.applyGain (c.gain);
            copy = withSilence (copy, to, 0.0, c.tail);
            const auto f = temp["kick" + juce::String (k) + "-" + juce::String ((int) prints.size()) + ".wav"];
            ASSERT_TRUE (write (f, copy, to, Format::wav, 24));
            const auto a = an::analyseFile (f);
            ASSERT_TRUE (a.readable);
            prints.push_back (a.contentPrint);
            what.push_back (kicks[k].getFileName() + ", " + c.name);
        }
    }

    const auto groups = an::copyGroups (prints);
    const auto perKick = std::size (copies);
    for (size_t i = 0; i < prints.size(); ++i)
        if (i % perKick != 0)
            if (const auto* why = an::recordingMismatch (prints[i], prints[i - i % perKick]))
                ADD_FAILURE() << what[i] << ": not the recording by its " << why;
    ASSERT_EQ (groups.size(), (size_t) kicks.size());
    for (const auto& g : groups)
    {
        ASSERT_EQ (g.size(), perKick) << what[(size_t) g.front()];
        // Four sorted, distinct indices that span only 3 are neighbours. As each print was pushed
        // next to the other copies of its kick, this shows that no group mixes two recordings.
        EXPECT_EQ ((size_t) g.back() - (size_t) g.front(), perKick - 1) << what[(size_t) g.front()];
    }
}

TEST (KickAnalysisRecorded, ATransposedRecordedKickFindsItsOriginalAmongTheThreeNearest)
{
    // Played two semitones faster, as a sampler transposes: among every lmms drum, kicks or not.
    const auto drums = recorded ("*.ogg");
    if (drums.isEmpty())
        GTEST_SKIP() << "lmms-common's drums are not installed";

    std::vector<an::SoundPrint> prints;
    std::vector<juce::AudioBuffer<float>> audio;
    std::vector<double> rates;
    for (const auto& f : drums)
    {
        double rate = 0.0;
        audio.push_back (decoded (f, rate));
        // Has to follow decoded(), which sets `rate`.
        rates.push_back (rate);
        prints.push_back (an::analyseAudio (audio.back(), rate).soundPrint);
    }

    int found = 0, probes = 0;
    // All the drums are candidates, but only the kicks are used as probes.
    for (int i = 0; i < drums.size(); ++i)
        if (drums[i].getFileName().startsWith ("kick") || drums[i].getFileName().startsWith ("bassdrum"))
        {
            const auto probe = an::analyseAudio (resample (audio[(size_t) i], std::pow (2.0, 2.0 / 12.0)), rates[(size_t) i]).soundPrint;
            const auto top = nearest (probe, prints, 3);
            // This local hides the helper function of the same name within the loop.
            const bool hit = std::find (top.begin(), top.end(), i) != top.end();
            EXPECT_TRUE (hit) << drums[i].getFileName();
            found += hit ? 1 : 0;
            ++probes;
        }
    // Guards against file names that no longer match the two prefixes, in which case the loop
    // would check nothing and still pass.
    EXPECT_GT (probes, 10);
}

//==============================================================================
TEST (KickAnalysisFiles, UnreadableFilesAreRefusedWithAReason)
{
    testutil::TempDir temp;

    const auto garbage = temp["garbage.wav"];
    garbage.replaceWithText ("RIFF but not really a WAV file at all");
    const auto empty = temp["empty.wav"];
    empty.create();
    const auto folder = temp["folder.wav"];
    folder.createDirectory();

    // Four ways to fail: content that is no audio, no content, a folder with an audio file's name,
    // and a path where nothing was created.
    for (const auto& f : { garbage, empty, folder, temp["missing.wav"] })
    {
        SCOPED_TRACE (f.getFileName());
        const auto a = an::analyseFile (f);
        EXPECT_FALSE (a.readable);
        EXPECT_TRUE (a.error.isNotEmpty());
        EXPECT_FALSE (a.key.valid);
    }

    // The fuzzers' hostile files: refused exactly where the opener refuses them, and promptly.
   #ifdef DOV_FUZZ_REGRESSIONS_DIR
    const auto inputs = juce::File (DOV_FUZZ_REGRESSIONS_DIR).getChildFile ("load_sample").findChildFiles (juce::File::findFiles, false);
    ASSERT_FALSE (inputs.isEmpty());
    static const char* const extensions[] = { ".wav", ".aiff", ".flac", ".ogg" };

    for (const auto& input : inputs)
    {
        SCOPED_TRACE (input.getFileName());
        juce::MemoryBlock data;
        input.loadFileAsData (data);
        const auto* bytes = static_cast<const juce::uint8*> (data.getData());
        // The first byte of an input picks the format and the rest is the file: 6 gives 6 % 4 = 2,
        // a .flac. An input therefore needs at least one byte.
        const auto f = temp[input.getFileName() + extensions[bytes[0] % 4]];
        f.replaceWithData (bytes + 1, data.getSize() - 1);

        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto a = an::analyseFile (f);
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 5000.0);
        EXPECT_EQ (a.readable, ozm::openAudioFile (ozm::basicAudioFormats(), f).reader != nullptr);
        // Ties the two fields together both ways: a refused file has a reason, and a readable one
        // has none.
        EXPECT_EQ (a.error.isEmpty(), a.readable);
    }
   #endif
}

TEST (KickAnalysisFiles, DamagedSamplesDoNotPoisonTheMeasures)
{
    auto kick = hit (Drum {});
    // Both bad samples fall within the first 5 ms, in the attack. A single NaN that entered a sum
    // or a recursive filter would spread to everything after it, so each measure and each element
    // of both prints is checked.
    kick.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    kick.setSample (0, 200, std::numeric_limits<float>::infinity());
    const auto a = an::analyseAudio (kick, 44100.0);
    EXPECT_TRUE (std::isfinite (a.loudnessLufs));
    EXPECT_TRUE (std::isfinite (a.truePeakDbtp));
    for (auto v : a.soundPrint)
        EXPECT_TRUE (std::isfinite (v));
    for (auto v : a.contentPrint)
        EXPECT_TRUE (std::isfinite (v));
}
