#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace ozm::eval
{
/** Each prints its table for the kicks below the folders; returns 0 when it ran. */
int runSoundEval (const juce::StringArray& folders);
int runKeyEval (const juce::StringArray& folders);

/** Which files are one recording (one sample at several velocities or in several kits), as the
    sound table sorts them: an index per file, -1 for one that cannot be read. */
std::vector<int> recordingOfFiles (const juce::Array<juce::File>& files);
} // namespace ozm::eval
