#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ozm
{
/** The big circle: the loaded kick's waveform on a dark disc. A click plays the kick, a drag
    off the disc starts the drag-out of the processed kick. */
class WaveformDisplay : public juce::Component,
                        public juce::SettableTooltipClient
{
public:
    struct Peak
    {
        float min = 0.0f, max = 0.0f;
    };

    WaveformDisplay();

    void setSample (const juce::AudioBuffer<float>& sample);

    juce::MidiKeyboardState* keyboardState = nullptr;
    float triggerPhase = 1.0f;
    std::function<void()> onDragOut;

    const juce::Array<Peak>& getPeaks() const noexcept { return peaks; }
    bool isPressed() const noexcept { return pressed; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr int kickNote = 60;

private:
    void rebuildPeaks();

    juce::Array<Peak> peaks;
    juce::AudioBuffer<float> mono;
    bool pressed = false;
    bool dragStarted = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformDisplay)
};
} // namespace ozm
