#include <gtest/gtest.h>

#include "TestUtils.h"
#include "analysis/AnalysisService.h"
#include "analysis/AnalysisStore.h"
#include "analysis/KickScan.h"
#include "engine/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using ozm::AnalysisStore;
using ozm::AnalysisService;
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
    Results arrive in request order give or take the kicks the workers hold (up to a batch each,
    and a worker the system holds back may fall a batch further behind), so a kick far before
    one with a result must have one too. A queue served in any other order leaves gaps of most
    of the list. */
int countResults (AnalysisService& cache, const std::vector<juce::File>& kicks, bool* inOrder = nullptr, int workers = 1)
{
    int count = 0;
    int lastWithResult = -1;
    KeyResult r;

    for (auto i = kicks.size(); i-- > 0;)
    {
        if (cache.lookup (kicks[i], r))
        {
            lastWithResult = std::max (lastWithResult, (int) i);
            ++count;
        }
        else if (lastWithResult - (int) i >= 2 * workers * ozm::KeyDetector::kicksSideBySide + 8 && inOrder != nullptr)
        {
            *inOrder = false;
        }
    }
    return count;
}

/** The stored row of a kick, read through a connection of its own as another process would. */
bool storedRow (const juce::File& db, const juce::File& kick, ozm::StoredAnalysis& row)
{
    AnalysisStore store (db);
    return store.read (kick.getFullPathName(), row);
}

juce::int64 numStoredRows (const juce::File& db)
{
    AnalysisStore store (db);
    return store.countRows();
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

struct AnalysisServiceTest : ::testing::Test
{
    testutil::TempDir tmp;
    juce::File cacheFile = tmp["machine"].getChildFile (AnalysisStore::fileName);
    juce::File legacyFile = tmp["machine"].getChildFile (AnalysisService::legacyFileName);
};

/** 300 kicks shared by the batch tests; writing them once keeps the suite quick. */
struct AnalysisServiceBatchTest : AnalysisServiceTest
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

TEST_F (AnalysisServiceBatchTest, ManyKicksAreQueuedOnceAnalysedInOrderAndNotifiedThrottled)
{
    // One worker whatever the machine, so that the order below means the same everywhere: with
    // more, one kept waiting behind this busy thread (workers run below normal priority) falls
    // behind the others by as much as the system lets it.
    constexpr int workers = 1;
    AnalysisService cache (cacheFile, workers);

    int callbacks = 0;
    int resultsAtLastCallback = 0;
    const auto subscription = cache.onResults ([&]
    {
        ++callbacks;
        resultsAtLastCallback = countResults (cache, kicks);
    });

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
        const int done = countResults (cache, kicks, &inOrder, workers);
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

    // Committed by the time the queue ran empty, one row per kick.
    EXPECT_EQ (numStoredRows (cacheFile), (juce::int64) kicks.size());
    AnalysisStore store (cacheFile);
    EXPECT_EQ (store.integrityCheck(), "ok");
}

TEST_F (AnalysisServiceBatchTest, DestroyingWhileBusyStopsPromptlyAndCommitsWhatWasComputed)
{
    auto cache = std::make_unique<AnalysisService> (cacheFile);

    int callbacks = 0;
    const auto subscription = cache->onResults ([&] { ++callbacks; });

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

    // Every kick analysed before the stop was committed, and no more.
    const auto saved = (int) numStoredRows (cacheFile);
    EXPECT_GE (saved, seen);
    EXPECT_LT (saved, (int) kicks.size());

    AnalysisService reloaded (cacheFile);
    int found = 0;
    for (const auto& k : kicks)
    {
        ozm::StoredAnalysis row;
        if (storedRow (cacheFile, k, row))
        {
            EXPECT_TRUE (reloaded.lookup (k, r)) << k.getFileName();
            ++found;
        }
    }
    EXPECT_EQ (found, saved);
    EXPECT_EQ (reloaded.getNumPending(), 0);
}

TEST_F (AnalysisServiceTest, ResultsSurviveARestartThroughTheStore)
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
        AnalysisService cache (cacheFile);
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

    // One row per kick, made for the file as it is, by the current analysis; the broken file
    // stored as unreadable with the reason.
    ASSERT_EQ (numStoredRows (cacheFile), (juce::int64) files.size());
    for (const auto& f : files)
    {
        ozm::StoredAnalysis row;
        ASSERT_TRUE (storedRow (cacheFile, f, row)) << f.getFileName();
        EXPECT_TRUE (row.isCurrentFor (*ozm::FileStamp::of (f), ozm::analysis::analysisVersion)) << f.getFileName();
        EXPECT_EQ (row.analysis.readable, f != files.back()) << f.getFileName();
    }
    ozm::StoredAnalysis broken;
    ASSERT_TRUE (storedRow (cacheFile, files.back(), broken));
    EXPECT_TRUE (broken.analysis.error.isNotEmpty());

    AnalysisService restarted (cacheFile);
    for (size_t i = 0; i < files.size(); ++i)
    {
        KeyResult r;
        ASSERT_TRUE (restarted.lookup (files[i], r)) << files[i].getFileName();
        expectSameResult (r, first[i]);
    }
    EXPECT_EQ (restarted.getNumPending(), 0);
}

TEST_F (AnalysisServiceTest, FreshStaleAndDeletedKicks)
{
    const auto a = writeKick (tmp["a.wav"], 0.5, 50.0);
    const auto b = writeKick (tmp["b.wav"], 0.5, 55.0);
    const auto c = writeKick (tmp["c.wav"], 0.5, 60.0);
    const std::vector<juce::File> files { a, b, c };

    AnalysisService cache (cacheFile);
    ASSERT_TRUE (pumpUntil ([&] { return countResults (cache, files) == 3; }, 10000));
    ASSERT_TRUE (pumpUntil ([&] { return numStoredRows (cacheFile) == 3; }, 5000));
    ozm::StoredAnalysis before;
    ASSERT_TRUE (storedRow (cacheFile, b, before));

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

    EXPECT_FALSE (cache.lookup (b, r)) << "a touched kick is stale";
    EXPECT_TRUE (cache.lookup (c, r));
    ASSERT_TRUE (pumpUntil ([&] { return cache.lookup (b, r); }, 10000));
    EXPECT_TRUE (r.valid);

    // The recomputed kick is stored with its new time. A missing file keeps its row: it may be
    // on a drive that is only unplugged.
    ozm::StoredAnalysis after;
    ASSERT_TRUE (pumpUntil ([&] { return storedRow (cacheFile, b, after) && after.stamp != before.stamp; }, 5000));
    EXPECT_EQ (after.stamp, *ozm::FileStamp::of (b));
    EXPECT_EQ (numStoredRows (cacheFile), 3);
}

TEST_F (AnalysisServiceTest, ResultsOfOtherProcessesAreUsedWithoutAnalysing)
{
    const auto kick = writeKick (tmp["kick.wav"], 0.5, 50.0);
    const auto stamp = *ozm::FileStamp::of (kick);

    // Figures no analysis would give, so a hit can only have come from the row.
    ozm::StoredAnalysis row;
    row.stamp = stamp;
    row.version = ozm::analysis::analysisVersion;
    row.hasPrints = true;
    row.analysis.readable = true;
    row.analysis.key.valid = true;
    row.analysis.key.note = 100;
    row.analysis.loudnessLufs = -3.25f;
    row.analysis.soundPrint[7] = 0.5f;
    row.analysis.contentPrint[9] = 0.25f;

    struct Case
    {
        const char* name;
        int version;
        juce::int64 sizeDelta;
        bool keyHit, analysisHit;
    };
    const Case cases[] {
        { "current", ozm::analysis::analysisVersion, 0, true, true },
        { "key only, imported", AnalysisStore::keyOnlyVersion, 0, true, false },
        { "made for another size", ozm::analysis::analysisVersion, 1, false, false },
        { "another analysis version", ozm::analysis::analysisVersion + 1, 0, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto stored = row;
        stored.version = c.version;
        stored.stamp.size = stamp.size + c.sizeDelta;
        {
            AnalysisStore other (cacheFile);
            ASSERT_TRUE (other.write ({ { kick.getFullPathName(), stored } }));
        }

        AnalysisService cache (cacheFile);
        KeyResult key;
        ASSERT_EQ (cache.lookup (kick, key), c.keyHit);
        if (c.keyHit)
        {
            EXPECT_EQ (key.note, 100);
        }

        ozm::analysis::KickAnalysis full;
        const bool hit = cache.lookupAnalysis (kick, full);
        // A miss may already be analysed here by the time of the second look-up, never answered by the row.
        if (! c.analysisHit && hit)
            EXPECT_NE (full.loudnessLufs, -3.25f);
        ASSERT_TRUE (hit || ! c.analysisHit);
        if (c.analysisHit)
        {
            EXPECT_EQ (full.loudnessLufs, -3.25f);
            EXPECT_EQ (full.soundPrint[7], 0.5f);
            EXPECT_EQ (full.contentPrint[9], 0.25f);
            EXPECT_EQ (cache.getNumPending(), 0);
            continue;
        }

        // Analysed here instead, and the row replaced for everyone.
        ASSERT_TRUE (pumpUntil ([&] { return cache.lookupAnalysis (kick, full); }, 10000));
        EXPECT_NE (full.loudnessLufs, -3.25f);
        ozm::StoredAnalysis now;
        ASSERT_TRUE (pumpUntil ([&] { return storedRow (cacheFile, kick, now) && now.isCurrentFor (stamp, ozm::analysis::analysisVersion); }, 5000));
        EXPECT_EQ (now.analysis.loudnessLufs, full.loudnessLufs);
    }
}

TEST_F (AnalysisServiceTest, TheOldKeyCacheIsImportedOnceWhereItStillMatchesItsFiles)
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
        juce::String content;   // written as keycache.xml; empty with asFolder
        bool asFolder;          // a folder (with a file in it) where the file should be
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
        { "the file changed since", "<DOVKeyCache>" + key ("valid=\"1\"").replace ("size=\"" + size, "size=\"7") + "</DOVKeyCache>", false, false, false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        cacheFile.getParentDirectory().deleteRecursively();
        ASSERT_TRUE (cacheFile.getParentDirectory().createDirectory());
        if (c.asFolder)
        {
            ASSERT_TRUE (legacyFile.getChildFile ("keep.txt").create());
        }
        else
        {
            ASSERT_TRUE (legacyFile.replaceWithText (c.content));
        }

        {
            AnalysisService cache (cacheFile);

            // The first miss starts the workers, which import before anything else.
            KeyResult r;
            EXPECT_FALSE (cache.lookup (kick, r));
            ASSERT_TRUE (pumpUntil ([&] { return cache.lookup (kick, r); }, 10000));
            if (c.hit)
            {
                EXPECT_EQ (r.valid, c.valid);
                EXPECT_EQ (r.note, c.note);
                EXPECT_EQ (r.cents, 12.5f);
                EXPECT_TRUE (r.approx);
            }
            else
            {
                EXPECT_TRUE (r.valid);
                EXPECT_NE (r.note, 40);
            }
        }

        // Left alone, and never read again: a later old DOV may still write it.
        if (c.asFolder)
        {
            EXPECT_TRUE (legacyFile.getChildFile ("keep.txt").existsAsFile());
        }
        else
        {
            EXPECT_EQ (legacyFile.loadFileAsString(), c.content);
        }

        ASSERT_TRUE (legacyFile.deleteRecursively());
        ASSERT_TRUE (legacyFile.replaceWithText ("<DOVKeyCache>" + key ("valid=\"1\"", "30") + "</DOVKeyCache>"));
        {
            AnalysisStore store (cacheFile);
            store.importKeyCacheOnce (legacyFile);
        }
        ozm::StoredAnalysis row;
        ASSERT_TRUE (storedRow (cacheFile, kick, row));
        EXPECT_NE (row.analysis.key.note, 30);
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

TEST_F (AnalysisServiceTest, HugeClaimsInAudioHeadersAreCachedAsNoPitch)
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

    AnalysisService cache (cacheFile);
    KeyResult r;
    for (const auto& f : { manyChannels, hugeRate })
    {
        ASSERT_TRUE (pumpUntil ([&] { return cache.lookup (f, r); }, 10000)) << f.getFileName();
        EXPECT_FALSE (r.valid);
    }
}
//==============================================================================
TEST (Broadcaster, ASubscriptionHearsUntilItEndsWhereverItEnds)
{
    ozm::Broadcaster broadcaster;
    int first = 0, second = 0, third = 0;
    auto a = broadcaster.subscribe ([&] { ++first; });
    ozm::Broadcaster::Subscription b;
    {
        auto scoped = broadcaster.subscribe ([&] { ++third; });
        b = broadcaster.subscribe ([&]
        {
            ++second;
            a.reset(); // a listener may end another during a notification: it is not called after
        });
        broadcaster.notify();
    }
    EXPECT_EQ (third, 1) << "called while it lived";
    EXPECT_EQ (first, 1) << "called before b ended it";
    EXPECT_EQ (second, 1);
    EXPECT_EQ (broadcaster.numListeners(), 1u) << "the scoped one ended with its scope, a by reset";

    broadcaster.notify();
    EXPECT_EQ (first, 1);
    EXPECT_EQ (second, 2);
    EXPECT_EQ (third, 1);

    // A subscription may outlive what it listens to.
    auto outliving = std::make_unique<ozm::Broadcaster>();
    auto late = outliving->subscribe ([] {});
    outliving.reset();
    EXPECT_FALSE (late.isActive());
    late.reset();
}

TEST (AnalysisServiceShared, InstancesInOneProcessShareOneServiceAndItsWorkers)
{
    testutil::TempDir tmp;
    const auto kick = writeKick (tmp["shared.wav"], 0.5, 50.0);

    auto first = std::make_unique<DovAudioProcessor>();
    DovAudioProcessor second;
    ASSERT_EQ (&*first->analysis, &*second.analysis);
    EXPECT_EQ (first->analysis->getDatabaseFile(), AnalysisStore::defaultFile());

    // Asked through both, the kick is queued and analysed once.
    KeyResult r;
    EXPECT_FALSE (first->analysis->lookup (kick, r));
    EXPECT_FALSE (second.analysis->lookup (kick, r));
    ASSERT_TRUE (pumpUntil ([&] { return second.analysis->lookup (kick, r); }, 10000));
    EXPECT_TRUE (r.valid);

    int workerThreads = 0;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        workerThreads += task.getChildFile ("comm").loadFileAsString().startsWith ("DOV analysis") ? 1 : 0;
    EXPECT_EQ (workerThreads, AnalysisService::numWorkers()) << "one set of workers for both instances";

    // The service lives on with the other instance, and goes with the last.
    first.reset();
    EXPECT_TRUE (second.analysis->lookup (kick, r));
}

TEST_F (AnalysisServiceBatchTest, TheWholeLibraryIsAnalysedUnaskedAndProgressSaysHowFar)
{
    // A third of the library analysed before, as by another process or the tool.
    {
        AnalysisStore store (cacheFile);
        ozm::scan::Options options;
        options.store = &store;
        ozm::scan::analyseAll ({ kicks.begin(), kicks.begin() + 100 }, options);
    }

    std::vector<juce::File> library = kicks; // outlives the service, which lists it on a thread of its own
    AnalysisService service (cacheFile, 2);
    EXPECT_EQ (service.getProgress().total, 0) << "nothing known before the library is listed";

    std::vector<ozm::analysis::Progress> seen;
    const auto subscription = service.onResults ([&] { seen.push_back (service.getProgress()); });
    service.setLibrary ([&library] { return library; });

    ASSERT_TRUE (pumpUntil ([&] { return ! seen.empty() && seen.back().total == 300 && seen.back().complete(); }, 120000));
    EXPECT_GE (seen.front().analysed, 100) << "what the store held counts at once";
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE (seen[i].analysed, seen[i - 1].analysed) << "progress never goes back";
    EXPECT_EQ (service.getNumAnalysedHere(), 200) << "only what the store lacked";
    EXPECT_EQ (numStoredRows (cacheFile), 300);

    // The library's kicks are in the store, not kept by the service: a big library costs no
    // memory per process.
    ozm::analysis::KickAnalysis kept;
    EXPECT_FALSE (service.peekAnalysis (kicks[250], kept));

    // A kick changed on disk and a kick added are analysed once the library is listed again.
    const auto changed = kicks[7];
    ASSERT_TRUE (changed.setLastModificationTime (changed.getLastModificationTime() + juce::RelativeTime::seconds (10)));
    library.push_back (writeKick (tmp["added.wav"], 0.5, 50.0));
    service.libraryChanged();
    ASSERT_TRUE (pumpUntil ([&] { return service.getProgress().total == 301 && service.getProgress().complete()
                                      && service.getNumPending() == 0; }, 20000));
    EXPECT_EQ (service.getNumAnalysedHere(), 202);
    ozm::StoredAnalysis row;
    ASSERT_TRUE (storedRow (cacheFile, changed, row));
    EXPECT_TRUE (row.isCurrentFor (*ozm::FileStamp::of (changed), ozm::analysis::analysisVersion));
}

TEST_F (AnalysisServiceBatchTest, ServicesOnOneStoreShareTheLibraryThroughClaims)
{
    // Three services on one store are three processes as far as the store can tell. The store
    // exists already, as it does after the first run.
    AnalysisStore (cacheFile).countRows();
    std::vector<std::unique_ptr<AnalysisService>> services;
    for (int i = 0; i < 3; ++i)
    {
        services.push_back (std::make_unique<AnalysisService> (cacheFile, 1));
        services.back()->setLibrary ([] { return kicks; });
    }
    ASSERT_TRUE (pumpUntil ([&]
    {
        return std::all_of (services.begin(), services.end(), [] (const auto& s)
        {
            return s->getProgress().total == 300 && s->getProgress().complete() && s->getNumPending() == 0;
        });
    }, 120000));

    int analysed = 0;
    for (const auto& s : services)
    {
        analysed += s->getNumAnalysedHere();
        EXPECT_GT (s->getNumAnalysedHere(), 0) << "each took part";
    }
    EXPECT_EQ (numStoredRows (cacheFile), 300);
    EXPECT_LE (analysed, 300 + 2 * ozm::KeyDetector::kicksSideBySide) << "each kick analysed once, give or take a batch";
}
TEST_F (AnalysisServiceBatchTest, AKilledAppLosesNothingItStoredAndHoldsNoKickForEver)
{
    // A library big enough to be killed in the middle of: the batch's kicks in seven folders.
    testutil::TempDir libraryDir;
    std::vector<juce::File> library;
    for (int copy = 0; copy < 7; ++copy)
    {
        const auto folder = libraryDir["pack " + juce::String (copy)];
        ASSERT_TRUE (folder.createDirectory());
        for (const auto& k : kicks)
            if (k.copyFileTo (folder.getChildFile (k.getFileName())))
                library.push_back (folder.getChildFile (k.getFileName()));
    }
    std::sort (library.begin(), library.end());
    const auto total = (int) library.size();

    constexpr int leaseMs = 1500;
    juce::ChildProcess app;
    ASSERT_TRUE (app.start (juce::StringArray { DOV_LIBRARY_ANALYSER, cacheFile.getFullPathName(), libraryDir.dir.getFullPathName(),
                                                juce::String (leaseMs) }, juce::ChildProcess::wantStdOut));

    // Killed once it has stored some of the library, part way through.
    juce::String output;
    int analysedByThen = 0;
    for (char buffer[256]; analysedByThen < 100;)
    {
        const int n = app.readProcessOutput (buffer, sizeof (buffer) - 1);
        if (n <= 0)
            break;
        output += juce::String::fromUTF8 (buffer, n);
        juce::StringArray lines;
        lines.addLines (output.upToLastOccurrenceOf ("\n", false, false));
        for (const auto& line : lines)
            if (const auto fields = juce::StringArray::fromTokens (line, " ", ""); fields.size() == 3 && fields[0] == "p")
                analysedByThen = fields[1].getIntValue();
    }
    ASSERT_TRUE (app.kill());
    app.waitForProcessToFinish (5000);
    ASSERT_GT (analysedByThen, 0) << output;
    const auto stored = numStoredRows (cacheFile);
    ASSERT_LT (stored, (juce::int64) total) << "killed before it was done";

    // Another app finishes the library: what was stored is not analysed again, and the kicks the
    // killed one held are taken over once its lease runs out.
    AnalysisService survivor (cacheFile, 1, leaseMs);
    survivor.setLibrary ([&library] { return library; });
    ASSERT_TRUE (pumpUntil ([&] { return survivor.getProgress().total == total && survivor.getProgress().complete()
                                      && survivor.getNumPending() == 0; }, 60000));
    EXPECT_EQ (numStoredRows (cacheFile), (juce::int64) total);
    EXPECT_LE (survivor.getNumAnalysedHere(), total - (int) stored);
    AnalysisStore store (cacheFile);
    EXPECT_EQ (store.integrityCheck(), "ok");
}
} // namespace
