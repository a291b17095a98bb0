#pragma once

#include "EditorContent.h"

#include <juce_audio_processors/juce_audio_processors.h>

class DovAudioProcessor;

/** The plug-in window: the 400 x 710 panel shown at 75 % or 100 %, the tooltip window (while
    tooltips are on and the pointer is over the window), and the size, theme and tooltip choices. */
class DovAudioProcessorEditor : public juce::AudioProcessorEditor,
                                private juce::ChangeListener
{
public:
    explicit DovAudioProcessorEditor (DovAudioProcessor&);
    ~DovAudioProcessorEditor() override;

    /** Snaps to 0.75 or 1.0 (anything else, NaN included, is 1.0), applies and saves it. */
    void applyScale (float requested);
    void setDarkMode (bool dark);
    void setTooltipsShown (bool show);

    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    float getScale() const noexcept { return scale; }
    DovEditorContent& getContent() noexcept { return content; }
    juce::TooltipWindow* getTooltipWindow() const noexcept { return tooltipWindow.get(); }

    static constexpr float smallScale = 0.75f, fullScale = 1.0f;

private:
    /** The processor's release information changed. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void updateTooltipWindow();

    DovAudioProcessor& dovProcessor;
    DovEditorContent content;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    bool tooltipsWanted = false, pointerInside = false;
    float scale = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DovAudioProcessorEditor)
};
