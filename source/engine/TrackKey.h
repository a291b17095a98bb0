#pragma once

#include "KickSound.h"
#include "keys/KeyDetector.h"

#include <juce_core/juce_core.h>

#include <functional>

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

/** tuneFor, then checked by ear: the kick is played by the voice (at playbackRate)
    and measured again, and TUNE moved on its 0.01 grid until the detector hears the key's pitch.
    The detector reads a resampled kick a few cents away from where the ratio alone puts it, in
    small jumps, so this is what lands the played kick on the key. heldAs gives the value TUNE
    will really hold for a value asked of it (the parameter's own rounding). */
float tuneForKick (const KeyResult& detected, const KickSound& kick, double playbackRate, int pitchClass,
                   const std::function<float (float)>& heldAs);

/** True when the key is within 50 cents of the pitch class, in any octave. */
bool sitsIn (const KeyResult& key, int pitchClass);
} // namespace ozm::trackkey
