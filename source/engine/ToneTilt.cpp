/*
 * Tilts the spectrum of up to two channels by running each sample through a low shelf and then a
 * high shelf with opposite gains. prepare allocates the coefficient sets that later updates
 * overwrite in place. process recomputes them only when the tone has moved, and skips filtering
 * when it is zero.
 */
#include "ToneTilt.h"

#include "FloatCompare.h"

namespace ozm
{
void ToneTilt::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;

    for (auto* bank : { &lowShelf, &highShelf })
        for (auto& f : *bank)
        {
            f.reset();
            rt::prepareShelf (f, sampleRate);
        }

    // prepareShelf has just made the shelves flat, so the last tone is forgotten and the current
    // one applied again.
    lastTone = std::numeric_limits<float>::quiet_NaN();
    updateCoefficientsIfNeeded();
    reset();
}

void ToneTilt::updateCoefficientsIfNeeded() noexcept
{
    if (approximatelyEqual (tone, lastTone))
        return;

    // A tone of 0.5 gives -3 dB on the low shelf and +3 dB on the high one.
    const float dB = 6.0f * tone;

    for (auto& f : lowShelf)
        rt::updateShelf (f, sampleRate, rt::kToneShelfK, -dB, rt::ShelfKind::low);
    for (auto& f : highShelf)
        rt::updateShelf (f, sampleRate, rt::kToneShelfK, dB, rt::ShelfKind::high);

    lastTone = tone;
}

void ToneTilt::reset() noexcept
{
    for (auto* bank : { &lowShelf, &highShelf })
        for (auto& f : *bank)
            f.reset();
}

void ToneTilt::process (juce::AudioBuffer<float>& buffer, float newTone) noexcept
{
    tone = newTone;

    // The limit is the smallest normal float, so in practice only a tone of zero bypasses.
    if (std::abs (tone) <= std::numeric_limits<float>::min())
    {
        if (! bypassed)
        {
            // The states are cleared once on entering bypass, so re-engaging does not start from
            // an old tail.
            reset();
            bypassed = true;
        }
        return;
    }

    bypassed = false;
    updateCoefficientsIfNeeded();

    const int numSamples = buffer.getNumSamples();
    const int numChannels = std::min (buffer.getNumChannels(), 2);

    if (numChannels <= 0 || numSamples <= 0)
        return;

    for (int c = 0; c < numChannels; ++c)
    {
        auto& low = lowShelf[(size_t) c];
        auto& high = highShelf[(size_t) c];
        float* data = buffer.getWritePointer (c);

        for (int i = 0; i < numSamples; ++i)
            data[i] = high.processSample (low.processSample (data[i]));

        // A non-finite input would otherwise leave the shelves ringing NaN for good.
        if (! std::isfinite (data[numSamples - 1]))
        {
            low.reset();
            high.reset();
        }
    }
}
} // namespace ozm
