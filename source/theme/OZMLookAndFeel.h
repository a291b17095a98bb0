#pragma once

#include "Fonts.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace ozm
{
/** The editor's fonts, standard-control colours, knobs, horizontal sliders and tooltips.
    Colours are read from the palette while drawing; refreshThemeColours rewrites the few that
    the framework's controls take from the colour table. */
class OZMLookAndFeel : public juce::LookAndFeel_V4
{
public:
    OZMLookAndFeel();

    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    juce::Font getPopupMenuFont() override;
    /** A menu opened for a component of the window (a combo box's too) is drawn inside the
        window's panel, at the window's size. */
    juce::Component* getParentComponentForMenuOptions (const juce::PopupMenu::Options&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    /** A label is drawn in its own font: every label the editor makes sets one. */
    juce::Font getLabelFont (juce::Label&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    void refreshThemeColours();

    /** Half the thumb, rounded up, so the thumb never leaves the component. */
    static int horizontalTrackInset (const juce::Slider&);
    static bool isBipolar (const juce::Slider&);

    /** The knob face, decoded once per process. */
    static juce::Image getKnobFaceAsset();

    static juce::TextLayout layoutTooltip (const juce::String& text, float maxWidth);

    /** A text field on the browser's screen in the current theme; its outline shows when
        unfocused only if asked for. */
    static void applyScreenEditorColours (juce::TextEditor& editor, bool outlinedWhenIdle);

private:
    juce::SharedResourcePointer<Fonts::TypefaceCache> typefaces;
};
} // namespace ozm
