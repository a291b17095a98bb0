// Project state from a host: any bytes at all.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& proc = fuzz::processor();
    proc.setStateInformation (data, (int) size);

    juce::MemoryBlock out;
    proc.getStateInformation (out);

    // Whatever was restored must render finite audio.
    proc.prepareToPlay (44100.0, 64);
    juce::AudioBuffer<float> b (2, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    proc.processBlock (b, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            if (! std::isfinite (b.getSample (c, i)) || std::abs (b.getSample (c, i)) > 1.0f)
                __builtin_trap();
    return 0;
}
