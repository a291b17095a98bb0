// "analysis.db" as any program could have left it: the store opens it, reads, writes and claims.
// Whatever the file holds, nothing crashes, every value read is one our analysis could make, and
// a row written is read back as it was.
#include "FuzzSupport.h"
#include "analysis/AnalysisStore.h"
#include "tools/AnalysisRows.h"

#include <cmath>

namespace
{
void require (bool condition)
{
    if (! condition)
        __builtin_trap();
}

void checkRow (const ozm::StoredAnalysis& row)
{
    const auto& a = row.analysis;
    require (std::isfinite (a.key.hz) && std::isfinite (a.key.cents) && std::isfinite (a.loudnessLufs)
             && std::isfinite (a.truePeakDbtp) && std::isfinite (a.lengthSeconds) && std::isfinite (a.sampleRate));
    for (const auto v : a.soundPrint)
        require (std::isfinite (v));
    for (const auto v : a.contentPrint)
        require (std::isfinite (v));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto database = fuzz::writeInput ("store/analysis.db", data, size);
    // What an earlier input left beside it (journals, set-aside files) goes first.
    for (const auto& f : database.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false))
        if (f != database)
            f.deleteRecursively();

    ozm::AnalysisStore::Options options;
    options.lockedTooLongMs = 50;
    options.busyPauseMs = -1;
    ozm::AnalysisStore store (database, options);

    ozm::StoredAnalysis row;
    if (store.read ("/k/a.wav", row, ozm::AnalysisStore::Prints::all))
        checkRow (row);
    for (const auto prints : { ozm::AnalysisStore::Prints::none, ozm::AnalysisStore::Prints::sound, ozm::AnalysisStore::Prints::all })
        store.readUnder (juce::File ("/k"), prints, [] (const juce::String& path, const ozm::StoredAnalysis& r)
        {
            require (path.getNumBytesAsUTF8() <= 4096);
            checkRow (r);
        });

    const auto written = testrows::make (7);
    if (store.write ({ { "/k/a.wav", written } }))
    {
        ozm::StoredAnalysis back;
        require (store.read ("/k/a.wav", back, ozm::AnalysisStore::Prints::all));
        require (testrows::differences (back, written).isEmpty());
    }
    store.claim ({ database.getFullPathName() }, 1000);
    store.takeNotice();
    store.forget ({ "/k/a.wav" });
    while (store.takeTrouble() != ozm::AnalysisStore::Trouble::none)
    {
    }
    return 0;
}
