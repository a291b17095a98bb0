#pragma once

#include "KickSound.h"

namespace ozm
{
/** From this LENGTH up the fade is off and the whole sample is heard. */
inline constexpr float lengthEnvelopeOff = 0.9995f;

/** The LENGTH curve: how many times the material after the attack hold the tail fade spans. */
double lengthScaleFor (double lengthAmount) noexcept;

/** One-shot player of the loaded kick with a LENGTH fade and declicked retriggers.
    A plain record: the owner writes the control fields directly each block. */
struct KickVoice
{
    enum class FadeState { None, FadingOut, FadingIn };

    const KickSound* sound = nullptr;
    double hostSampleRate = 44100.0;
    double position = 0.0;
    bool playing = false;
    double rateRatio = 1.0;
    double pitchRatio = 1.0;
    float velocityGain = 1.0f;
    FadeState fadeState = FadeState::None;
    float fadeGain = 1.0f;
    float fadeStep = 1.0f;
    float pendingVelocity = 1.0f;
    float lengthAmount = 1.0f;
    double lengthScale = 60000.0;
    float lengthGain = 1.0f;
    float lengthSmoothing = 1.0f;

    /** Sets the host rate and the rate-dependent fade and smoothing constants; the voice goes idle. */
    void prepare (double sampleRate) noexcept;

    /** Starts the kick, or schedules a declicked restart when one is sounding. */
    void trigger (float velocity) noexcept;

    /** Adds the voice's output into [startSample, startSample + numSamples) of output. */
    void renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples) noexcept;

    /** Silences the voice at once, without a fade. */
    void stop() noexcept;

    bool isActive() const noexcept { return playing || fadeState != FadeState::None; }

    /** LENGTH gain at source position p (frames). */
    float lengthEnvelope (double p) const noexcept;

private:
    void start (float velocity) noexcept;
};
} // namespace ozm
