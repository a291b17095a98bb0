// Helper for the analysis store's crash test: a process that writes, reads and analyses
// against one database until it is killed.
//
// Usage: dov_analysis_hammer <database> <id> <seed> [kick folder]
// Writes testrows::hammerRow (id, n) for n = 0, 1, 2 ... in batches of 1 to 40 rows, printing
// "c <first> <last>" after each batch is committed. Between batches it reads rows of other
// writers (ids below its own) and checks them whole, printing "bad <path>" and exiting 3 for a
// torn one; with a kick folder it also analyses one of its kicks and stores the result.
// Exit 1 on bad arguments; otherwise it runs until killed.
//
// Or: dov_analysis_hammer <database> claim <leaseMs> <path>...
// Claims the paths, prints "held <n>" and waits to be killed.
//
// Or: dov_analysis_hammer <database> once
// Writes and reads one row, prints "wrote <0|1> read <0|1>" and each trouble the store met
// ("trouble <n>"), and exits 0.

#include "AnalysisRows.h"
#include "analysis/KickAnalysis.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc < 3 || (argc < 4 && juce::String (argv[2]) != "once"))
        return 1;

    const juce::File database (juce::String::fromUTF8 (argv[1]));
    if (juce::String (argv[2]) == "once")
    {
        ozm::AnalysisStore store (database);
        const bool wrote = store.write ({ { "/once/kick.wav", testrows::make (1) } });
        ozm::StoredAnalysis row;
        const bool read = store.read ("/once/kick.wav", row);
        std::printf ("wrote %d read %d", wrote ? 1 : 0, read ? 1 : 0);
        for (auto t = store.takeTrouble(); t != ozm::AnalysisStore::Trouble::none; t = store.takeTrouble())
            std::printf (" trouble %d", (int) t);
        std::printf ("\n");
        return 0;
    }
    if (juce::String (argv[2]) == "claim")
    {
        ozm::AnalysisStore store (database);
        std::vector<juce::String> paths;
        for (int i = 4; i < argc; ++i)
            paths.push_back (juce::String::fromUTF8 (argv[i]));
        std::printf ("held %d\n", (int) store.claim (paths, juce::String (argv[3]).getIntValue()).size());
        std::fflush (stdout);
        for (;;)
            juce::Thread::sleep (1000);
    }
    const int id = juce::String (argv[2]).getIntValue();
    juce::Random random (juce::String (argv[3]).getLargeIntValue());
    juce::Array<juce::File> kicks;
    if (argc > 4)
        kicks = juce::File (juce::String::fromUTF8 (argv[4])).findChildFiles (juce::File::findFiles, false, "*.wav");

    ozm::AnalysisStore store (database);
    for (int n = 0;;)
    {
        std::vector<ozm::AnalysisStore::Row> batch;
        const int count = 1 + random.nextInt (40);
        for (int i = 0; i < count; ++i)
            batch.emplace_back (testrows::hammerPath (id, n + i), testrows::hammerRow (id, n + i));
        if (store.write (batch))
        {
            std::printf ("c %d %d\n", n, n + count - 1);
            std::fflush (stdout);
        }
        n += count;

        for (int i = 0; i < 5 && id > 0; ++i)
        {
            const int other = random.nextInt (id);
            const int m = random.nextInt (200);
            ozm::StoredAnalysis read;
            const auto path = testrows::hammerPath (other, m);
            if (store.read (path, read, ozm::AnalysisStore::Prints::all)
                && testrows::differences (read, testrows::hammerRow (other, m)).isNotEmpty())
            {
                std::printf ("bad %s\n", path.toRawUTF8());
                std::fflush (stdout);
                return 3;
            }
        }

        if (! kicks.isEmpty())
        {
            const auto kick = kicks[random.nextInt (kicks.size())];
            ozm::StoredAnalysis row;
            row.stamp = ozm::FileStamp::of (kick).value_or (ozm::FileStamp {});
            row.version = ozm::analysis::analysisVersion;
            row.hasPrints = true;
            row.analysis = ozm::analysis::analyseFile (kick);
            store.write ({ { kick.getFullPathName(), row } });
        }
    }
}
