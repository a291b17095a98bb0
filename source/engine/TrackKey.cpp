#include "TrackKey.h"

#include <cmath>

namespace ozm::trackkey
{
namespace
{
const char* const kNames[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

/** Semitones from the pitch to the nearest pitch of the class, in [-6, +6). */
double distanceTo (const KeyResult& key, int pitchClass)
{
    const double m = key.note + key.cents / 100.0;
    double d = std::fmod ((double) pitchClass - m, 12.0);
    if (d < 0.0)
        d += 12.0;
    return d >= 6.0 ? d - 12.0 : d;
}

bool isPitchClass (int k) { return k >= 0 && k < 12; }

// B0, about 31 Hz: below it a kick is rumble rather than a note, and the key detector no
// longer reads it, so a kick is never tuned down past it.
constexpr double lowestLanding = 23.0;
} // namespace

juce::String name (int pitchClass)
{
    return isPitchClass (pitchClass) ? juce::String (kNames[pitchClass]) : juce::String();
}

int parse (const juce::String& text)
{
    for (int k = 0; k < 12; ++k)
        if (text == kNames[k])
            return k;
    return off;
}

float tuneFor (const KeyResult& detected, int pitchClass)
{
    if (! detected.valid || ! isPitchClass (pitchClass))
        return 0.0f;

    double shift = distanceTo (detected, pitchClass);
    if (detected.note + detected.cents / 100.0 + shift < lowestLanding - 0.005)
        shift += 12.0; // shift was below 0 here, so this stays inside TUNE's range

    // Rounded in cents so the stored value is exactly on the parameter's grid.
    return (float) (std::round (shift * 100.0) / 100.0);
}

bool sitsIn (const KeyResult& key, int pitchClass)
{
    return key.valid && isPitchClass (pitchClass) && std::abs (distanceTo (key, pitchClass)) <= 0.5;
}
} // namespace ozm::trackkey
