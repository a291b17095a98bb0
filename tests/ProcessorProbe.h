/*
 * Hands out single members of a given processor; everything but processMix comes back as a
 * reference, so it must not outlive that processor.
 */
#pragma once

#include "engine/PluginProcessor.h"

/** What tests see of the processor's audio-thread state. */
struct DovProcessorProbe
{
    static float processMix (const DovAudioProcessor& p) { return p.processMix; }
    static const ozm::KickVoice& voice (const DovAudioProcessor& p) { return p.voice; }
    static juce::SpinLock& sampleLock (DovAudioProcessor& p) { return p.sampleLock; }
    static juce::AudioFormatManager& formatManager (DovAudioProcessor& p) { return p.formatManager; }
};
