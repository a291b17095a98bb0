// The drag-out: the file a user drops into a project must sound exactly as the instrument does.
#include "TestUtils.h"
#include "engine/DragOutRender.h"
#include "engine/PluginProcessor.h"
#include "library/AudioFileOpener.h"
#include "library/DisplayName.h"
#include "library/DragFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>

namespace ids = ozm::ParamIDs;
namespace dragout = ozm::dragout;

namespace
{
/** The system temp folder, and so the drag root, points into a folder of the test's own;
    there is no runtime folder unless a test names one. */
struct DragOutFixture : ::testing::Test
{
    testutil::TempDir sandbox;
    // An empty optional means that the variable was not set, which is not the same as set to an
    // empty string.
    std::optional<std::string> savedTmp, savedRuntime;
    testutil::TempDir kicks;

    void SetUp() override
    {
        // The text is copied because the pointer from getenv may no longer hold once setenv
        // changes the variable.
        if (const char* t = std::getenv ("TMPDIR"))
            savedTmp = t;
        if (const char* r = std::getenv ("XDG_RUNTIME_DIR"))
            savedRuntime = r;
        ::setenv ("TMPDIR", sandbox.dir.getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("XDG_RUNTIME_DIR");
    }

    // GoogleTest calls this after a failed ASSERT too, so the variables do not leak into the next
    // test in the process.
    void TearDown() override
    {
        restore ("TMPDIR", savedTmp);
        restore ("XDG_RUNTIME_DIR", savedRuntime);
    }

    static void restore (const char* name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv (name, value->c_str(), 1);
        else
            ::unsetenv (name);
    }

    // Takes the value in the parameter's own unit, such as semitones or decibels.
    // setValueNotifyingHost expects 0 to 1, hence the conversion.
    static void setRaw (DovAudioProcessor& p, const char* id, float value)
    {
        auto* param = p.apvts.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    /** What a host hears for one note: blocks of 512 at the kick's own rate, one silent block
        first so that OUTPUT has settled. */
    static juce::AudioBuffer<float> hostRender (DovAudioProcessor& p, double rate, int frames)
    {
        p.prepareToPlay (rate, 512);
        juce::AudioBuffer<float> block (2, 512), out (2, frames);
        juce::MidiBuffer midi;
        p.processBlock (block, midi);

        // The position advances in whole blocks and only the last copy is cut short: 1000 frames
        // are copied as 512 and then 488.
        for (int pos = 0; pos < frames; pos += 512)
        {
            // Without clearing, the note of the first block would start again in every later one.
            // No note-off is ever sent, so the kick has to end by itself.
            midi.clear();
            if (pos == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
            p.processBlock (block, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, pos, block, c, 0, std::min (512, frames - pos));
        }
        return out;
    }

    // The defaults stand when a file cannot be read; a rate and a bit depth of 0 then fail the
    // checks in the test.
    struct WavRead
    {
        juce::AudioBuffer<float> audio;
        double rate = 0.0;
        unsigned int bits = 0;
    };

    static WavRead readBack (const juce::File& f)
    {
        juce::WavAudioFormat wav;
        // The reader owns the stream, and true has the stream deleted when no reader can be made,
        // so neither way leaks it.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (f), true));
        WavRead r;
        if (reader == nullptr)
            return r;
        r.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&r.audio, 0, (int) reader->lengthInSamples, 0, true, true);
        r.rate = reader->sampleRate;
        r.bits = reader->bitsPerSample;
        return r;
    }

    juce::File instanceFolder (const DovAudioProcessor& p) const { return ozm::dragfolder::root().getChildFile (p.instanceId); }
};

// With sameChannels both sides hold the left kick, which gives a stereo source that has to come
// out as a mono file. Both kicks last 0.4 s, so the frame count of the left one serves for both.
juce::AudioBuffer<float> stereoKick (double rate, bool sameChannels)
{
    auto left = testutil::makeKick (rate, 0.4, 150.0, 55.0);
    auto right = testutil::makeKick (rate, 0.4, 170.0, 48.0, 1, 0.6f);
    juce::AudioBuffer<float> b (2, left.getNumSamples());
    b.copyFrom (0, 0, left, 0, 0, left.getNumSamples());
    b.copyFrom (1, 0, sameChannels ? left : right, 0, 0, left.getNumSamples());
    return b;
}
} // namespace

TEST_F (DragOutFixture, FileMatchesWhatTheHostHearsForEverySetting)
{
    // Each of the five kicks is tried with each of the eleven settings, 55 renders in all.
    struct Kick { const char* name; double rate; juce::AudioBuffer<float> audio; };
    const Kick sources[] = {
        { "mono 44.1", 44100.0, testutil::makeKick (44100.0, 0.4) },
        { "mono 48", 48000.0, testutil::makeKick (48000.0, 0.4) },
        { "stereo 44.1", 44100.0, stereoKick (44100.0, false) },
        { "stereo 48", 48000.0, stereoKick (48000.0, false) },
        { "stereo 48 same channels", 48000.0, stereoKick (48000.0, true) },
    };

    struct Setting { const char* name; float transient, punch, length, tone, tune, outputDb; };
    // The columns follow the struct: transient, punch, length, tone, tune, output. The first row
    // leaves the sound as it is, and the next ones move one control at a time before the last rows
    // mix them.
    const Setting settings[] = {
        { "defaults", 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f },
        { "transient", 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f },
        { "punch", 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f },
        { "short length", 0.0f, 0.0f, 0.15f, 0.0f, 0.0f, 0.0f },
        { "dark", 0.0f, 0.0f, 1.0f, -1.0f, 0.0f, 0.0f },
        { "bright", 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f },
        { "tune +12", 0.0f, 0.0f, 1.0f, 0.0f, 12.0f, 0.0f },
        { "tune -12", 0.0f, 0.0f, 0.6f, 0.0f, -12.0f, 0.0f },
        { "output +12 into the clipper", 0.5f, 0.8f, 1.0f, 0.3f, 0.0f, 12.0f },
        { "output -INF", 0.7f, 0.7f, 0.5f, 0.5f, 3.0f, -60.0f },
        { "everything", 0.6f, 0.9f, 0.4f, -0.4f, -5.0f, -7.5f },
    };

    const float lsb = 1.0f / 8388608.0f; // one step of 24 bits

    for (const auto& source : sources)
    {
        const auto kickFile = kicks[juce::String (source.name) + ".wav"];
        ASSERT_TRUE (testutil::writeWav (kickFile, source.audio, source.rate));

        for (const auto& s : settings)
        {
            SCOPED_TRACE (juce::String (source.name) + ", " + s.name);
            // A new processor for each setting, so no voice, filter or smoothed gain carries over
            // from the one before.
            DovAudioProcessor p;
            ASSERT_TRUE (p.loadSample (kickFile));
            setRaw (p, ids::transientAmount, s.transient);
            setRaw (p, ids::punchAmount, s.punch);
            setRaw (p, ids::lengthAmount, s.length);
            setRaw (p, ids::toneAmount, s.tone);
            setRaw (p, ids::tuneSemitones, s.tune);
            setRaw (p, ids::outputGainDb, s.outputDb);

            // The file is written before this test calls prepareToPlay, so the render may not
            // depend on a host having prepared the processor. hostRender then plays the same
            // processor with the same settings.
            const auto file = dragout::writeDragFile (p);
            ASSERT_TRUE (file.existsAsFile());
            const auto written = readBack (file);
            EXPECT_EQ (written.bits, 24u);
            EXPECT_EQ (written.rate, source.rate);

            // The render length plus a second: what the host plays after the file ends must be silent.
            const int frames = source.audio.getNumSamples();
            // Tuning by n semitones divides the length by 2^(n/12), and a tail of 0.1 s is added.
            // For 17640 frames at 44100 Hz, +12 gives 8820 + 4410 = 13230 and -12 gives 35280 +
            // 4410 = 39690.
            const int renderLength = (int) std::ceil (frames / std::exp2 (s.tune / 12.0)) + (int) (0.1 * source.rate);
            const auto host = hostRender (p, source.rate, renderLength + (int) source.rate);

            // Index of the last frame with sound in either channel, by the same threshold that the
            // trim test below pins down. It stays 0 if the host plays silence.
            int last = 0;
            bool channelsAgree = true;
            for (int i = 0; i < host.getNumSamples(); ++i)
            {
                const float l = host.getSample (0, i), r = host.getSample (1, i);
                if (std::abs (l) > 0.00001f || std::abs (r) > 0.00001f)
                    last = i;
                // One frame that differs is enough to require a stereo file. The comparison is
                // exact because the reduction to mono must lose nothing.
                channelsAgree = channelsAgree && l == r;
            }
            EXPECT_LT (last, renderLength) << "the host still sounds after the rendered length";

            // An index becomes a count by adding one, and a file is never shorter than 5 ms: 220
            // frames at 44100 Hz, 240 at 48000 Hz.
            const int expectedLength = std::max (last + 1, (int) (0.005 * source.rate));
            // Must stop the test on failure, since the loop below reads the file by this length.
            ASSERT_EQ (written.audio.getNumSamples(), expectedLength);
            ASSERT_EQ (written.audio.getNumChannels(), channelsAgree ? 1 : 2);

            float worst = 0.0f;
            // A mono file is compared with both host channels: std::min keeps the channel index at
            // 0 when there is only one.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < expectedLength; ++i)
                    worst = std::max (worst, std::abs (written.audio.getSample (std::min (c, written.audio.getNumChannels() - 1), i)
                                                       - host.getSample (c, i)));
            // Storing a float sample in 24 bits moves it by no more than one step, so a larger
            // difference means that the file holds another sound.
            EXPECT_LE (worst, lsb);

            // At the bottom of OUTPUT the file must hold true zeros; the tolerance of one step
            // above would let a faint residue through.
            if (s.outputDb <= -59.9f)
            {
                EXPECT_EQ (written.audio.getMagnitude (0, written.audio.getNumSamples()), 0.0f);
            }
        }
    }
}

TEST (DragOutTrim, EndsAfterTheLastAudibleFrameButKeepsFiveMilliseconds)
{
    // loudFrame is the one frame that is not zero, or -1 for none; expected is the number of
    // frames left after the trim.
    struct Case { const char* name; int frames; int loudFrame; float level; int expected; };
    // Frame 1000 is the last to stay, so 1001 frames remain. 5 ms at 44100 Hz is 220.5 frames, cut
    // to 220, and that minimum never lengthens a buffer that starts shorter, as the last row
    // shows.
    const Case cases[] = {
        { "silence keeps 5 ms", 44100, -1, 0.0f, 220 },
        { "early sound keeps 5 ms", 44100, 10, 0.5f, 220 },
        { "sound ends later", 44100, 1000, 0.5f, 1001 },
        { "at the threshold is silence", 44100, 1000, 0.00001f, 220 },
        { "just above it is not", 44100, 1000, 0.0000101f, 1001 },
        { "loud to the end", 300, 299, 0.5f, 300 },
        { "shorter than 5 ms", 100, -1, 0.0f, 100 },
    };

    for (const auto& c : cases)
    {
        // The sound sits in one channel at a time, so a trim that looked at only one of them would
        // fail.
        for (int channel : { 0, 1 })
        {
            juce::AudioBuffer<float> b (2, c.frames);
            b.clear();
            // A negative sample, so the trim has to judge by magnitude and not by the signed
            // value.
            if (c.loudFrame >= 0)
                b.setSample (channel, c.loudFrame, -c.level);
            dragout::trimSilence (b, 44100.0);
            EXPECT_EQ (b.getNumSamples(), c.expected) << c.name << ", channel " << channel;
            // The second condition keeps the read inside the buffer if the trim has cut too much;
            // the length check above has failed by then.
            if (c.loudFrame >= 0 && c.loudFrame < b.getNumSamples())
            {
                EXPECT_EQ (b.getSample (channel, c.loudFrame), -c.level) << "content kept";
            }
        }
    }
}

TEST (DragOutMono, OnlyWhenEveryFrameAgrees)
{
    auto same = testutil::makeKick (44100.0, 0.1, 150.0, 55.0, 2);
    dragout::reduceToMonoIfSame (same);
    EXPECT_EQ (same.getNumChannels(), 1);

    auto differs = testutil::makeKick (44100.0, 0.1, 150.0, 55.0, 2);
    // Only the very last frame differs, so a comparison that ends early would wrongly give mono.
    differs.setSample (1, differs.getNumSamples() - 1, 0.25f);
    dragout::reduceToMonoIfSame (differs);
    EXPECT_EQ (differs.getNumChannels(), 2);
}

TEST (DragOutNames, SharpsAreSpelledAsFlatsAndTheRestFollowsTheLegalNameRule)
{
    // A sharp becomes the flat of the next letter: A# is Bb, C# is Db, G# is Ab. This has to come
    // before the legal-name rule, which drops the # sign and would turn A#1 into A1, another note.
    const std::pair<const char*, const char*> cases[] = {
        { "CLASSIC HOUSE - GARDEN A#1", "CLASSIC HOUSE - GARDEN Bb1 (DOV)" },
        { "TECHNO - BASEMENT C#1", "TECHNO - BASEMENT Db1 (DOV)" },
        { "D#2 F#1 G#0", "Eb2 Gb1 Ab0 (DOV)" },
        { "SUB 808 - ABYSS B0", "SUB 808 - ABYSS B0 (DOV)" },
        { "KICK #5", "KICK 5 (DOV)" },         // not a note: the legal-name rule drops it
        { "BA#1", "BA1 (DOV)" },               // a sharp inside a word is no note either
        { "H#1", "H1 (DOV)" },
        { "A#", "Bb (DOV)" },
        { "DOV Kick", "DOV Kick (DOV)" },
        { "A: B? C*", "A B C (DOV)" },
    };
    for (const auto& [display, file] : cases)
        EXPECT_EQ (dragout::fileNameFor (display), juce::String (file)) << display;
}

TEST_F (DragOutFixture, NamesAreUnique)
{
    const auto kickFile = kicks["Deep Kick 7.wav"];
    ASSERT_TRUE (testutil::writeWav (kickFile, testutil::makeKick (44100.0, 0.2), 44100.0));
    DovAudioProcessor p;
    ASSERT_TRUE (p.loadSample (kickFile));

    // The expected name comes from the same two steps, display name and then file name, so this
    // test is about the numbering alone.
    const auto base = dragout::fileNameFor (ozm::makePresetDisplayName ("Deep Kick 7.wav"));
    const auto first = dragout::writeDragFile (p);
    // The first file is still in the folder, so the second call must pick a new name and leave it
    // untouched.
    const auto second = dragout::writeDragFile (p);
    EXPECT_EQ (first, instanceFolder (p).getChildFile (base + ".wav"));
    EXPECT_EQ (second, instanceFolder (p).getChildFile (base + "(2).wav"));
}

namespace
{
/** One drag-out's world: a temporary folder shared with other users, a runtime folder, and a
    victim's folder holding a three-day-old project that must survive whatever is planted. */
struct DragWorld
{
    juce::File tmp, run, victim;
    juce::String id; // the processor's instance id
    // Taken once, so all ages in one world count back from the same moment.
    juce::Time now = juce::Time::getCurrentTime();

    static constexpr uid_t stranger = 54321;
    // Only root may give a folder to another user, so cases that depend on a foreign owner need
    // this.
    static bool canChown() { return ::geteuid() == 0; }

    juce::File shared() const { return tmp.getChildFile ("DOV Drag"); } // the name every user once shared
    juce::File perUser() const { return tmp.getChildFile ("DOV Drag-" + juce::String ((juce::int64) ::geteuid())); }
    juce::File inRuntime() const { return run.getChildFile ("DOV Drag"); }

    // A failed ASSERT in these helpers leaves the helper only; the test goes on, marked as failed.
    void age (const juce::File& f, int seconds) const
    {
        ASSERT_TRUE (f.setLastModificationTime (now - juce::RelativeTime::seconds (seconds))) << f.getFullPathName();
    }
    // Creating a file renews the modification time of its folder, so a folder must be aged after
    // the last file has been put into it.
    void file (const juce::File& f, int seconds) const
    {
        ASSERT_TRUE (f.getParentDirectory().createDirectory());
        ASSERT_TRUE (f.replaceWithText ("x"));
        age (f, seconds);
    }
    // The mode is set with chmod because the one from createDirectory depends on the process's
    // umask. Without root the owner is left as it is, so the folder stays the test's own.
    void folder (const juce::File& dir, mode_t mode, uid_t owner = ::geteuid()) const
    {
        ASSERT_TRUE (dir.createDirectory());
        ASSERT_EQ (::chmod (dir.getFullPathName().toRawUTF8(), mode), 0);
        if (owner != ::geteuid() && canChown())
        {
            ASSERT_EQ (::chown (dir.getFullPathName().toRawUTF8(), owner, owner), 0);
        }
    }
    // JUCE calls this on the target and takes the place of the link as the argument; true replaces
    // a link already there.
    void link (const juce::File& at, const juce::File& to) const { ASSERT_TRUE (to.createSymbolicLink (at, true)); }

    /** A folder left by another instance two days ago, and its kick. */
    juce::File oldDrag (const juce::File& root) const
    {
        // The folder name has the form of an instance id, in lower case, which marks it as one of
        // the program's own.
        const auto f = root.getChildFile ("0badc0de-0000-4000-8000-000000000001/Old (DOV).wav");
        file (f, 2 * 86400);
        age (f.getParentDirectory(), 2 * 86400);
        return f;
    }

    // Counts through all subfolders and follows links, so a link to the victim's folder adds the
    // victim's files.
    int filesBelow (const juce::File& dir) const { return dir.findChildFiles (juce::File::findFiles, true).size(); }
};
} // namespace

TEST_F (DragOutFixture, PlantedOrSharedFoldersAreNeverUsedAndOnlyOwnOldDragsGo)
{
    const auto kickFile = kicks["k.wav"];
    ASSERT_TRUE (testutil::writeWav (kickFile, testutil::makeKick (44100.0, 0.2), 44100.0));
    DovAudioProcessor p;
    ASSERT_TRUE (p.loadSample (kickFile));

    using Outcome = dragout::Outcome;
    enum class Where { nowhere, perUser, inRuntime };
    constexpr uid_t stranger = DragWorld::stranger;

    struct Case
    {
        const char* name;
        bool runtime; // XDG_RUNTIME_DIR names the world's runtime folder
        // Runs once the world's folders and variables are in place, just before the drag-out.
        std::function<void (DragWorld&)> plant;
        Outcome expected;
        Where written;
        std::function<void (const DragWorld&)> check;
    };

    // Folders of stale drags at every name a drag root has had: all must stay where the root is
    // refused, and the shared one always.
    const auto plantOldDrags = [] (DragWorld& w) { w.oldDrag (w.shared()); w.oldDrag (w.perUser()); };
    // One file under each root, the old kick: it was not tidied away and no new one was written
    // beside it.
    const auto oldDragsStay = [] (const DragWorld& w)
    {
        for (const auto& root : { w.shared(), w.perUser() })
            EXPECT_EQ (w.filesBelow (root), 1) << root.getFullPathName();
    };
    // A private root of the wrong kind, at the shared and the per-user name.
    const auto badRoot = [&] (mode_t mode, uid_t owner)
    {
        // Captures by copy because the returned function runs long after badRoot's arguments are
        // gone.
        return [=] (DragWorld& w)
        {
            w.folder (w.shared(), mode, owner);
            w.folder (w.perUser(), mode, owner);
            plantOldDrags (w);
        };
    };

    const Case cases[] = {
        { "the shared DOV Drag is a link to the victim's folder", false,
          [] (DragWorld& w) { w.link (w.shared(), w.victim); }, Outcome::written, Where::perUser, {} },
        { "the shared DOV Drag was made by someone else, open to all", false,
          [&] (DragWorld& w) { w.folder (w.shared(), 0777, stranger); w.oldDrag (w.shared()); },
          Outcome::written, Where::perUser, [] (const DragWorld& w) { EXPECT_EQ (w.filesBelow (w.shared()), 1); } },
        { "the private folder is a link to the victim's folder", false,
          [] (DragWorld& w) { w.link (w.shared(), w.victim); w.link (w.perUser(), w.victim); },
          Outcome::folderNotPrivate, Where::nowhere, {} },
        { "the private folder belongs to someone else", false, badRoot (0700, stranger),
          Outcome::folderNotPrivate, Where::nowhere, oldDragsStay },
        { "the private folder is writable by everyone", false, badRoot (0777, ::geteuid()),
          Outcome::folderNotPrivate, Where::nowhere, oldDragsStay },
        { "the private folder is writable by its group", false, badRoot (0770, ::geteuid()),
          Outcome::folderNotPrivate, Where::nowhere, oldDragsStay },
        { "the private folder is a file", false,
          [] (DragWorld& w) { w.file (w.shared(), 0); w.file (w.perUser(), 0); },
          Outcome::folderNotPrivate, Where::nowhere, {} },
        { "this instance's folder is a link to the victim's folder", false,
          [] (DragWorld& w)
          {
              for (const auto& root : { w.shared(), w.perUser() })
              {
                  // The root itself is acceptable here, so the refusal can only come from the link
                  // inside it.
                  w.folder (root, 0700);
                  w.link (root.getChildFile (w.id), w.victim);
              }
          },
          Outcome::folderNotPrivate, Where::nowhere, {} },
        { "a private runtime folder holds the drag folder", true,
          [] (DragWorld& w) { w.link (w.shared(), w.victim); }, Outcome::written, Where::inRuntime, {} },
        { "a runtime folder others may write to is passed over", true,
          [] (DragWorld& w) { w.folder (w.run, 0777); }, Outcome::written, Where::perUser, {} },
        { "only the program's own old drags are tidied", false,
          [] (DragWorld& w)
          {
              for (const auto& root : { w.shared(), w.perUser() })
              {
                  w.folder (root, 0700);
                  const auto own = root.getChildFile (w.id);
                  // The age limit for files in this instance's own folder lies between 290 and 301
                  // seconds. The recent file keeps ten seconds in hand, since it goes on ageing
                  // while the test runs.
                  w.file (own.getChildFile ("old.wav"), 301);
                  w.file (own.getChildFile ("recent.wav"), 290);
                  // Far past the limit but not a WAV, so it must stay.
                  w.file (own.getChildFile ("notes.txt"), 3600);
                  w.oldDrag (root);
                  // Its WAV is old enough to go, but the folder has to stay because keep.txt is
                  // still in it.
                  const auto mixed = root.getChildFile ("0badc0de-0000-4000-8000-000000000002");
                  w.file (mixed.getChildFile ("k.wav"), 2 * 86400);
                  w.file (mixed.getChildFile ("keep.txt"), 2 * 86400);
                  w.age (mixed, 2 * 86400);
                  const auto young = root.getChildFile ("0badc0de-0000-4000-8000-000000000003");
                  w.file (young.getChildFile ("k.wav"), 2 * 86400);
                  // The folder is 23 hours old and its file two days. The file stays, so for other
                  // instances the age of the folder counts too.
                  w.age (young, 23 * 3600);
                  // Ids are written in lower case, so this name is not taken for one of the
                  // program's own, old as it is.
                  const auto capitals = root.getChildFile ("0BADC0DE-0000-4000-8000-000000000004");
                  w.file (capitals.getChildFile ("k.wav"), 2 * 86400);
                  w.age (capitals, 2 * 86400);
                  // Not named like an id, so it counts as the user's own folder; the loose WAV
                  // below is likewise left alone.
                  w.file (root.getChildFile ("Old Project/take.wav"), 2 * 86400);
                  w.age (root.getChildFile ("Old Project"), 2 * 86400);
                  w.file (root.getChildFile ("stray.wav"), 2 * 86400);
                  // Named like an id but a link: tidying must neither follow it into the victim's
                  // folder nor remove it.
                  w.link (root.getChildFile ("0badc0de-0000-4000-8000-000000000005"), w.victim);
              }
          },
          Outcome::written, Where::perUser,
          [] (const DragWorld& w)
          {
              const auto root = w.perUser();
              const auto own = root.getChildFile (w.id);
              EXPECT_FALSE (own.getChildFile ("old.wav").exists());
              EXPECT_TRUE (own.getChildFile ("recent.wav").existsAsFile());
              EXPECT_TRUE (own.getChildFile ("notes.txt").existsAsFile());
              EXPECT_FALSE (root.getChildFile ("0badc0de-0000-4000-8000-000000000001").exists()) << "emptied, so gone";
              EXPECT_FALSE (root.getChildFile ("0badc0de-0000-4000-8000-000000000002/k.wav").exists());
              EXPECT_TRUE (root.getChildFile ("0badc0de-0000-4000-8000-000000000002/keep.txt").existsAsFile());
              EXPECT_TRUE (root.getChildFile ("0badc0de-0000-4000-8000-000000000003/k.wav").existsAsFile());
              EXPECT_TRUE (root.getChildFile ("0BADC0DE-0000-4000-8000-000000000004/k.wav").existsAsFile());
              EXPECT_TRUE (root.getChildFile ("Old Project/take.wav").existsAsFile());
              EXPECT_TRUE (root.getChildFile ("stray.wav").existsAsFile());
              EXPECT_TRUE (root.getChildFile ("0badc0de-0000-4000-8000-000000000005").isSymbolicLink());
              // All ten planted there, and the victim's two seen through the link.
              EXPECT_EQ (w.filesBelow (w.shared()), 12) << "the shared folder is not this user's to tidy";
          } },
    };

    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The case is picked out by the words in its name, so they must change together. Without
        // root its folder would stay the test's own with mode 0700 and be accepted, against what
        // the case expects.
        if (juce::String (c.name).contains ("belongs to someone else") && ! DragWorld::canChown())
        {
            std::cout << "[  NOTE    ] not run without the right to give a folder away: " << c.name << "\n";
            continue;
        }

        DragWorld w;
        const auto place = sandbox[juce::String (++n)];
        w.tmp = place.getChildFile ("tmp");
        w.run = place.getChildFile ("run");
        w.victim = place.getChildFile ("victim");
        // The planted paths must carry the real instance id, or the drag-out would never meet
        // them.
        w.id = p.instanceId;
        ASSERT_TRUE (w.tmp.createDirectory());
        // Private from the start, so a runtime folder is accepted unless the case itself opens it
        // to others.
        w.folder (w.run, 0700);
        w.file (w.victim.getChildFile ("Old Project/audio/take.wav"), 3 * 86400);
        w.file (w.victim.getChildFile ("Old Project/notes.txt"), 3 * 86400);
        w.age (w.victim.getChildFile ("Old Project/audio"), 3 * 86400);
        w.age (w.victim.getChildFile ("Old Project"), 3 * 86400);

        ::setenv ("TMPDIR", w.tmp.getFullPathName().toRawUTF8(), 1);
        if (c.runtime)
            ::setenv ("XDG_RUNTIME_DIR", w.run.getFullPathName().toRawUTF8(), 1);
        else
            ::unsetenv ("XDG_RUNTIME_DIR");
        c.plant (w);

        // No case expects writeFailed, so an outcome that is never set cannot pass.
        auto outcome = Outcome::writeFailed;
        const auto file = dragout::writeDragFile (p, &outcome);

        EXPECT_EQ (outcome, c.expected);
        switch (c.written)
        {
            case Where::nowhere: EXPECT_EQ (file, juce::File()); break;
            case Where::perUser: EXPECT_EQ (file.getParentDirectory(), w.perUser().getChildFile (w.id)); break;
            case Where::inRuntime: EXPECT_EQ (file.getParentDirectory(), w.inRuntime().getChildFile (w.id)); break;
        }
        if (c.written != Where::nowhere)
        {
            EXPECT_TRUE (file.existsAsFile());
            struct stat info;
            // Goes up from the file past the instance folder to the drag root. lstat does not
            // follow links, so a link in the root's place would show its own mode.
            ASSERT_EQ (::lstat (file.getParentDirectory().getParentDirectory().getFullPathName().toRawUTF8(), &info), 0);
            EXPECT_EQ (info.st_mode & 0777, 0700u) << "the drag root is private";
        }

        EXPECT_TRUE (w.victim.getChildFile ("Old Project/audio/take.wav").existsAsFile());
        EXPECT_EQ (w.filesBelow (w.victim), 2) << "nothing written into the victim's folder";
        // Cases without a check hold an empty function, and calling one would throw.
        if (c.check)
            c.check (w);
    }
}

TEST_F (DragOutFixture, NothingIsWrittenWithoutAKickOrAFolder)
{
    DovAudioProcessor empty;
    ASSERT_EQ (empty.kickSound.buffer.getNumSamples(), 0);
    EXPECT_EQ (dragout::writeDragFile (empty), juce::File());
    // Without a kick not even the drag root is created; the sandbox is new for this test, so
    // nothing else can have made it.
    EXPECT_FALSE (ozm::dragfolder::root().exists());

    const auto kickFile = kicks["k.wav"];
    ASSERT_TRUE (testutil::writeWav (kickFile, testutil::makeKick (44100.0, 0.2), 44100.0));
    DovAudioProcessor p;
    ASSERT_TRUE (p.loadSample (kickFile));
    instanceFolder (p).getParentDirectory().createDirectory();
    // A plain file under the instance folder's name keeps that folder from being made, so the call
    // must give an empty File although there is a kick.
    instanceFolder (p).replaceWithText ("a file where the folder belongs");
    EXPECT_EQ (dragout::writeDragFile (p), juce::File());
}

TEST (DragOutRender, LengthIsBoundedInFramesWhateverTheRateClaims)
{
    // The loader refuses such rates; the render must not trust one either (its tail is 0.1 s).
    DovAudioProcessor p;
    // Set directly on the processor, past the loader and its limits.
    p.kickSound.buffer = testutil::makeKick (44100.0, 0.9);
    // At this rate a tail of 0.1 s would be 214748364 frames, about 1.7 GB for two channels of
    // floats.
    p.kickSound.sampleRate = 2147483647.0;
    const auto frames = p.kickSound.buffer.getNumSamples();

    const auto audio = dragout::render (p);
    EXPECT_GT (audio.getNumSamples(), 0);
    // No tuning is set, so the kick keeps its own length and only the tail, counted at the highest
    // rate the loader allows, may be added.
    EXPECT_LE (audio.getNumSamples(), frames + (int) (0.1 * ozm::AudioFileLimits::maxSampleRate));
}

TEST_F (DragOutFixture, ADraggedOutKickIsNeverImportedAgain)
{
    const auto kickFile = kicks["k.wav"];
    ASSERT_TRUE (testutil::writeWav (kickFile, testutil::makeKick (44100.0, 0.2), 44100.0));
    DovAudioProcessor p;
    ASSERT_TRUE (p.loadSample (kickFile));
    const auto file = dragout::writeDragFile (p);
    ASSERT_TRUE (file.existsAsFile());

    // Its copies in any user's drag folder, one in the runtime folder, and paths through links.
    const auto copyTo = [&file] (const juce::File& dir)
    {
        // The folder is shaped like an instance folder but belongs to another id than this
        // processor's.
        const auto copy = dir.getChildFile ("0badc0de-0000-4000-8000-00000000000a/" + file.getFileName());
        EXPECT_TRUE (copy.getParentDirectory().createDirectory() && file.copyFileTo (copy));
        return copy;
    };
    const auto shared = copyTo (sandbox["DOV Drag"]);
    const auto otherUser = copyTo (sandbox["DOV Drag-4242"]);
    // Neither the link's name nor its place points to a drag folder, so it is recognised only by
    // where it leads.
    const auto viaLink = sandbox["to my drags"];
    ASSERT_TRUE (ozm::dragfolder::root().createSymbolicLink (viaLink, true));

    testutil::TempDir run;
    ::setenv ("XDG_RUNTIME_DIR", run.dir.getFullPathName().toRawUTF8(), 1);
    // The runtime folder is now preferred, so this second file has another root than the first,
    // which is still in the temporary folder.
    const auto inRuntime = dragout::writeDragFile (p);
    EXPECT_TRUE (inRuntime.isAChildOf (run.dir));

    // root() now names the one in the runtime folder, while file and viaLink still belong to the
    // temporary one. run.dir is no drag folder itself, but the only kick below it lies in one.
    const juce::Array<juce::File> refused { file, ozm::dragfolder::root(), shared, otherUser, sandbox["DOV Drag-4242"],
                                            viaLink, viaLink.getChildFile (p.instanceId + "/" + file.getFileName()),
                                            inRuntime, run.dir };
    // One path per call, so that each refusal is shown by itself.
    for (const auto& f : refused)
        EXPECT_TRUE (p.importUserKicks ({ f }, {}).isEmpty()) << f.getFullPathName();
    // Nothing may have reached the user's library by the refused imports.
    EXPECT_TRUE (p.scanUserKicks().isEmpty());

    // The copy again sits in a folder shaped like an instance id, so that shape alone does not
    // cause a refusal; the drag folder above it does.
    EXPECT_EQ (p.importUserKicks ({ copyTo (kicks.dir) }, {}).size(), 1) << "the same kick elsewhere is welcome";
}
