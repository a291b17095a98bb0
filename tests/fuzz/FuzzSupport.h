#pragma once

#include "engine/PluginProcessor.h"

#include <cstddef>
#include <cstdint>

namespace fuzz
{
/** One processor for the whole run (construction starts threads), in a throw-away home. */
DovAudioProcessor& processor();

/** Writes the input bytes to a file and returns it. */
juce::File writeInput (const juce::String& name, const uint8_t* data, size_t size);
} // namespace fuzz
