#pragma once

#include <juce_core/juce_core.h>

namespace ozm::eval
{
/** Each prints its table for the kicks below the folders; returns 0 when it ran. */
int runSoundEval (const juce::StringArray& folders);
int runKeyEval (const juce::StringArray& folders);
} // namespace ozm::eval
