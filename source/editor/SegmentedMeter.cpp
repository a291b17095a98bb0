/*
 * Turns a linear level into a row of lit and unlit bars. A tick reads levelSource, maps it to a 0
 * to 1 target in decibels and eases displayLevel towards it. paint works from displayLevel alone,
 * so the tick rate sets the meter's speed.
 */
#include "SegmentedMeter.h"

#include "theme/Colours.h"

namespace ozm
{
SegmentedMeter::SegmentedMeter (std::function<float()> source)
    : levelSource (std::move (source))
{
    setInterceptsMouseClicks (false, false);
}

void SegmentedMeter::tick()
{
    float target = 0.0f;
    if (levelSource)
    {
        const float v = levelSource();
        // The threshold keeps zero away from log10 and leaves the target at 0. An amplitude of 0.5
        // is about -6 dB, just under 42 / 48 = 0.875, which settles at 24 lit segments.
        if (v > 0.000001f)
            target = juce::jlimit (0.0f, 1.0f, (juce::jmax (20.0f * std::log10 (v), -48.0f) + 48.0f) / 48.0f);
    }

    const int litBefore = litSegments (displayLevel);
    displayLevel += (target - displayLevel) * (target > displayLevel ? 0.6f : 0.12f);
    if (displayLevel < 0.0015f)
        displayLevel = 0.0f;

    // The picture depends on the lit count alone: an unchanged count repaints nothing (an idle
    // window then costs nothing here).
    if (litSegments (displayLevel) != litBefore)
        repaint();
}

int SegmentedMeter::litSegments (float level) noexcept
{
    return juce::roundToInt ((float) numSegments * level);
}

void SegmentedMeter::paint (juce::Graphics& g)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    const float pitch = (float) getWidth() / (float) numSegments;
    const float segment = juce::jmax (1.0f, 0.66f * pitch);
    const int lit = litSegments (displayLevel);
    const auto on = Colours::accent();
    const auto off = Colours::screenEdge().brighter (0.18f);

    for (int i = 0; i < numSegments; ++i)
    {
        g.setColour (i < lit ? on : off);
        g.fillRect (juce::Rectangle<float> ((float) i * pitch, 0.0f, segment, (float) getHeight()));
    }
}
} // namespace ozm
