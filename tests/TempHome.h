#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

/** Points HOME at a fresh temporary folder for the life of the process part that owns it, so
    that nothing touches the real user's DOV folder (ui.xml, favourites, key cache, user kicks).
    Create it before JUCE is initialised; the folder is removed when it goes. */
class TempHome
{
public:
    explicit TempHome (const char* prefix)
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile (juce::String (prefix) + "-XXXXXX").getFullPathName().toStdString();
        if (const char* made = mkdtemp (pattern.data()))
        {
            folder = juce::File (made);
            setenv ("HOME", made, 1);
            unsetenv ("XDG_CONFIG_HOME");
        }
    }

    ~TempHome()
    {
        if (keep == nullptr)
            folder.deleteRecursively();
    }

    bool isValid() const { return folder != juce::File(); }

    juce::File folder;

private:
    const char* keep = std::getenv ("DOV_KEEP_TEST_HOME");
};
