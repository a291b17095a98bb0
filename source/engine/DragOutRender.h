#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

class DovAudioProcessor;

/** The drag-out: the loaded kick rendered offline through the current settings and written as
    a wav for the system's drag and drop. Message thread; the live voice and shaping units are
    never touched. */
namespace ozm::dragout
{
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

enum class Outcome
{
    written,
    nothingLoaded,
    folderNotPrivate, // the drag folder failed its check (ozm::dragfolder): nothing was written
    writeFailed
};

/** Renders, tidies the drag folders (ozm::dragfolder) and writes a 24-bit wav under a fresh
    name in this instance's folder there. Returns the file, or an empty File when none was
    written; outcome, when given, says which. */
juce::File writeDragFile (const DovAudioProcessor&, Outcome* outcome = nullptr);
} // namespace ozm::dragout
