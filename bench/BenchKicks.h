#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace benchkicks
{
/** A realistic stereo kick: a click, a body falling from 160 Hz onto endHz, a decay lasting
    about a third of the buffer, and a little noise. */
inline juce::AudioBuffer<float> make (double sampleRate, double seconds, double endHz, int seed)
{
    const int n = (int) std::lround (seconds * sampleRate);
    juce::AudioBuffer<float> b (2, n);
    juce::Random random (seed);
    double phase = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double t = i / sampleRate;
        const double hz = endHz + (160.0 - endHz) * std::exp (-t / 0.035);
        phase += juce::MathConstants<double>::twoPi * hz / sampleRate;
        const double body = std::exp (-t / (0.3 * seconds)) * std::sin (phase);
        const double click = std::exp (-t / 0.002) * (2.0 * random.nextDouble() - 1.0);
        const double hiss = 0.001 * (2.0 * random.nextDouble() - 1.0);
        const auto v = (float) (0.8 * body + 0.3 * click + hiss);
        b.setSample (0, i, v);
        b.setSample (1, i, 0.95f * v);
    }

    return b;
}
} // namespace benchkicks
