// A plug-in finds the kicks installed for it: the built one, or an installed copy (the install
// check points DOV_TEST_VST3_BUNDLE and DOV_TEST_LV2_BUNDLE at it).
#include "HostUtils.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using HostedInstall = hostutil::HostedTest;

// Picks a bundle, loads it through the host format and reads samplePath from the state the
// instance saves. That path must lie in the bundle's kicks folder and name the file that sorts
// first there.
TEST_P (HostedInstall, LoadsTheFirstInstalledKick)
{
    // The temporary string lives until this statement ends, long enough for getenv to read it. A
    // variable that is set but empty still counts as an override.
    const auto* overridden = std::getenv (("DOV_TEST_" + under.name + "_BUNDLE").toRawUTF8());
    const auto bundle = overridden != nullptr ? juce::File (juce::String (overridden)) : under.builtBundle;
    const auto kicks = under.kicksFolder (bundle);
    ASSERT_TRUE (kicks.isDirectory()) << kicks.getFullPathName();

    const auto description = under.describe (*format, bundle);
    juce::String error;
    auto plugin = format->createInstanceFromDescription (description, 44100.0, 256, error);
    ASSERT_NE (plugin, nullptr) << error;

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    const auto inner = under.innerState (state);
    ASSERT_NE (inner, nullptr);

    const juce::File loaded (inner->getStringAttribute ("samplePath"));
    EXPECT_EQ (loaded.getParentDirectory(), kicks) << loaded.getFullPathName();

    const auto wavs = kicks.findChildFiles (juce::File::findFiles, false, "*.wav");
    ASSERT_FALSE (wavs.isEmpty());
    // compareNatural reads digit runs as numbers, so "Kick 2.wav" comes before "Kick 10.wav".
    // Dereferencing the result needs a list that isn't empty, hence the assertion before it.
    const auto first = *std::min_element (wavs.begin(), wavs.end(), [] (const auto& a, const auto& b)
                                          { return a.getFileName().compareNatural (b.getFileName()) < 0; });
    EXPECT_EQ (loaded.getFileName(), first.getFileName()) << "the first installed kick, by name";
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedInstall, ::testing::ValuesIn (hostutil::pluginsUnderTest()), hostutil::formatName);
