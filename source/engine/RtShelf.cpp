/*
 * Builds second-order shelf coefficients and puts them into JUCE filters. prepareShelf allocates a
 * filter's set once, and updateShelf then has computeShelf write over that same array, so gain
 * changes need no allocation. The output order, b0 b1 b2 a1 a2, must stay the one the JUCE filter
 * reads.
 */
#include "RtShelf.h"

namespace ozm::rt
{
void computeShelf (float* c5, double sampleRate, float K, float gainDb, ShelfKind kind) noexcept
{
    const float g = juce::Decibels::decibelsToGain (gainDb);
    // A is the square root of the linear gain: +6 dB gives about 1.995, so A is about 1.413. The
    // floor keeps it above zero when the gain converts to 0.
    const float A = std::sqrt (std::max (1.0e-15f, g));
    const float w0 = K / (float) sampleRate;
    const float c = std::cos (w0);
    const float s = std::sin (w0);
    const float beta = std::sqrt (A) * s / 0.707f;

    float b0, b1, b2, a0, a1, a2;

    if (kind == ShelfKind::low)
    {
        b0 = A * ((A + 1) - (A - 1) * c + beta);
        b1 = 2 * A * ((A - 1) - (A + 1) * c);
        b2 = A * ((A + 1) - (A - 1) * c - beta);
        a0 = (A + 1) + (A - 1) * c + beta;
        a1 = -2 * ((A - 1) + (A + 1) * c);
        a2 = (A + 1) + (A - 1) * c - beta;
    }
    else
    {
        b0 = A * ((A + 1) + (A - 1) * c + beta);
        b1 = -2 * A * ((A - 1) + (A + 1) * c);
        b2 = A * ((A + 1) + (A - 1) * c - beta);
        a0 = (A + 1) - (A - 1) * c + beta;
        a1 = 2 * ((A - 1) - (A + 1) * c);
        a2 = (A + 1) - (A - 1) * c - beta;
    }

    const float inv = a0 != 0.0f ? 1.0f / a0 : 0.0f;
    c5[0] = b0 * inv;
    c5[1] = b1 * inv;
    c5[2] = b2 * inv;
    c5[3] = a1 * inv;
    c5[4] = a2 * inv;
}

void prepareShelf (juce::dsp::IIR::Filter<float>& filter, double sampleRate)
{
    const double sr = sampleRate > 0.0 ? sampleRate : 44100.0;
    float c[5];
    computeShelf (c, sr, kPrepareShelfK, 0.0f, ShelfKind::low);
    filter.coefficients = new juce::dsp::IIR::Coefficients<float> (c[0], c[1], c[2], 1.0f, c[3], c[4]);
    // This also sizes the state for the new order, which processSample would otherwise do,
    // allocating, on its first call.
    filter.reset();
}

void updateShelf (juce::dsp::IIR::Filter<float>& filter, double sampleRate, float K, float gainDb,
                  ShelfKind kind) noexcept
{
    // computeShelf writes five floats unchecked, so a shorter array would be overrun.
    if (filter.coefficients == nullptr || filter.coefficients->coefficients.size() < 5)
        return; // not prepared: never allocate here

    const double sr = sampleRate > 0.0 ? sampleRate : 44100.0;
    computeShelf (filter.coefficients->coefficients.getRawDataPointer(), sr, K, gainDb, kind);
}
} // namespace ozm::rt
