// "keycache.xml" as the analysis store imports it once.
#include "FuzzSupport.h"
#include "analysis/AnalysisStore.h"

// Feeds the bytes to importKeyCacheOnce with the database and its -wal and -shm companions deleted
// first, so that no input meets rows left by an earlier one.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto f = fuzz::writeInput ("keycache.xml", data, size);
    const auto database = f.getSiblingFile ("analysis.db");
    for (const char* suffix : { "", "-wal", "-shm" })
        database.getSiblingFile (database.getFileName() + suffix).deleteFile();
    ozm::AnalysisStore store (database);
    store.importKeyCacheOnce (f);
    return 0;
}
