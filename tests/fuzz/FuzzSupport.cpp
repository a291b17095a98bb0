#include "FuzzSupport.h"
#include "TempHome.h"

#include <cstdlib>

namespace fuzz
{
namespace
{
struct Environment
{
    TempHome home { "dov-fuzz-home" }; // keeps the fuzzer away from the real user's files
    juce::File& folder = home.folder;
    juce::ScopedJuceInitialiser_GUI juce;
    DovAudioProcessor processor;
};

Environment* env = nullptr;

Environment& environment()
{
    // Lives until the fuzzer exits, and goes before JUCE's own statics do, so that its
    // singletons and leak checks find everything released.
    if (env == nullptr)
    {
        env = new Environment();
        std::atexit ([]
        {
            delete env;
            env = nullptr;
        });
    }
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
