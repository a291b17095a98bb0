#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ozm
{
/** 28 segments on a 48 dB scale with a fast rise and a slow fall, polled every 33 ms by its
    owner's timer (one timer for the panel wakes the window less often than one each). */
class SegmentedMeter : public juce::Component
{
public:
    explicit SegmentedMeter (std::function<float()> levelSource = {});

    /** Reads the source and moves the display one 33 ms step towards it. */
    void tick();

    std::function<float()> levelSource;

    float getDisplayLevel() const noexcept { return displayLevel; }
    /** Lit segments for a display level in [0, 1]. */
    static int litSegments (float level) noexcept;

    void paint (juce::Graphics&) override;

    static constexpr int numSegments = 28;

private:
    float displayLevel = 0.0f;
    friend struct SegmentedMeterProbe;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SegmentedMeter)
};
} // namespace ozm
