/*
 * Draws three tabs side by side and reports presses on them to the popup. Painting, hovering,
 * clicks and tooltips all take their geometry from tabBounds, so what is drawn and what reacts
 * can't drift apart. The active tab is read from the owner's model at each paint; the strip itself
 * changes only hoverTab.
 */
#include "editor/PresetBrowserPopup.h"

#include "theme/Colours.h"
#include "theme/Fonts.h"

namespace ozm
{
BrowserTabStrip::BrowserTabStrip (PresetBrowserPopup& o) : owner (o)
{
    setWantsKeyboardFocus (false);
}

juce::Rectangle<int> BrowserTabStrip::tabBounds (int tab) const
{
    const int third = getWidth() / 3;
    const int x = tab * third;
    // The last tab takes the pixels lost in the division: a width of 400 gives 133, 133 and 134.
    const int width = tab < 2 ? third : getWidth() - x;
    return { x, 0, width, getHeight() };
}

int BrowserTabStrip::tabAt (juce::Point<int> p) const
{
    for (int t = 0; t < 3; ++t)
        if (tabBounds (t).contains (p))
            return t;
    // The same -1 in hoverTab means that no tab is hovered.
    return -1;
}

void BrowserTabStrip::paint (juce::Graphics& g)
{
    const auto font = Fonts::semiBold (12.0f).withExtraKerningFactor (0.11666667f);
    g.setFont (font);

    for (int t = 0; t < 3; ++t)
    {
        const auto area = tabBounds (t);
        const bool active = t == (int) owner.model.getTab();

        if (active)
        {
            // The active tab gets its underline even under the mouse; the hover tint is for the
            // others.
            g.setColour (Colours::accent());
            g.fillRect ((float) area.getX() + 10.0f, (float) getHeight() - 2.0f, (float) area.getWidth() - 20.0f, 2.0f);
        }
        else if (t == hoverTab)
        {
            g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0a));
            g.fillRect (area);
        }

        g.setColour (active ? Colours::screenText() : Colours::muted());
        if (t != 1)
        {
            g.drawText (labels[t], area, juce::Justification::centred, true);
            continue;
        }

        // Star and label are centred as one group: 11 pixels of star and a 7 pixel gap make the
        // 18. With a strip 400 wide and a label of 60, the centre is 199.67, the star starts at
        // 160.67 and the label at 179.
        const float labelWidth = font.getStringWidthFloat (labels[t]);
        const float centre = (float) area.getX() + (float) getWidth() / 6.0f;
        const float starX = centre - (labelWidth + 18.0f) / 2.0f;
        drawFavoriteStar (g, { starX, (float) getHeight() / 2.0f - 6.5f, 11.0f, 11.0f }, active, false);
        // Set again so that the label doesn't depend on the colour the star drawing leaves behind.
        g.setColour (active ? Colours::screenText() : Colours::muted());
        g.drawText (labels[t], juce::Rectangle<float> ((float) juce::roundToInt (starX + 18.0f), 0.0f, labelWidth, (float) getHeight()),
                    juce::Justification::centredLeft, false);
    }
}

void BrowserTabStrip::mouseMove (const juce::MouseEvent& e)
{
    const int tab = tabAt (e.getPosition());
    // Repaints only when the mouse crosses into another tab, not on every move.
    if (tab != hoverTab)
    {
        hoverTab = tab;
        repaint();
    }
}

void BrowserTabStrip::mouseExit (const juce::MouseEvent&)
{
    if (hoverTab >= 0)
    {
        hoverTab = -1;
        repaint();
    }
}

void BrowserTabStrip::mouseDown (const juce::MouseEvent& e)
{
    if (const int tab = tabAt (e.getPosition()); tab >= 0)
        owner.tabClicked ((BrowserTab) tab);
}

juce::String BrowserTabStrip::getTooltip()
{
    switch (tabAt (getMouseXYRelative()))
    {
        case 0: return "Every kick that came with DOV";
        case 1: return "The kicks you have starred";
        case 2: return "Kicks you have added yourself. Drop wav or aiff files anywhere on DOV to add more.";
        default: return {};
    }
}
} // namespace ozm
