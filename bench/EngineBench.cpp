// Real-time cost of the audio path, and ours next to JUCE's stock sampler.
#include "../tests/TestUtils.h"
#include "engine/PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr int kBlocksPerSecond = (int) (kRate / kBlock); // 750
constexpr int kTriggerEvery = (int) (0.25 * kRate);      // a kick every 250 ms

const juce::File& kickFile()
{
    // Written on first use and shared, so our engine and the stock sampler play the same file.
    static const juce::File file = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("dov-bench-kick.wav");
        testutil::writeWav (f, testutil::makeKick (44100.0, 0.6, 160.0, 52.0, 2, 0.8f), 44100.0);
        return f;
    }();
    return file;
}

/** One second of 64-sample blocks with a note-on wherever a 250 ms boundary falls. */
template <typename Render>
void renderOneSecond (Render&& render, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int64_t& clock)
{
    for (int b = 0; b < kBlocksPerSecond; ++b)
    {
        midi.clear();
        // Distance in samples to the next 250 ms boundary. The outer modulo turns a full 12,000
        // into 0 when the block starts on a boundary. At clock 11,968 the distance is 32, inside
        // the 64-sample block, so the note lands at sample 32.
        const auto offset = (int) (kTriggerEvery - clock % kTriggerEvery) % kTriggerEvery;
        if (offset < kBlock)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 110), offset);
        render (buffer, midi);
        // The clock belongs to the caller and carries on between calls. A call advances it by
        // 48,000 samples, four whole trigger periods, so each timed second holds the same four
        // notes.
        clock += kBlock;
    }
}

void setParam (DovAudioProcessor& p, const char* id, float v)
{
    auto* param = p.apvts.getParameter (id);
    // The host-facing setter takes a normalised 0 to 1 value, so figures in the parameter's own
    // units are converted first.
    param->setValueNotifyingHost (param->convertTo0to1 (v));
}

void runOurs (benchmark::State& state, bool compare)
{
    DovAudioProcessor proc;
    proc.loadSample (kickFile());
    setParam (proc, ozm::ParamIDs::transientAmount, 0.6f);
    setParam (proc, ozm::ParamIDs::punchAmount, 0.5f);
    setParam (proc, ozm::ParamIDs::lengthAmount, 0.6f);
    setParam (proc, ozm::ParamIDs::toneAmount, 0.3f);
    proc.compareActive.store (compare);
    proc.prepareToPlay (kRate, kBlock);

    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    // Reserving room up front keeps the buffer from growing when notes are added inside the timed
    // loop.
    midi.ensureSize (256);
    int64_t clock = 0;
    auto render = [&] (juce::AudioBuffer<float>& b, juce::MidiBuffer& m) { proc.processBlock (b, m); };

    renderOneSecond (render, buffer, midi, clock); // settle the compare ramp
    for (auto _ : state)
    {
        renderOneSecond (render, buffer, midi, clock);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    // An iteration renders one second of audio, so iterations per second of measured time is the
    // speed relative to real time: 4 ms per iteration reads as 250.
    state.counters["realtime_x"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
}

void BM_ProcessBlock_AllEngaged (benchmark::State& state) { runOurs (state, false); }
void BM_ProcessBlock_Compare (benchmark::State& state) { runOurs (state, true); }

void BM_StockSampler (benchmark::State& state)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (kickFile()));

    juce::Synthesiser synth;
    // The synthesiser takes ownership of the voice and the sound. With a single voice, each new
    // note takes it over from the previous kick, which at 0.6 s is still sounding after 250 ms.
    synth.addVoice (new juce::SamplerVoice());
    juce::BigInteger allNotes;
    allNotes.setRange (0, 128, true);
    // Note 60 is the root and the note played, so there is no transposition; the sampler just
    // steps through the 44.1 kHz file at 44100 / 48000 = 0.91875 source samples per output sample.
    // Attack and release are 0, and at most 10 s are loaded.
    synth.addSound (new juce::SamplerSound ("kick", *reader, allNotes, 60, 0.0, 0.0, 10.0));
    synth.setCurrentPlaybackSampleRate (kRate);

    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    midi.ensureSize (256);
    int64_t clock = 0;
    auto render = [&] (juce::AudioBuffer<float>& b, juce::MidiBuffer& m)
    {
        // renderNextBlock adds to what the buffer holds, so without the clear each block would
        // pile up on the last.
        b.clear();
        synth.renderNextBlock (b, m, 0, kBlock);
    };

    // An untimed second, as in runOurs, so that both engines enter the loop with a kick already
    // sounding.
    renderOneSecond (render, buffer, midi, clock);
    for (auto _ : state)
    {
        renderOneSecond (render, buffer, midi, clock);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.counters["realtime_x"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (BM_ProcessBlock_AllEngaged)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ProcessBlock_Compare)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_StockSampler)->Unit (benchmark::kMillisecond);
