#include <benchmark/benchmark.h>

#include "keys/KeyDetector.h"

#include <cmath>

namespace
{
// 1.5 s, the length the key cache analyses: a click, a body falling from 160 Hz to 52 Hz, a
// decay that stays above the detector's silence gate for most of the buffer, and a little noise.
juce::AudioBuffer<float> makeBenchKick (double sampleRate)
{
    const int n = (int) std::lround (1.5 * sampleRate);
    juce::AudioBuffer<float> b (2, n);
    juce::Random random (42);
    double phase = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double t = i / sampleRate;
        const double hz = 52.0 + 108.0 * std::exp (-t / 0.035);
        phase += juce::MathConstants<double>::twoPi * hz / sampleRate;
        const double body = std::exp (-t / 0.3) * std::sin (phase);
        const double click = std::exp (-t / 0.002) * (2.0 * random.nextDouble() - 1.0);
        const double hiss = 0.001 * (2.0 * random.nextDouble() - 1.0);
        const auto v = (float) (0.8 * body + 0.3 * click + hiss);
        b.setSample (0, i, v);
        b.setSample (1, i, 0.95f * v);
    }

    return b;
}

void runKeyDetect (benchmark::State& state, double sampleRate)
{
    const auto kick = makeBenchKick (sampleRate);

    for (auto _ : state)
        benchmark::DoNotOptimize (ozm::KeyDetector::detect (kick, sampleRate));
}

void BM_KeyDetect_44k1 (benchmark::State& state) { runKeyDetect (state, 44100.0); }
void BM_KeyDetect_48k (benchmark::State& state) { runKeyDetect (state, 48000.0); }
} // namespace

BENCHMARK (BM_KeyDetect_44k1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_KeyDetect_48k)->Unit (benchmark::kMillisecond);
