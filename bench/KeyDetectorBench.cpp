/*
 * Times key detection on one generated kick at 44.1 and 48 kHz. The kick is made before the timed
 * loop, and both rates use the same length, end pitch and seed, so the sizes compared are 66,150
 * and 72,000 frames.
 */
#include <benchmark/benchmark.h>

#include "BenchKicks.h"
#include "keys/KeyDetector.h"

#include <cmath>

namespace
{
// 1.5 s, the length the key cache analyses, settling at 52 Hz.
juce::AudioBuffer<float> makeBenchKick (double sampleRate)
{
    return benchkicks::make (sampleRate, 1.5, 52.0, 42);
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
