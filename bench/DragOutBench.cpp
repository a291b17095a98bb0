// The drag-out blocks the window while it renders and writes, so it must stay short.
#include "../tests/TestUtils.h"
#include "BenchKicks.h"
#include "engine/DragOutRender.h"
#include "engine/PluginProcessor.h"
#include "library/DragFolder.h"

#include <benchmark/benchmark.h>

namespace
{
void setParam (DovAudioProcessor& p, const char* id, float v)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (v));
}

/** A 1 s stereo 48 kHz kick with every shaping stage engaged: render, trim, 24-bit file write. */
void BM_DragOut (benchmark::State& state)
{
    const auto kick = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("dov-bench-dragout.wav");
    testutil::writeWav (kick, benchkicks::make (48000.0, 1.0, 50.0, 7), 48000.0);

    DovAudioProcessor p;
    if (! p.loadSample (kick))
        state.SkipWithError ("kick did not load");
    setParam (p, ozm::ParamIDs::transientAmount, 0.6f);
    setParam (p, ozm::ParamIDs::punchAmount, 0.7f);
    setParam (p, ozm::ParamIDs::toneAmount, 0.3f);
    setParam (p, ozm::ParamIDs::outputGainDb, 3.0f);

    for (auto _ : state)
    {
        const auto file = ozm::dragout::writeDragFile (p);
        if (! file.existsAsFile())
            state.SkipWithError ("nothing written");

        // Keeps the folder from filling up, which would make each unique name dearer.
        state.PauseTiming();
        file.deleteFile();
        state.ResumeTiming();
    }

    ozm::dragfolder::root().getChildFile (p.instanceId).deleteRecursively();
    kick.deleteFile();
}
} // namespace

BENCHMARK (BM_DragOut)->Unit (benchmark::kMillisecond);
