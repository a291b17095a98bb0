#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace ozm
{
/** The detected key of one kick. Default-constructed means "no pitch found". */
struct KeyResult
{
    bool valid = false;
    double hz = 0.0;     // fundamental in Hz
    int note = 0;        // nearest MIDI note, 60 = C4
    float cents = 0.0f;  // offset of hz from note, -50..+50, positive is sharp
    float glide = 0.0f;  // semitones spanned by the loudest frames (80% of the voiced energy)
    float settled = 0.0f; // spread of the pitch where the kick has died down from its loudest, in semitones
    float steady = 0.0f;  // most of the key's energy, from its loudest on, within one semitone holding hz (not stored)
    bool approx = false;  // less than half: the pitch spreads wider than a note, another could as well be named

    /** "A1", "C#4", "C-1"; empty when not valid. */
    juce::String noteName() const;

    /** Short form for the key column and readout: "--", "G1" or "~G1". */
    juce::String label() const;
};

/** Tooltip for the main window's key readout. */
juce::String mainKeyTooltip (const KeyResult& result);

/** Tooltip for a browser row; pass nullptr when no result is known for the kick yet. */
juce::String browserKeyTooltip (const KeyResult* resultOrNull);

/** Estimates the fundamental of a kick: the strongest partial (or its fundamental) in the
    spectrum of a low-passed mono mix from the peak on, then how still a pitch track measured
    in the kick's own periods holds at it, and how much of its energy sounds near it.
    Stateless; safe to call from any thread. */
class KeyDetector
{
public:
    static KeyResult detect (const juce::AudioBuffer<float>& buffer, double sampleRate);

    /** The same on the average of the channels, made as detect makes it (summed in channel
        order, then scaled by 1 / channels), for callers that need that mix themselves. */
    static KeyResult detectMix (const float* mix, int numSamples, double sampleRate);

    /** How many kicks' filters detectMixes runs side by side. */
    static constexpr int kicksSideBySide = 16;

    /** detectMix on several mixes, each with its own length and rate: the same results, with
        the filters of up to kicksSideBySide kicks run side by side. */
    static void detectMixes (const float* const* mixes, const int* numSamples, const double* sampleRates,
                             int count, KeyResult* results);

private:
    /** Forward then backward pass through the same biquad, so the result has no phase shift. */
    static void filterBothWays (std::vector<float>& samples, const juce::IIRCoefficients& coefficients);

    static KeyResult detectInPlace (std::vector<float>& mono, double sampleRate);

    /** Where the loudest sample of the mix is; false when it is too quiet to have a key. */
    static bool findPeak (const float* mono, size_t numSamples, size_t& peakIndex);

    /** The steps after the filters, on the filtered mix (sample i at filtered[i * stride]). */
    static KeyResult detectFiltered (const float* filtered, size_t stride, size_t numSamples, size_t peakIndex,
                                     double sampleRate);
};
} // namespace ozm
