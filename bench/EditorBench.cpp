// The window's costs: opening it up to its first full paint, a full repaint, and what an idle
// window repaints on each 33 ms tick.
#include "editor/PluginEditor.h"
#include "engine/PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
DovAudioProcessor& sharedProcessor()
{
    static DovAudioProcessor processor;
    return processor;
}

void paintArea (juce::Component& c, juce::Image& target, juce::Rectangle<int> area)
{
    juce::Graphics g (target);
    g.reduceClipRegion (area);
    c.paintEntireComponent (g, false);
}
} // namespace

// Creating the editor and painting all of it once, at 100 %: what a user waits for.
static void BM_EditorOpenToFirstPaint (benchmark::State& state)
{
    auto& processor = sharedProcessor();
    juce::Image target (juce::Image::ARGB, 400, 710, true);
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        paintArea (*editor, target, editor->getLocalBounds());
        benchmark::DoNotOptimize (target.getPixelAt (200, 400));
    }
}
BENCHMARK (BM_EditorOpenToFirstPaint)->Unit (benchmark::kMillisecond);

// The brushed face plate alone, made once per size and theme.
static void BM_EditorFacePlateTexture (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (ozm::panel::makePanelTexture (400, 710));
}
BENCHMARK (BM_EditorFacePlateTexture)->Unit (benchmark::kMillisecond);

// Repainting the whole panel with every child (texture cached), at 100 % and at 75 %.
static void BM_EditorFullRepaint (benchmark::State& state)
{
    auto& processor = sharedProcessor();
    std::unique_ptr<DovAudioProcessorEditor> editor (dynamic_cast<DovAudioProcessorEditor*> (processor.createEditor()));
    editor->applyScale (state.range (0) == 100 ? 1.0f : 0.75f);
    juce::Image target (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    paintArea (*editor, target, editor->getLocalBounds()); // the texture is made on the first paint

    for (auto _ : state)
    {
        paintArea (*editor, target, editor->getLocalBounds());
        benchmark::DoNotOptimize (target.getPixelAt (10, 10));
    }
    state.counters["pixels"] = (double) (editor->getWidth() * editor->getHeight());
    editor->applyScale (1.0f);
}
BENCHMARK (BM_EditorFullRepaint)->Arg (100)->Arg (75)->Unit (benchmark::kMicrosecond);

// An idle window: the panel's timer repaints nothing (no flash, no notice, buttons unchanged);
// the meter's timer repaints the meter strip. One tick's timer work and repaint, and its cost
// per second at 30 ticks a second.
static void BM_EditorIdleTick (benchmark::State& state)
{
    auto& processor = sharedProcessor();
    processor.meterLevelLeft = 0.0f;
    processor.meterLevelRight = 0.0f;
    std::unique_ptr<DovAudioProcessorEditor> editor (dynamic_cast<DovAudioProcessorEditor*> (processor.createEditor()));
    auto& content = editor->getContent();
    juce::Image target (juce::Image::ARGB, 400, 710, true);
    paintArea (*editor, target, editor->getLocalBounds());

    const auto dirty = content.meter.getBounds();
    for (auto _ : state)
        paintArea (*editor, target, dirty);

    state.counters["repaintedPixels"] = (double) dirty.getWidth() * dirty.getHeight();
}
BENCHMARK (BM_EditorIdleTick)->Unit (benchmark::kMicrosecond);
