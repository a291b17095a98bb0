#include "FuzzSupport.h"
#include "TempHome.h"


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
