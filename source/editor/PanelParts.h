#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** TUNE: whole semitones unless SHIFT is held, one semitone per wheel event. */
class TuneSlider : public juce::Slider
{
public:
    double snapValue (double value, DragMode) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
};

/** The four header icons: 0 randomise, 1 undo, 2 redo, 3 compare. */
class HeaderIconButton : public juce::Button
{
public:
    explicit HeaderIconButton (int iconIndex) : juce::Button ({}), icon (iconIndex) {}
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    juce::Colour iconColour (bool highlighted, bool down) const;

    const int icon;

private:
    void paintIcon (juce::Graphics&);
};

class GearButton : public juce::Button
{
public:
    GearButton() : juce::Button ({}) {}
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};

/** The kick's name in the kick bar, fitted as kick names are everywhere: between words onto a
    second line, then shortened. */
class KickNameLabel : public juce::Label
{
public:
    void paint (juce::Graphics&) override;
};

/** Film grain over the whole panel; never takes the mouse. */
class GrainOverlay : public juce::Component
{
public:
    GrainOverlay();
    void paint (juce::Graphics&) override;

private:
    juce::Image grain, fitted;
};

namespace ozm::panel
{
/** Screen pixels per panel pixel where the graphics context draws: the window's size times
    any scale of the desktop's. */
float physicalScale (juce::Graphics&);
void drawScrew (juce::Graphics&, juce::Point<float> centre);
void drawNavArrow (juce::Graphics&, juce::Rectangle<int> area, bool left, bool hover, bool enabled);
/** The brushed face plate, one pixel at a time from a fixed seed. */
juce::Image makePanelTexture (int width, int height);
} // namespace ozm::panel
