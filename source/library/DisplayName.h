#pragma once

#include <juce_core/juce_core.h>

namespace ozm
{
/** The upper-case name a kick is shown under, built from its file name (with extension, no
    folder). Tidies pack prefixes, separators and take numbers, e.g. "OZM_Deep_Kick_7.wav"
    becomes "DEEP KICK 07". Pure: depends only on its argument. */
juce::String makePresetDisplayName (const juce::String& fileName);
} // namespace ozm
