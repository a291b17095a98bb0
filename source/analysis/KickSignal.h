#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace ozm::analysis
{
/** The kick as the prints see it: one mono signal, its level, where it starts, and a copy
    at about 11 kHz for everything below 5 kHz. */
struct Signal
{
    const float* mono = nullptr;
    int length = 0;            // up to where the kick has fallen 60 dB for good
    int measured = 0;          // all of mono, silence after the kick included
    double rate = 0.0;
    float peak = 0.0f;
    int peakIndex = 0;
    double onset = 0.0;        // full-rate samples: first reach of a tenth of the peak

    std::vector<float> low;    // decimated by `decimation`
    int decimation = 1;
    int lowPhase = 0;          // full-rate index of low[0]
    double lowRate = 0.0;
    double lowOnset = 0.0;     // onset in decimated samples

    std::vector<double> lowEnergy; // prefix sums of low[i]^2
    std::vector<float> below300, below1000; // low through a low pass at 300 Hz and at 1 kHz

    double seconds (double fullRateSamples) const noexcept { return fullRateSamples / rate; }
};

/** s.low, s.lowRate, s.lowOnset and s.lowEnergy from s.mono. */
void decimate (Signal& s);

/** s.below300 and s.below1000 from s.low. */
void lowPass (Signal& s);

/** Energy of the decimated signal between two times after the onset, in seconds; fractional
    ends are interpolated so that the result moves smoothly with the onset. */
double lowEnergyBetween (const Signal& s, double fromSeconds, double toSeconds);

constexpr int fftOrder = 10;
constexpr int fftSize = 1 << fftOrder;

/** Power per bin (fftSize / 2 + 1 of them) of fftSize real samples. */
void powerSpectrum (const float* x, float* power);

/** A Hann window of the given length (at most fftSize), kept per thread. */
const std::vector<float>& hannWindow (int length);

/** Power per bin (fftSize / 2 + 1 of them) of the decimated signal between two times after the
    onset, scaled so that it sums to that stretch's energy. Hann frames of at most 80 ms (or
    longestFrame), so
    that the body's strength does not leak into the bands above it; a long stretch is sampled
    by three frames spread over it. */
void lowSpectrum (const Signal& s, double fromSeconds, double toSeconds, std::vector<float>& power, double longestFrame = 1.0);

/** Bells on the log-frequency axis over the bins of lowSpectrum, worked out once per rate. */
struct Bells
{
    std::vector<std::vector<std::pair<int, float>>> weights; // per band: (bin, weight)
    double binHz = 0.0;

    void prepare (double newBinHz, int bands, double (*centreHz) (int), double widthOctaves);
    double energy (const std::vector<float>& power, int band) const;
};

/** The bells for a bin spacing, kept per thread for the few rates a library holds. */
const Bells& bellsFor (double binHz, int bands, double (*centreHz) (int), double widthOctaves);

/** Half cycles of the signal low-passed (x), counted from the onset up to each time;
    crossings in the middle of noise are ignored by a level hysteresis. Fractional at the end. */
std::vector<double> halfCycles (const Signal& s, const std::vector<float>& x, const std::vector<double>& times);
} // namespace ozm::analysis
