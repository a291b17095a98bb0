#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ozm
{
/** 28 segments on a 48 dB scale with a fast rise and a slow fall, polled every 33 ms. */
class SegmentedMeter : public juce::Component,
                       private juce::Timer
{
public:
    explicit SegmentedMeter (std::function<float()> levelSource = {});
    ~SegmentedMeter() override;

    std::function<float()> levelSource;

    float getDisplayLevel() const noexcept { return displayLevel; }
    /** Lit segments for a display level in [0, 1]. */
    static int litSegments (float level) noexcept;

    void paint (juce::Graphics&) override;

    static constexpr int numSegments = 28;

private:
    void timerCallback() override;

    float displayLevel = 0.0f;
    friend struct SegmentedMeterProbe;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SegmentedMeter)
};
} // namespace ozm
