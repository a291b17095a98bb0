#include "FuzzSupport.h"

#include <cstdlib>

namespace fuzz
{
namespace
{
struct Environment
{
    Environment()
    {
        // Keep the fuzzer away from the real user's files.
        char homeTemplate[] = "/tmp/dov-fuzz-home-XXXXXX";
        if (const char* home = mkdtemp (homeTemplate))
        {
            setenv ("HOME", home, 1);
            unsetenv ("XDG_CONFIG_HOME");
            folder = juce::File (home);
        }
    }

    juce::File folder;
    juce::ScopedJuceInitialiser_GUI juce;
    DovAudioProcessor processor;
};

Environment& environment()
{
    static auto* env = new Environment(); // lives until the process ends, as the fuzzer does
    return *env;
}
} // namespace

DovAudioProcessor& processor() { return environment().processor; }

juce::File writeInput (const juce::String& name, const uint8_t* data, size_t size)
{
    auto f = environment().folder.getChildFile ("input").getChildFile (name);
    f.getParentDirectory().createDirectory();
    f.replaceWithData (data, size);
    return f;
}
} // namespace fuzz
