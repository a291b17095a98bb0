// Files built to stall the loader: how long the thread that loads a kick is held by them.
#include "engine/PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
/** A 12 MB WAV: a million empty chunks, then a short kick. */
juce::File millionChunkKick()
{
    static const auto file = []
    {
        const auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("dov-million-chunks.wav");
        juce::MemoryOutputStream body;
        body.write ("WAVE", 4);
        // Each chunk takes 12 bytes: the id, a length of 4 and four zero bytes. A reader has to
        // step over all of them to reach the format and the audio.
        for (int i = 0; i < 1000000; ++i)
        {
            body.write ("JUNK", 4);
            body.writeInt (4);
            body.writeInt (0);
        }
        constexpr int frames = 4410;
        body.write ("fmt ", 4);
        body.writeInt (16);
        body.writeShort (1);          // PCM
        body.writeShort (1);          // mono
        body.writeInt (44100);
        // Bytes per second: 44,100 frames of one 16-bit sample, in line with the 2-byte frame size
        // written next.
        body.writeInt (44100 * 2);
        body.writeShort (2);
        body.writeShort (16);
        body.write ("data", 4);
        body.writeInt (frames * 2);
        for (int i = 0; i < frames; ++i)
            body.writeShort ((short) (20000.0 * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * i / 44100.0)));

        // The RIFF length counts everything after itself, "WAVE" included, so the body is finished
        // first and its size, 12,008,856 bytes, is then known.
        juce::MemoryOutputStream wav;
        wav.write ("RIFF", 4);
        wav.writeInt ((int) body.getDataSize());
        wav << body.getMemoryBlock();
        f.replaceWithData (wav.getData(), wav.getDataSize());
        return f;
    }();
    return file;
}

void BM_LoadMillionChunkKick (benchmark::State& state)
{
    const auto file = millionChunkKick();
    DovAudioProcessor proc;
    bool loaded = false;

    for (auto _ : state)
        benchmark::DoNotOptimize (loaded = proc.loadSample (file));

    // Either outcome is a valid result, as the time held is what is measured; the label tells
    // which one the last pass gave.
    state.SetLabel (loaded ? "loaded" : "refused");
}
BENCHMARK (BM_LoadMillionChunkKick)->Unit (benchmark::kMillisecond)->Iterations (3);
} // namespace
