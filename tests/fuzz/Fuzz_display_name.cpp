// Kick file names, as any sound designer (or a damaged disk) may have written them.
#include "FuzzSupport.h"
#include "library/DisplayName.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto name = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    const auto shown = ozm::makePresetDisplayName (name);
    (void) ozm::makePresetDisplayName (shown);
    return 0;
}
