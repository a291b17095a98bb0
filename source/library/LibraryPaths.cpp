#include "library/LibraryPaths.h"

#include <cstdlib>

namespace ozm::paths
{
juce::File machineFolder()
{
    // The framework reads the desktop's folder settings file on every request, and the library
    // asks once or more per kick (5,000 kicks: thousands of file reads). The answer depends only
    // on these two variables, so it is kept per thread until either changes.
    const auto variable = [] (const char* name)
    {
        const char* value = std::getenv (name);
        return juce::String (value != nullptr ? value : "");
    };
    const auto key = variable ("HOME") + '\n' + variable ("XDG_CONFIG_HOME");

    thread_local juce::String cachedKey;
    thread_local juce::File cached;
    if (key != cachedKey || cached == juce::File())
    {
        cached = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                     .getChildFile ("Quorvane")
                     .getChildFile ("DOV");
        cachedKey = key;
    }
    return cached;
}

juce::File userKicksRoot()
{
    return machineFolder().getChildFile ("User Kicks");
}

juce::String relativePath (const juce::File& file, const juce::File& folder)
{
    if (! file.isAChildOf (folder))
        return {};
    const auto base = folder.getFullPathName();
    const int skip = base.length() + (base.endsWithChar (juce::File::getSeparatorChar()) ? 0 : 1);
    return file.getFullPathName().substring (skip).replaceCharacter ('\\', '/');
}
} // namespace ozm::paths
