#pragma once

#include "keys/KeyDetector.h"

#include <juce_core/juce_core.h>

namespace ozm::trackkey
{
/** No track key: kicks keep the TUNE they are given. */
constexpr int off = -1;

/** "C", "C#" ... "B" for 0..11, as the key detector spells notes; empty for anything else. */
juce::String name (int pitchClass);

/** The pitch class a saved name stands for, or off for anything but the twelve names. */
int parse (const juce::String& text);

/** The TUNE, in semitones, that moves a kick's detected pitch onto the nearest pitch of the
    key: in [-6, +6) (a tie at 6 goes down), rounded to TUNE's 0.01 step; an octave up instead
    where that pitch would lie below B0. 0 for no valid key. */
float tuneFor (const KeyResult& detected, int pitchClass);

/** True when the key is within 50 cents of the pitch class, in any octave. */
bool sitsIn (const KeyResult& key, int pitchClass);
} // namespace ozm::trackkey
