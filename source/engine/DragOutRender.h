#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

class DovAudioProcessor;

/** The drag-out: the loaded kick rendered offline through the current settings and written as
    a wav for the system's drag and drop. Message thread; the live voice and shaping units are
    never touched. */
namespace ozm::dragout
{
/** One note of the loaded kick as the processor plays it at the kick's own rate: TRANSIENT,
    PUNCH, LENGTH, TONE, TUNE, OUTPUT and the loudness trim as they are now, compare ignored. Trimmed
    (trimSilence) and mono when the channels agree (reduceToMonoIfSame). Empty when no kick
    is loaded. */
juce::AudioBuffer<float> render (const DovAudioProcessor&);

/** Ends the buffer after the last frame above 0.00001 in either channel, but keeps at least
    5 ms (or the whole buffer when it is shorter). */
void trimSilence (juce::AudioBuffer<float>&, double sampleRate);

/** Keeps only the first channel when every frame's two channels agree. */
void reduceToMonoIfSame (juce::AudioBuffer<float>&);

/** The drag-out's file name (without ".wav") for a kick's display name: the framework's legal
    file name of name + " (DOV)", with each sharp note (C#, D#, F#, G#, A#) first spelled as the
    same pitch's flat (Db, Eb, Gb, Ab, Bb). The legal-name rule drops '#', and an A#1 kick
    written as "A1" would name the wrong note; a '#' in the drag's file address would also end
    the path there for the program it is dropped on. */
juce::String fileNameFor (const juce::String& displayName);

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
