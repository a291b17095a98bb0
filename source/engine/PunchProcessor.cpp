/*
 * Boosts the lows of up to two channels, saturates the result and crossfades it with the input in
 * place. prepare must come first, because process only rewrites coefficient sets that prepare has
 * allocated. The amount sets both the shelf gain and the wet share; near zero the audio is left
 * untouched.
 */
#include "PunchProcessor.h"

#include "FloatCompare.h"

namespace ozm
{
void PunchProcessor::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    for (auto& f : shelf)
        rt::prepareShelf (f, sampleRate);
    // The fresh shelves are flat, so the remembered gain is dropped lest the next block take them
    // as up to date.
    lastGainDb = std::numeric_limits<float>::quiet_NaN();
    reset();
}

void PunchProcessor::reset() noexcept
{
    for (auto& f : shelf)
        f.reset();
}

void PunchProcessor::process (juce::AudioBuffer<float>& buffer, float newAmount) noexcept
{
    amount = newAmount;

    if (amount <= 0.0001f)
    {
        if (! bypassed)
        {
            reset();
            bypassed = true;
        }
        return;
    }

    bypassed = false;

    const int numSamples = buffer.getNumSamples();
    const int numChannels = std::min (buffer.getNumChannels(), 2);

    if (numChannels <= 0 || numSamples <= 0)
        return;

    const float dB = 6.0f * amount;
    if (! approximatelyEqual (dB, lastGainDb))
    {
        for (auto& f : shelf)
            rt::updateShelf (f, sampleRate, rt::kPunchShelfK, dB, rt::ShelfKind::low);
        lastGainDb = dB;
    }

    const float T = std::tanh (3.5f);

    for (int c = 0; c < numChannels; ++c)
    {
        auto& filter = shelf[(size_t) c];
        float* data = buffer.getWritePointer (c);

        for (int i = 0; i < numSamples; ++i)
        {
            const float x = data[i];
            const float y = filter.processSample (x);
            // With input and shelf output both 0.2, the wet value is about 0.605, so amount 0.5
            // gives about 0.403.
            data[i] = x + amount * (std::tanh (3.5f * y) / T - x);
        }

        // A non-finite input would otherwise leave the shelf ringing NaN for good.
        if (! std::isfinite (data[numSamples - 1]))
            filter.reset();
    }
}
} // namespace ozm
