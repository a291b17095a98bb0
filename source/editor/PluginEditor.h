#pragma once

#include "EditorContent.h"

#include <juce_audio_processors/juce_audio_processors.h>

class DovAudioProcessor;

/** The plug-in window: the 400 x 710 panel drawn at 75 %, 100 %, 150 % or 200 %, the tooltip
    window (while tooltips are on and the pointer is over the window), and the size, theme and
    tooltip choices. */
class DovAudioProcessorEditor : public juce::AudioProcessorEditor,
                                private juce::ChangeListener
{
public:
    explicit DovAudioProcessorEditor (DovAudioProcessor&);
    ~DovAudioProcessorEditor() override;

    /** A size the user picked: snapped to one of the sizes (anything else, NaN included, is
        1.0), shown as large as the screen allows, and saved. */
    void applyScale (float requested);
    void setDarkMode (bool dark);
    void setTooltipsShown (bool show);

    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    /** The size shown; at most the size chosen, which a smaller screen may not fit. */
    float getScale() const noexcept { return scale; }
    float getChosenScale() const noexcept { return chosen; }
    DovEditorContent& getContent() noexcept { return content; }
    juce::TooltipWindow* getTooltipWindow() const noexcept { return tooltipWindow.get(); }

    static constexpr float smallScale = 0.75f, fullScale = 1.0f;
    /** Room for a frame the editor can't measure (a host's or window manager's title and tool
        bars) when fitting the window to the screen. */
    static constexpr int unmeasuredFrameHeight = 56;

private:
    /** The processor's release information changed. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void updateTooltipWindow();
    /** Shows the largest size up to `wanted` that fits the screen, and keeps the window on it. */
    void showScale (float wanted);
    juce::Rectangle<int> workArea() const;
    juce::BorderSize<int> frameAround() const;
    /** The app's own window holding the editor, or nullptr (a host's window, or none yet). */
    juce::Component* appWindow() const;
    /** Moves a window of the app's own (never a host's) back inside the screen's work area. */
    void keepWindowOnScreen();

    DovAudioProcessor& dovProcessor;
    DovEditorContent content;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    bool tooltipsWanted = false, pointerInside = false;
    float scale = 1.0f, chosen = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DovAudioProcessorEditor)
};
