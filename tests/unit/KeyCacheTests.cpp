#include <gtest/gtest.h>

#include "TestUtils.h"
#include "keys/KeyCache.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <vector>

using ozm::KeyCache;
using ozm::KeyResult;

namespace
{
juce::uint32 nowMs() { return juce::Time::getMillisecondCounter(); }

/** Runs the message loop (delivering the cache's notifications) until cond holds or time runs out. */
bool pumpUntil (const std::function<bool()>& cond, int timeoutMs)
{
    const auto start = nowMs();
    while (! cond())
    {
        if (nowMs() - start > (juce::uint32) timeoutMs)
            return cond();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

void pumpFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** Kicks with results, scanning from the last one back, as a browser repaint would look them up.
    Results arrive in request order, so every kick before one that has a result must have one too. */
int countResults (KeyCache& cache, const std::vector<juce::File>& kicks, bool* inOrder = nullptr)
{
    int count = 0;
    bool seenResult = false;
    KeyResult r;

    for (auto i = kicks.size(); i-- > 0;)
    {
        if (cache.lookup (kicks[i], r))
        {
            seenResult = true;
            ++count;
        }
        else if (seenResult && inOrder != nullptr)
        {
            *inOrder = false;
        }
    }
    return count;
}

std::unique_ptr<juce::XmlElement> readXml (const juce::File& f) { return juce::XmlDocument::parse (f); }

int numKeyElements (const juce::File& f)
{
    const auto xml = readXml (f);
    return xml == nullptr ? -1 : xml->getNumChildElements();
}

void expectSameResult (const KeyResult& a, const KeyResult& b)
{
    EXPECT_EQ (a.valid, b.valid);
    EXPECT_EQ (a.hz, b.hz);
    EXPECT_EQ (a.note, b.note);
    EXPECT_EQ (a.cents, b.cents);
    EXPECT_EQ (a.glide, b.glide);
    EXPECT_EQ (a.settled, b.settled);
    EXPECT_EQ (a.approx, b.approx);
}

/** A mono 24-bit kick at 44.1 kHz whose pitch settles on endHz. */
juce::File writeKick (const juce::File& file, double seconds, double endHz, int channels = 1)
{
    EXPECT_TRUE (testutil::writeWav (file, testutil::makeKick (44100.0, seconds, 150.0, endHz, channels), 44100.0, 24));
    return file;
}

struct KeyCacheTest : ::testing::Test
{
    testutil::TempDir tmp;
    juce::File cacheFile = tmp["machine"].getChildFile (KeyCache::fileName);
};

/** 300 kicks shared by the batch tests; writing them once keeps the suite quick. */
struct KeyCacheBatchTest : KeyCacheTest
{
    static inline std::unique_ptr<testutil::TempDir> kickDir;
    static inline std::vector<juce::File> kicks;

    static void SetUpTestSuite()
    {
        kickDir = std::make_unique<testutil::TempDir>();
        for (int i = 0; i < 300; ++i)
            kicks.push_back (writeKick ((*kickDir)[juce::String::formatted ("kick %03d.wav", i)],
                                        0.5 + 0.5 * (i % 10) / 9.0, 40.0 + (i % 30)));
    }

    static void TearDownTestSuite()
    {
        kicks.clear();
        kickDir.reset();
    }
};

TEST_F (KeyCacheBatchTest, ManyKicksAreQueuedOnceAnalysedInOrderAndNotifiedThrottled)
{
    KeyCache cache;
    cache.load (cacheFile);

    int callbacks = 0;
    int resultsAtLastCallback = 0;
    cache.onResultsChanged = [&]
    {
        ++callbacks;
        resultsAtLastCallback = countResults (cache, kicks);
    };

    const auto start = nowMs();
    KeyResult r;
    for (const auto& k : kicks)
        EXPECT_FALSE (cache.lookup (k, r));
    for (const auto& k : kicks) // asked again by the next repaint, before any result
        cache.lookup (k, r);

    // Repaint-style scans while the worker runs: a kick being analysed or waiting must not be queued
    // again, so results plus pending never exceed the number of kicks.
    bool inOrder = true;
    int maxOutstanding = 0;
    const bool finished = pumpUntil ([&]
    {
        const int done = countResults (cache, kicks, &inOrder);
        maxOutstanding = std::max (maxOutstanding, done + cache.getNumPending());
        return done == (int) kicks.size();
    }, 120000);
    ASSERT_TRUE (finished);

    EXPECT_TRUE (inOrder);
    EXPECT_EQ (maxOutstanding, (int) kicks.size());
    EXPECT_EQ (cache.getNumPending(), 0);

    // The last notification comes once the queue is empty and sees every result.
    ASSERT_TRUE (pumpUntil ([&] { return resultsAtLastCallback == (int) kicks.size(); }, 2000));
    pumpFor (400);
    const auto elapsed = nowMs() - start;
    EXPECT_GE (callbacks, 1);
    EXPECT_LE (callbacks, (int) (elapsed / 150) + 2) << "over " << elapsed << " ms";

    // Saved when the queue ran empty, one KEY per kick in code-point order of the path.
    ASSERT_TRUE (pumpUntil ([&] { return numKeyElements (cacheFile) == (int) kicks.size(); }, 5000));
    const auto xml = readXml (cacheFile);
    juce::String previous;
    for (auto* key : xml->getChildIterator())
    {
        const auto path = key->getStringAttribute ("path");
        EXPECT_LT (previous.compare (path), 0);
        previous = path;
    }
}

TEST_F (KeyCacheBatchTest, DestroyingWhileBusyStopsPromptlyAndSavesWhatWasComputed)
{
    auto cache = std::make_unique<KeyCache>();
    cache->load (cacheFile);

    int callbacks = 0;
    cache->onResultsChanged = [&] { ++callbacks; };

    KeyResult r;
    for (const auto& k : kicks)
        cache->lookup (k, r);

    // Wait without running the message loop, so the first notification is still in flight when
    // the cache goes away.
    int seen = 0;
    const auto waitStart = nowMs();
    while ((seen = countResults (*cache, kicks)) < 5 && nowMs() - waitStart < 30000)
        juce::Thread::sleep (1);
    ASSERT_GE (seen, 5);

    const auto stopStart = nowMs();
    cache.reset();
    EXPECT_LT (nowMs() - stopStart, 2000u);

    pumpFor (200);
    EXPECT_EQ (callbacks, 0);

    // Exactly the kicks analysed before the stop were saved: a prefix of the request order.
    const int saved = numKeyElements (cacheFile);
    EXPECT_GE (saved, seen);
    EXPECT_LT (saved, (int) kicks.size());

    KeyCache reloaded;
    reloaded.load (cacheFile);
    for (int i = 0; i < saved; ++i)
        EXPECT_TRUE (reloaded.lookup (kicks[(size_t) i], r)) << i;
    EXPECT_EQ (reloaded.getNumPending(), 0);
    EXPECT_FALSE (reloaded.lookup (kicks[(size_t) saved], r));
}

TEST_F (KeyCacheTest, ResultsSurviveARestartThroughTheCacheFile)
{
    std::vector<juce::File> files {
        writeKick (tmp["kick & <one> \"quoted\" 'x'.wav"], 0.6, 55.0),
        writeKick (tmp[juce::CharPointer_UTF8 ("\xc3\x9cnic\xc3\xb8" "de kick \xe2\x98\x83.wav")], 0.8, 48.0),
        writeKick (tmp["Z upper.wav"], 0.5, 62.0),
        writeKick (tmp["long stereo.wav"], 3.0, 45.0, 2),
        tmp["broken.wav"],
    };
    ASSERT_TRUE (files.back().replaceWithText ("RIFF but not really a wav file"));

    std::vector<KeyResult> first (files.size());
    {
        KeyCache cache;
        cache.load (cacheFile);
        ASSERT_TRUE (pumpUntil ([&]
        {
            bool all = true;
            for (size_t i = 0; i < files.size(); ++i)
                all = cache.lookup (files[i], first[i]) && all;
            return all;
        }, 20000));
    }

    EXPECT_FALSE (first[4].valid);                 // undecodable: cached as "no pitch"
    EXPECT_TRUE (first[0].valid && first[1].valid && first[2].valid && first[3].valid);

    // Only the first 1.5 seconds of a long kick are analysed.
    {
        juce::AudioFormatManager fm;
        fm.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (fm.createReaderFor (files[3]));
        ASSERT_NE (reader, nullptr);
        juce::AudioBuffer<float> head (2, 66150);
        ASSERT_TRUE (reader->read (&head, 0, 66150, 0, true, true));
        expectSameResult (first[3], ozm::KeyDetector::detect (head, 44100.0));
    }

    // The file: XML declaration, CR LF line ends, a bare root and KEYs in code-point order with
    // their attributes in a fixed order.
    const auto text = cacheFile.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    const auto xml = readXml (cacheFile);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "DOVKeyCache");
    EXPECT_EQ (xml->getNumAttributes(), 0);
    ASSERT_EQ (xml->getNumChildElements(), (int) files.size());

    const juce::StringArray attributeOrder { "path", "size", "modified", "valid", "hz",
                                             "note", "cents", "glide", "settled", "approx" };
    juce::String previous;
    for (auto* key : xml->getChildIterator())
    {
        EXPECT_EQ (key->getTagName(), "KEY");
        juce::StringArray names;
        for (int a = 0; a < key->getNumAttributes(); ++a)
            names.add (key->getAttributeName (a));
        EXPECT_EQ (names, attributeOrder);
        EXPECT_LT (previous.compare (key->getStringAttribute ("path")), 0);
        previous = key->getStringAttribute ("path");
    }

    KeyCache restarted;
    restarted.load (cacheFile);
    for (size_t i = 0; i < files.size(); ++i)
    {
        KeyResult r;
        ASSERT_TRUE (restarted.lookup (files[i], r)) << files[i].getFileName();
        expectSameResult (r, first[i]);
    }
    EXPECT_EQ (restarted.getNumPending(), 0);
}

TEST_F (KeyCacheTest, FreshStaleAndDeletedKicks)
{
    const auto a = writeKick (tmp["a.wav"], 0.5, 50.0);
    const auto b = writeKick (tmp["b.wav"], 0.5, 55.0);
    const auto c = writeKick (tmp["c.wav"], 0.5, 60.0);
    const std::vector<juce::File> files { a, b, c };

    KeyCache cache;
    cache.load (cacheFile);
    ASSERT_TRUE (pumpUntil ([&] { return countResults (cache, files) == 3; }, 10000));
    ASSERT_TRUE (pumpUntil ([&] { return numKeyElements (cacheFile) == 3; }, 5000));
    const auto oldModified = readXml (cacheFile)->getChildElement (1)->getDoubleAttribute ("modified");

    // Once validated against the disk, a result is trusted for two seconds without looking again.
    pumpFor (2100);
    EXPECT_EQ (countResults (cache, files), 3);
    ASSERT_TRUE (a.deleteFile());
    ASSERT_TRUE (b.setLastModificationTime (b.getLastModificationTime() + juce::RelativeTime::seconds (10)));
    EXPECT_EQ (countResults (cache, files), 3);

    pumpFor (2100);
    KeyResult r;
    EXPECT_FALSE (cache.lookup (a, r));
    EXPECT_EQ (cache.getNumPending(), 0) << "a deleted kick is not queued";

    // Removal alone does not rewrite the file.
    pumpFor (300);
    EXPECT_EQ (numKeyElements (cacheFile), 3);

    EXPECT_FALSE (cache.lookup (b, r)) << "a touched kick is stale";
    EXPECT_TRUE (cache.lookup (c, r));
    ASSERT_TRUE (pumpUntil ([&] { return cache.lookup (b, r); }, 10000));
    EXPECT_TRUE (r.valid);

    // The recomputed kick is saved with its new time, and the deleted one leaves with that save.
    ASSERT_TRUE (pumpUntil ([&] { return numKeyElements (cacheFile) == 2; }, 5000));
    const auto xml = readXml (cacheFile);
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("path"), b.getFullPathName());
    EXPECT_EQ ((juce::int64) xml->getChildElement (0)->getDoubleAttribute ("modified"),
               b.getLastModificationTime().toMilliseconds());
    EXPECT_NE (xml->getChildElement (0)->getDoubleAttribute ("modified"), oldModified);
    EXPECT_EQ (xml->getChildElement (1)->getStringAttribute ("path"), c.getFullPathName());
}

TEST_F (KeyCacheTest, BadCacheFilesFallBackToAnEmptyCache)
{
    const auto kick = writeKick (tmp["kick.wav"], 0.5, 50.0);
    const auto path = kick.getFullPathName();
    const auto size = juce::String (kick.getSize());
    const auto modified = juce::String (kick.getLastModificationTime().toMilliseconds());

    // A KEY whose result no detector would give, so a hit can only have come from the file.
    const auto key = [&] (const juce::String& extra, const juce::String& note = "40")
    {
        return "<KEY path=\"" + path.replace ("&", "&amp;").replace ("<", "&lt;").replace ("\"", "&quot;")
             + "\" size=\"" + size + "\" modified=\"" + modified + "\" hz=\"82.5\" note=\"" + note
             + "\" cents=\"12.5\" glide=\"3\" settled=\"0.125\" approx=\"1\" " + extra + "/>";
    };

    struct Case
    {
        const char* name;
        juce::String content;   // written as the cache file; empty with asFolder
        bool asFolder;          // a folder (with a file in it) where the cache file should be
        bool hit;
        bool valid;
        int note;
    };

    const std::vector<Case> cases {
        { "not xml", "this is not xml <<<", false, false, false, 0 },
        { "empty", "", false, false, false, 0 },
        { "truncated", "<?xml version=\"1.0\"?>\r\n<DOVKeyCache>\r\n  " + key ("valid=\"1\"").dropLastCharacters (12), false, false, false, 0 },
        { "foreign root", "<DOV_FAVORITES>" + key ("valid=\"1\"") + "</DOV_FAVORITES>", false, false, false, 0 },
        { "unreadable", {}, true, false, false, 0 },
        { "root in other case", "<dovkeycache>" + key ("valid=\"1\"") + "</dovkeycache>", false, true, true, 40 },
        { "KEY without path ignored", "<DOVKeyCache><KEY size=\"1\" valid=\"1\" note=\"7\"/>" + key ("valid=\"1\"")
                                          + "<OTHER path=\"x\"/></DOVKeyCache>", false, true, true, 40 },
        { "valid absent", "<DOVKeyCache>" + key ({}) + "</DOVKeyCache>", false, true, false, 40 },
        { "later duplicate wins", "<DOVKeyCache>" + key ("valid=\"1\"", "30") + key ("valid=\"1\"") + "</DOVKeyCache>", false, true, true, 40 },
        { "not-a-number hz", "<DOVKeyCache>" + key ("valid=\"1\"").replace ("82.5", "nan") + "</DOVKeyCache>", false, false, false, 0 },
        { "infinite size", "<DOVKeyCache>" + key ("valid=\"1\"").replace ("size=\"" + size, "size=\"1e999") + "</DOVKeyCache>", false, false, false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        cacheFile.getParentDirectory().deleteRecursively();
        ASSERT_TRUE (cacheFile.getParentDirectory().createDirectory());
        if (c.asFolder)
            ASSERT_TRUE (cacheFile.getChildFile ("keep.txt").create());
        else
            ASSERT_TRUE (cacheFile.replaceWithText (c.content));

        {
            KeyCache cache;
            cache.load (cacheFile);

            KeyResult r;
            ASSERT_EQ (cache.lookup (kick, r), c.hit);
            if (c.hit)
            {
                EXPECT_EQ (r.valid, c.valid);
                EXPECT_EQ (r.note, c.note);
                EXPECT_EQ (r.cents, 12.5f);
                EXPECT_TRUE (r.approx);
                EXPECT_EQ (cache.getNumPending(), 0);
                continue;
            }

            // A miss is analysed, and the result replaces the bad file at the next save.
            ASSERT_TRUE (pumpUntil ([&] { return cache.lookup (kick, r); }, 10000));
            EXPECT_TRUE (r.valid);
            EXPECT_NE (r.note, 40);
        }

        if (c.asFolder)
        {
            EXPECT_TRUE (cacheFile.isDirectory());
            EXPECT_TRUE (cacheFile.getChildFile ("keep.txt").existsAsFile());
        }
        else
        {
            const auto xml = readXml (cacheFile);
            ASSERT_NE (xml, nullptr);
            EXPECT_EQ (xml->getTagName(), "DOVKeyCache");
            EXPECT_EQ (xml->getNumChildElements(), 1);
        }
    }
}

/** A wav header only: claims as given, followed by a little silence. */
void writeWavHeader (const juce::File& f, int channels, juce::uint32 rate, int bits, juce::uint32 dataBytes)
{
    juce::MemoryOutputStream m;
    const int blockAlign = channels * bits / 8;
    m.write ("RIFF", 4);
    m.writeInt ((int) (36 + dataBytes));
    m.write ("WAVEfmt ", 8);
    m.writeInt (16);
    m.writeShort (1);
    m.writeShort ((short) channels);
    m.writeInt ((int) rate);
    m.writeInt ((int) (rate * (juce::uint32) blockAlign));
    m.writeShort ((short) blockAlign);
    m.writeShort ((short) bits);
    m.write ("data", 4);
    m.writeInt ((int) dataBytes);
    m.writeRepeatedByte (0, 4096);
    ASSERT_TRUE (f.replaceWithData (m.getData(), m.getDataSize()));
}

TEST_F (KeyCacheTest, HugeClaimsInAudioHeadersAreCachedAsNoPitch)
{
    const auto manyChannels = tmp["many channels.wav"];
    const auto hugeRate = tmp["huge rate.wav"];
    writeWavHeader (manyChannels, 32767, 44100, 16, 0x7ffffff0u);
    writeWavHeader (hugeRate, 1, 2000000000u, 8, 0x7ffffff0u);

    // The headers really do claim gigabytes of samples for the first 1.5 seconds.
    juce::AudioFormatManager fm;
    fm.registerBasicFormats();
    for (const auto& f : { manyChannels, hugeRate })
    {
        std::unique_ptr<juce::AudioFormatReader> reader (fm.createReaderFor (f));
        ASSERT_NE (reader, nullptr) << f.getFileName();
        const auto head = std::min (reader->lengthInSamples, (juce::int64) (reader->sampleRate * 1.5));
        EXPECT_GT (head * (juce::int64) reader->numChannels, (juce::int64) 100000000);
    }

    KeyCache cache;
    cache.load (cacheFile);
    KeyResult r;
    for (const auto& f : { manyChannels, hugeRate })
    {
        ASSERT_TRUE (pumpUntil ([&] { return cache.lookup (f, r); }, 10000)) << f.getFileName();
        EXPECT_FALSE (r.valid);
    }
}
} // namespace
