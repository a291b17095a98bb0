// Kick file names, as any sound designer (or a damaged disk) may have written them. Names reach
// the program the way the file system hands them over: NUL-terminated bytes, not always UTF-8.
#include "FuzzSupport.h"
#include "library/DisplayName.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string bytes (reinterpret_cast<const char*> (data), size);
    const juce::String name (juce::CharPointer_UTF8 (bytes.c_str())); // stops at the first NUL
    const auto shown = ozm::makePresetDisplayName (name);
    (void) ozm::makePresetDisplayName (shown);
    return 0;
}
