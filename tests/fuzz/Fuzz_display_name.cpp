// Kick file names, as any sound designer may have written them. Names reach the program as JUCE
// strings, which can only hold valid UTF-8 (JUCE 7.0.5 overruns while building a string from
// anything else), so other byte sequences are left out here.
#include "FuzzSupport.h"
#include "library/DisplayName.h"

#include <limits>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string bytes (reinterpret_cast<const char*> (data), size);
    if (! juce::CharPointer_UTF8::isValidString (bytes.c_str(), std::numeric_limits<int>::max()))
        return 0;

    const juce::String name (juce::CharPointer_UTF8 (bytes.c_str())); // up to the first NUL
    const auto shown = ozm::makePresetDisplayName (name);
    (void) ozm::makePresetDisplayName (shown);
    return 0;
}
