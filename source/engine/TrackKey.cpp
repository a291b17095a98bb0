#include "TrackKey.h"

#include "KickVoice.h"

#include <algorithm>
#include <cmath>
#include <vector>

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

namespace
{
/** One note of the kick as the voice plays it at the given TUNE (LENGTH full), into two channels. */
juce::AudioBuffer<float> playAt (const KickSound& kick, double playbackRate, float tune)
{
    KickVoice voice;
    voice.sound = &kick;
    voice.prepare (playbackRate);
    voice.lengthAmount = 1.0f;
    voice.pitchRatio = std::exp2 (tune / 12.0);
    voice.trigger (1.0f);

    // The pitch settles early: a few seconds of a long sample are plenty and keep it quick.
    const double step = kick.sampleRate / playbackRate * voice.pitchRatio;
    const int played = (int) std::min (3.0 * playbackRate, std::floor ((kick.buffer.getNumSamples() - 1) / step) + 1.0);
    juce::AudioBuffer<float> out (2, std::max (played, 1));
    out.clear();
    voice.renderNextBlock (out, 0, out.getNumSamples());
    return out;
}
} // namespace

float tuneForKick (const KeyResult& detected, const KickSound& kick, double playbackRate, int pitchClass,
                   const std::function<float (float)>& heldAs)
{
    const float first = heldAs (tuneFor (detected, pitchClass));
    if (! detected.valid || kick.buffer.getNumSamples() < 2 || kick.buffer.getNumChannels() < 1 || ! (kick.sampleRate > 0.0)
        || ! (playbackRate > 0.0))
        return first;

    const double goal = std::round (detected.note + detected.cents / 100.0 + first); // the key's pitch
    float best = first;
    double bestOff = 1.0;
    std::vector<float> tried;

    // What the detector hears off the goal at a TUNE, in semitones; false when it hears nothing
    // or something else (a harmonic).
    const auto listen = [&] (float tune, double& off)
    {
        tried.push_back (tune);
        const auto heard = KeyDetector::detect (playAt (kick, playbackRate, tune), playbackRate);
        off = heard.note + heard.cents / 100.0 - goal;
        if (! heard.valid || std::abs (off) >= 0.5)
            return false;
        if (std::abs (off) < bestOff)
        {
            bestOff = std::abs (off);
            best = tune;
        }
        return true;
    };
    const auto wasTried = [&tried] (float t) { return std::find (tried.begin(), tried.end(), t) != tried.end(); };
    const auto onGrid = [&heldAs] (double t) { return heldAs ((float) juce::jlimit (-12.0, 12.0, std::round (t * 100.0) / 100.0)); };
    constexpr double closeEnough = 0.015;

    // First by what it hears: TUNE moves by the error, which lands most kicks in one or two listens.
    double off = 0.0;
    for (float tune = first; bestOff > closeEnough && ! wasTried (tune) && tried.size() < 3;)
    {
        if (! listen (tune, off))
            break;
        tune = onGrid (tune - off);
    }

    // The reading moves in small jumps rather than smoothly and now and then reads a single
    // value far off, which can send the step above astray: then the grid steps around the
    // rule's own value, nearest first.
    for (int k = 1; bestOff > closeEnough && k <= 12; ++k)
        for (const float t : { onGrid (first + 0.01 * k), onGrid (first - 0.01 * k) })
            if (bestOff > closeEnough && ! wasTried (t))
                listen (t, off);

    return best;
}

bool sitsIn (const KeyResult& key, int pitchClass)
{
    return key.valid && isPitchClass (pitchClass) && std::abs (distanceTo (key, pitchClass)) <= 0.5;
}
} // namespace ozm::trackkey
