/*
 * Asks for confirmation before a kick leaves the library, and passes the answer to the browser.
 * The kick in question is held by the owner as pendingFile and pendingName, not here. Painting,
 * hovering and pressing share the same rectangles, worked out from the component's size on each
 * call, so what is drawn is also what is hit.
 */
#include "editor/PresetBrowserPopup.h"

#include "theme/Colours.h"
#include "theme/Fonts.h"
#include "theme/TextFit.h"

namespace ozm
{
BrowserRemoveBox::BrowserRemoveBox (PresetBrowserPopup& o) : owner (o)
{
    setWantsKeyboardFocus (false);
}

juce::Rectangle<int> BrowserRemoveBox::boxBounds() const
{
    const int w = getWidth(), h = getHeight();
    return { 12, h / 2 - 74, w - 24, 148 };
}

// The 66 taken from the width is two outer margins of 12, two inner ones of 16 and a gap of 10
// between the buttons. At a width of 300 each button is 117 wide: CANCEL spans 28 to 145 and
// REMOVE starts at 155.
juce::Rectangle<int> BrowserRemoveBox::cancelBounds() const
{
    const auto box = boxBounds();
    const int b = juce::jmax (getWidth(), 56);
    const int width = juce::jmin (b - 56, (b - 66) / 2);
    return { box.getX() + 16, getHeight() / 2 + 24, width, 34 };
}

juce::Rectangle<int> BrowserRemoveBox::removeBounds() const
{
    const auto cancel = cancelBounds();
    return cancel.withX (boxBounds().getRight() - 16 - cancel.getWidth());
}

void BrowserRemoveBox::mouseMove (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    const int hover = cancelBounds().contains (p) ? 0 : (removeBounds().contains (p) ? 1 : -1);
    if (hover != hoverButton)
    {
        hoverButton = hover;
        repaint();
    }
}

// Once the guard time has passed, a press anywhere clears the pending removal, and only one on
// REMOVE goes on to the callback.
void BrowserRemoveBox::mouseDown (const juce::MouseEvent& e)
{
    if (juce::Time::getMillisecondCounter() - owner.confirmShownMs < PresetBrowserPopup::confirmGuardMs)
        return; // a press meant for what was there before the confirmation appeared
    // Taken before setPendingRemoval is given empty strings, since the callback still needs the
    // file afterwards.
    const auto file = juce::File (owner.pendingFile);
    const bool remove = removeBounds().contains (e.getPosition());
    owner.setPendingRemoval ({}, {});
    if (remove && owner.onRemoveKick)
        owner.onRemoveKick (file);
}

void BrowserRemoveBox::paint (juce::Graphics& g)
{
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x8c));
    g.fillRect (getLocalBounds());

    const auto box = boxBounds();
    g.setColour (Colours::screen().brighter (0.1f));
    g.fillRoundedRectangle (box.toFloat(), 8.0f);
    g.setColour (Colours::accent().withAlpha ((juce::uint8) 0xbf));
    g.drawRoundedRectangle (box.toFloat(), 8.0f, 1.3f);

    g.setColour (Colours::screenText());
    g.setFont (Fonts::semiBold (15.5f));
    g.drawFittedText ("Are you sure you want to remove this sample from your DOV library?",
                      juce::Rectangle<int> (box.getX() + 16, box.getY() + 16, box.getWidth() - 32, 38),
                      juce::Justification::centredTop, 2);
    g.setColour (Colours::accent());
    // Uses the font left set by the question above, so the order of these drawing calls matters.
    text::drawFitted (g, owner.pendingName, g.getCurrentFont(), juce::Rectangle<int> (box.getX() + 16, box.getY() + 58, box.getWidth() - 32, 20).toFloat(),
                      juce::Justification::centred, 1);

    const auto button = [&g] (juce::Rectangle<int> area, const char* label, bool primary, bool hovered)
    {
        if (primary)
            g.setColour (hovered ? Colours::accent() : Colours::accent().withAlpha ((juce::uint8) 0xd9));
        else
            g.setColour (hovered ? Colours::screenEdge().brighter (0.25f) : Colours::screenEdge());
        g.fillRoundedRectangle (area.toFloat(), 6.0f);
        g.setColour (primary ? Colours::onAccent() : Colours::screenText());
        g.setFont (Fonts::semiBold (13.0f).withExtraKerningFactor (0.08f));
        g.drawText (label, area, juce::Justification::centred, false);
    };
    button (cancelBounds(), "CANCEL", false, hoverButton == 0);
    button (removeBounds(), "REMOVE", true, hoverButton == 1);
}
} // namespace ozm
