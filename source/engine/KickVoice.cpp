#include "KickVoice.h"

#include <cmath>

namespace ozm
{
namespace
{
// The LENGTH fade traces a -48 dB exponential decay (10^-2.4, reached after log2 (10^2.4)
// octaves), shifted and rescaled so that it runs exactly from 1 to 0.
const double minus48dB = std::exp (-2.4 * std::log (10.0));
const double octavesTo48dB = std::log2 (std::pow (10.0, 2.4));
const double fadeRescale = 1.0 / (1.0 - minus48dB);
} // namespace

double lengthScaleFor (double L) noexcept
{
    L = std::max (0.0, L);

    // Exponential from 0.136 at L = 0 to 6 at L = 0.92.
    if (L <= 0.92)
        return 0.136 * std::pow (6.0 / 0.136, L / 0.92);

    return 6.0 / std::max (1.0 + (L - 0.92) / (0.92 - 1.0), 0.0001);
}

void KickVoice::prepare (double sampleRate) noexcept
{
    hostSampleRate = sampleRate > 0.0 ? sampleRate : 44100.0;
    playing = false;
    position = 0.0;
    rateRatio = 1.0;
    fadeState = FadeState::None;
    fadeGain = 1.0f;
    velocityGain = 1.0f;
    fadeStep = (float) (1.0 / std::max (1.0, 0.003 * hostSampleRate));
    lengthSmoothing = (float) std::clamp (1.0 - std::exp (-1.0 / std::max (1.0, 0.002 * hostSampleRate)),
                                          0.0001, 1.0);
}

void KickVoice::stop() noexcept
{
    playing = false;
    fadeState = FadeState::None;
    fadeGain = 1.0f;
}

void KickVoice::start (float velocity) noexcept
{
    playing = true;
    position = 0.0;
    velocityGain = std::clamp (velocity, 0.0f, 1.0f);
    rateRatio = (sound != nullptr && hostSampleRate > 0.0) ? sound->sampleRate / hostSampleRate : 1.0;
    lengthGain = 1.0f;
}

void KickVoice::trigger (float velocity) noexcept
{
    if (fadeState != FadeState::None || playing)
    {
        pendingVelocity = velocity;
        fadeState = FadeState::FadingOut;
        return;
    }

    start (velocity);
    fadeGain = 1.0f;
    fadeState = FadeState::None;
}

namespace
{
/** The LENGTH fade's geometry for the loaded sound, worked out once per render call. */
struct LengthShape
{
    bool active = false;
    double hold = 0.0, fadeLength = 1.0;

    LengthShape (const KickSound* sound, float lengthAmount, double lengthScale) noexcept
    {
        if (lengthAmount >= lengthEnvelopeOff || sound == nullptr)
            return;

        const auto N = (double) sound->buffer.getNumSamples();
        const auto R = sound->sampleRate;
        active = true;
        // The attack is protected for 18 ms or a quarter of the sample, whichever is shorter.
        hold = std::min (0.25 * N, 0.018 * R);
        fadeLength = std::max (std::max (N - hold, 1.0) * lengthScale, 0.005 * R);
    }

    float at (double p) const noexcept
    {
        if (! active || p <= hold)
            return 1.0f;

        const auto x = (p - hold) / fadeLength;

        if (x >= 1.0)
            return 0.0f;
        if (x <= 0.0)
            return 1.0f;

        // A -48 dB exponential decay traced along a smoothstep, rescaled to run exactly from 1 to 0.
        const auto s = x * x * (3.0 - 2.0 * x);
        const auto env = (std::exp2 (-octavesTo48dB * s) - minus48dB) * fadeRescale;
        return (float) std::max (0.0, env);
    }
};
} // namespace

float KickVoice::lengthEnvelope (double p) const noexcept
{
    return LengthShape (sound, lengthAmount, lengthScale).at (p);
}

void KickVoice::renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples) noexcept
{
    if (sound == nullptr || numSamples <= 0 || ! isActive())
        return;

    const auto& src = sound->buffer;
    const int N = src.getNumSamples();

    if (N <= 0 || src.getNumChannels() <= 0)
        return;

    const float* s0 = src.getReadPointer (0);
    const float* s1 = src.getNumChannels() > 1 ? src.getReadPointer (1) : nullptr;
    const int outChannels = output.getNumChannels();
    float* out0 = outChannels > 0 ? output.getWritePointer (0) : nullptr; // marks the buffer not clear
    float* out1 = outChannels > 1 ? output.getWritePointer (1) : nullptr;

    const LengthShape shape (sound, lengthAmount, lengthScale);

    // Work on locals: the output pointers could alias our fields, which would force a reload
    // and store of every field on every frame.
    double pos = position;
    float fade = fadeGain, lenGain = lengthGain, velGain = velocityGain;
    FadeState state = fadeState;
    const float step = fadeStep, smoothing = lengthSmoothing;
    double increment = rateRatio * pitchRatio;
    bool stillPlaying = playing;

    const int end = startSample + numSamples;

    // Writes one frame; shared by the steady and the declick paths.
    auto writeFrame = [&] (int i, int k)
    {
        const auto frac = (float) (pos - (double) k);
        const int k1 = std::min (k + 1, N - 1);
        const float left = s0[k] + (s0[k1] - s0[k]) * frac;
        const float right = s1 != nullptr ? s1[k] + (s1[k1] - s1[k]) * frac : left;

        lenGain += (shape.at (pos) - lenGain) * smoothing;
        const float g = lenGain * velGain * fade;

        if (out0 != nullptr)
            out0[i] += left * g;
        if (out1 != nullptr)
            out1[i] += right * g;
    };

    for (int i = startSample; i < end; ++i)
    {
        if (state == FadeState::None)
        {
            // Steady playback, the common case: no declick bookkeeping per frame.
            // Stereo in and out with the whole sample heard: a tight loop. Once the LENGTH gain
            // has settled at exactly 1, its smoothing can't change it and is skipped.
            auto stereoLoop = [&] (auto settled)
            {
                const float v = velGain, f = fade, settledGain = lenGain * v * f;
                float len = lenGain;

                for (; i < end; ++i)
                {
                    const auto k64 = (int64_t) pos;
                    if (k64 >= N)
                        break;

                    const int k = (int) k64;
                    const auto frac = (float) (pos - (double) k);
                    const int k1 = std::min (k + 1, N - 1);
                    float g = settledGain;
                    if constexpr (! decltype (settled)::value)
                    {
                        len += (1.0f - len) * smoothing;
                        g = len * v * f;
                    }
                    out0[i] += (s0[k] + (s0[k1] - s0[k]) * frac) * g;
                    out1[i] += (s1[k] + (s1[k1] - s1[k]) * frac) * g;
                    pos += increment;
                }

                lenGain = len;
            };

            const bool stereoWhole = out0 != nullptr && out1 != nullptr && s1 != nullptr && ! shape.active;

            if (stereoWhole && lenGain == 1.0f)
                stereoLoop (std::true_type {});
            else if (stereoWhole)
                stereoLoop (std::false_type {});
            else
            {
                for (; i < end; ++i)
                {
                    const auto k64 = (int64_t) pos;
                    if (k64 >= N)
                        break;
                    writeFrame (i, (int) k64);
                    pos += increment;
                }
            }

            if (i < end)
                stillPlaying = false; // reached the end of the sample
            break;
        }

        if (state == FadeState::FadingIn)
        {
            fade += step;
            if (fade >= 1.0f)
            {
                fade = 1.0f;
                state = FadeState::None;
            }
        }
        else
        {
            fade -= step;
            if (fade <= 0.0f)
            {
                // The old kick has faded out: restart from the first frame, fading in.
                fade = 0.0f;
                position = pos;
                start (pendingVelocity);
                pos = position;
                lenGain = lengthGain;
                velGain = velocityGain;
                increment = rateRatio * pitchRatio;
                stillPlaying = true;
                state = FadeState::FadingIn;
            }
        }

        const auto k64 = (int64_t) pos;
        if (k64 < N)
            writeFrame (i, (int) k64);

        pos += increment;
    }

    position = pos;
    fadeGain = fade;
    lengthGain = lenGain;
    velocityGain = velGain;
    fadeState = state;
    playing = stillPlaying;
}
} // namespace ozm
