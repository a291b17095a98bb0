// Kick file names, as any sound designer may have written them. Names reach the program as JUCE
// strings, which can only hold well-formed UTF-8 (JUCE 7.0.5 overruns while building a string
// from anything else, overlong forms included), so other byte sequences are left out here.
#include "FuzzSupport.h"
#include "library/DisplayName.h"

#include <string>

namespace
{
/** Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF, no NUL. */
bool isWellFormedUtf8 (const std::string& s)
{
    for (size_t i = 0; i < s.size();)
    {
        const auto c = (unsigned char) s[i];
        int extra = 0;
        uint32_t cp = 0, minimum = 0;

        if (c == 0)                return false;
        if (c < 0x80)              { ++i; continue; }
        if ((c & 0xe0) == 0xc0)    { extra = 1; cp = c & 0x1f; minimum = 0x80; }
        else if ((c & 0xf0) == 0xe0) { extra = 2; cp = c & 0x0f; minimum = 0x800; }
        else if ((c & 0xf8) == 0xf0) { extra = 3; cp = c & 0x07; minimum = 0x10000; }
        else                       return false;

        if (i + (size_t) extra >= s.size())
            return false;

        for (int k = 1; k <= extra; ++k)
        {
            const auto n = (unsigned char) s[i + (size_t) k];
            if ((n & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (n & 0x3f);
        }

        if (cp < minimum || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;

        i += (size_t) extra + 1;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string bytes (reinterpret_cast<const char*> (data), size);
    if (! isWellFormedUtf8 (bytes))
        return 0;

    const juce::String name (juce::CharPointer_UTF8 (bytes.c_str()));
    const auto shown = ozm::makePresetDisplayName (name);
    (void) ozm::makePresetDisplayName (shown);
    return 0;
}
