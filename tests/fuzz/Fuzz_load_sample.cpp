// Audio files handed to loadSample: the first byte picks the file type, the rest is the file.
#include "FuzzSupport.h"
#include "library/AudioFileOpener.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;

    static const char* const extensions[] = { ".wav", ".aiff", ".flac", ".ogg" };
    const auto f = fuzz::writeInput (juce::String ("kick") + extensions[data[0] % 4], data + 1, size - 1);

    // What dov-kicks checks before it measures a file: the FLAC frame walk reads hostile tails.
    (void) ozm::checkWholeAudioFile (ozm::basicAudioFormats(), f);

    auto& proc = fuzz::processor();
    if (proc.loadSample (f))
    {
        const auto& b = proc.kickSound.buffer;
        const auto rate = proc.kickSound.sampleRate;
        if (b.getNumSamples() < 1 || b.getNumChannels() < 1
            || ! (rate >= ozm::AudioFileLimits::minSampleRate && rate <= ozm::AudioFileLimits::maxSampleRate))
            __builtin_trap();

        proc.prepareToPlay (48000.0, 256);
        juce::AudioBuffer<float> out (2, 256);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
        proc.processBlock (out, midi);
        if (! std::isfinite (out.getMagnitude (0, 256)))
            __builtin_trap();
    }
    return 0;
}
