// "keycache.xml" as loaded when an instance starts.
#include "FuzzSupport.h"
#include "keys/KeyCache.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto f = fuzz::writeInput ("keycache.xml", data, size);
    ozm::KeyCache cache;
    cache.load (f);
    ozm::KeyResult result;
    cache.lookup (f, result);
    return 0;
}
