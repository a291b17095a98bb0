#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

class DovAudioProcessor;

/** The drag-out: the loaded kick rendered offline through the current settings and written as
    a wav for the system's drag and drop. Message thread; the live voice and shaping units are
    never touched. */
namespace ozm::dragout
{
/** "DOV Drag" in the system temp folder; each instance writes into a folder of its own there. */
juce::File dragRoot();

/** One note of the loaded kick as the processor plays it at the kick's own rate: TRANSIENT,
    PUNCH, LENGTH, TONE, TUNE and OUTPUT as they are now, compare ignored. Trimmed
    (trimSilence) and mono when the channels agree (reduceToMonoIfSame). Empty when no kick
    is loaded. */
juce::AudioBuffer<float> render (const DovAudioProcessor&);

/** Ends the buffer after the last frame above 0.00001 in either channel, but keeps at least
    5 ms (or the whole buffer when it is shorter). */
void trimSilence (juce::AudioBuffer<float>&, double sampleRate);

/** Keeps only the first channel when every frame's two channels agree. */
void reduceToMonoIfSame (juce::AudioBuffer<float>&);

/** Deletes the wav files in the instance folder last changed more than 5 minutes before now,
    and every other folder in the drag root last changed more than 24 hours before now. */
void removeOldDrags (const juce::File& instanceFolder, juce::Time now);

/** Renders, tidies the drag folders and writes a 24-bit wav under a fresh name in this
    instance's folder. Returns the file, or an empty File when none was written. */
juce::File writeDragFile (const DovAudioProcessor&);
} // namespace ozm::dragout
