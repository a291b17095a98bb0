// A plug-in finds the kicks installed beside its bundle: the built one, or an installed copy
// (the install check points DOV_TEST_VST3_BUNDLE at it).
#include "HostUtils.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

// prepareToPlay is never called: the kick must be chosen by the time the instance exists, and the
// saved state tells which one it was.
TEST (HostedInstall, LoadsTheFirstKickInstalledBesideTheBundle)
{
    const auto* overridden = std::getenv ("DOV_TEST_VST3_BUNDLE");
    const juce::File bundle (overridden != nullptr ? juce::String (overridden) : juce::String (DOV_VST3_BUNDLE));
    const auto kicks = bundle.getSiblingFile ("DOV Presets");
    ASSERT_TRUE (kicks.isDirectory()) << kicks.getFullPathName();

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    ASSERT_EQ (found.size(), 1) << bundle.getFullPathName();

    juce::String error;
    auto plugin = format.createInstanceFromDescription (*found[0], 44100.0, 256, error);
    ASSERT_NE (plugin, nullptr) << error;

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    const auto inner = hostutil::innerState (state);
    ASSERT_NE (inner, nullptr);

    const juce::File loaded (inner->getStringAttribute ("samplePath"));
    // The folder is checked apart from the name below, so a kick of the same name from elsewhere
    // does not pass.
    EXPECT_EQ (loaded.getParentDirectory(), kicks) << loaded.getFullPathName();

    const auto wavs = kicks.findChildFiles (juce::File::findFiles, false, "*.wav");
    ASSERT_FALSE (wavs.isEmpty());
    // Natural order compares runs of digits as numbers: "Kick 2.wav" comes before "Kick 10.wav",
    // which plain text order would put first. min_element returns end() for an empty list, which
    // must not be dereferenced, hence the check above.
    const auto first = *std::min_element (wavs.begin(), wavs.end(), [] (const auto& a, const auto& b)
                                          { return a.getFileName().compareNatural (b.getFileName()) < 0; });
    EXPECT_EQ (loaded.getFileName(), first.getFileName()) << "the first installed kick, by name";
}
