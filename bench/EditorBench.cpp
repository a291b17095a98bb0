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

// Creating the editor and painting all of it once, at each size (in percent): what a user waits
// for. The face plate and the grain are made at the size shown, so larger sizes cost more.
static void BM_EditorOpenToFirstPaint (benchmark::State& state)
{
    auto& processor = sharedProcessor();
    const float scale = (float) state.range (0) / 100.0f;
    processor.uiScale = scale; // as a stored choice
    juce::Image target (juce::Image::ARGB, juce::roundToInt (400 * scale), juce::roundToInt (710 * scale), true);
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        paintArea (*editor, target, editor->getLocalBounds());
        benchmark::DoNotOptimize (target.getPixelAt (200, 400));
    }
    processor.uiScale = 1.0f;
}
BENCHMARK (BM_EditorOpenToFirstPaint)->Arg (100)->Arg (150)->Arg (200)->Unit (benchmark::kMillisecond);

// The brushed face plate alone, made once per size and theme, in the screen's pixels.
static void BM_EditorFacePlateTexture (benchmark::State& state)
{
    const float scale = (float) state.range (0) / 100.0f;
    for (auto _ : state)
        benchmark::DoNotOptimize (ozm::panel::makePanelTexture (juce::roundToInt (400 * scale), juce::roundToInt (710 * scale)));
}
BENCHMARK (BM_EditorFacePlateTexture)->Arg (100)->Arg (200)->Unit (benchmark::kMillisecond);

// Repainting the whole panel with every child (face plate and grain made), at each size.
static void BM_EditorFullRepaint (benchmark::State& state)
{
    auto& processor = sharedProcessor();
    std::unique_ptr<DovAudioProcessorEditor> editor (dynamic_cast<DovAudioProcessorEditor*> (processor.createEditor()));
    editor->applyScale ((float) state.range (0) / 100.0f);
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
BENCHMARK (BM_EditorFullRepaint)->Arg (75)->Arg (100)->Arg (150)->Arg (200)->Unit (benchmark::kMicrosecond);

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
