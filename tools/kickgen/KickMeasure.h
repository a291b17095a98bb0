#pragma once

// Measures of one kick, shared by the generator (which writes them into the manifest and
// matches the loudness) and by the tests over the built files.

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace kickmeasure
{
double noteHz (int midiNote);

/** Cents from the equal-tempered pitch of midiNote to hz. */
double centsFrom (int midiNote, double hz);

/** Loudness and level, on the file as a listener hears it: a mono file plays on both sides. */
struct Level
{
    double maxMomentaryLufs = -200.0; // ITU-R BS.1770 momentary (400 ms), highest over the file
    double truePeakDb = -200.0;       // 4x oversampled peak
};

Level measureLevel (const juce::AudioBuffer<float>& audio, double sampleRate);

/** The settled fundamental, from how fast the phase of the component near expectedHz turns
    over the steady part of the body. Independent of the key detector's autocorrelation. */
double fundamentalHz (const juce::AudioBuffer<float>& audio, double sampleRate, double expectedHz);

/** Pitch at 2 ms, as a multiple of the settled fundamental: the half cycle around 2 ms. */
double pitchRatioAt2ms (const juce::AudioBuffer<float>& audio, double sampleRate, double fundamentalHz);

/** 2nd and 3rd harmonics together against the fundamental, 60 to 120 ms in, in dB. */
double harmonicsDb (const juce::AudioBuffer<float>& audio, double sampleRate, double fundamentalHz);

/** Energy above 2 kHz in the first 10 ms against all of the energy there, in dB. */
double brightnessDb (const juce::AudioBuffer<float>& audio, double sampleRate);

/** Time from the peak until the kick stays 60 dB below it, in ms. */
double fall60Ms (const juce::AudioBuffer<float>& audio, double sampleRate);

/** Largest |mean| over the channels. */
double dcOffset (const juce::AudioBuffer<float>& audio);

/** Peak of the last 5 ms, in dBFS. */
double endDb (const juce::AudioBuffer<float>& audio, double sampleRate);

/** dB on a grid of time frames (10 ms apart, first 800 ms) by sixth-octave bands (25 Hz to
    16 kHz), floored at -80 dBFS; comparable across sample rates. */
struct Spectrogram
{
    std::vector<float> db;
};

Spectrogram logSpectrogram (const juce::AudioBuffer<float>& audio, double sampleRate);

/** RMS difference in dB over the cells where either is above the floor. */
double distance (const Spectrogram& a, const Spectrogram& b);

/** Everything the manifest lists, measured on one kick. */
struct Figures
{
    double detectorCents = 0.0;
    double phaseCents = 0.0;
    double pitchRatio = 0.0;
    double harmonicsDb = 0.0;
    double brightnessDb = 0.0;
    double fall60Ms = 0.0;
    Level level;
};

Figures measure (const juce::AudioBuffer<float>& audio, double sampleRate, int midiNote);
} // namespace kickmeasure
