/*
 * Draws two small marks of the browser, a five-pointed star and a diagonal cross, as vector
 * shapes. Nothing is kept between calls, so the caller passes the place and the hover state on
 * every paint.
 */
#include "editor/browser/BrowserParts.h"

#include "theme/Colours.h"

namespace ozm
{
void drawFavoriteStar (juce::Graphics& g, juce::Rectangle<float> area, bool filled, bool hot)
{
    const auto c = area.getCentre();
    // Both radii follow the width alone: an area 20 wide gives about 9.6 outside and 4.0 inside.
    const float outer = 0.48f * area.getWidth();
    const float inner = 0.42f * outer;

    juce::Path star;
    for (int i = 0; i < 10; ++i)
    {
        const float radius = (i % 2 == 0) ? outer : inner;
        // Y grows downwards, so -90 degrees puts the first tip at the top; the next corner, at
        // -54, is an inner one.
        const float angle = juce::degreesToRadians (-90.0f + 36.0f * (float) i);
        const juce::Point<float> p (c.x + radius * std::cos (angle), c.y + radius * std::sin (angle));
        if (i == 0)
            star.startNewSubPath (p);
        else
            star.lineTo (p);
    }
    star.closeSubPath();

    if (filled)
    {
        g.setColour (Colours::accent());
        g.fillPath (star);
        return;
    }

    g.setColour (hot ? juce::Colour (0xffb1aaa2) : Colours::muted().withAlpha ((juce::uint8) 0xa6));
    g.strokePath (star, juce::PathStrokeType (1.3f, juce::PathStrokeType::mitered));
}

void drawRemoveCross (juce::Graphics& g, juce::Rectangle<int> box, bool hot)
{
    // The cross is 4 pixels smaller than its box on each side.
    const auto b = box.toFloat().reduced (4.0f);
    g.setColour (hot ? Colours::accent() : Colours::muted().withAlpha ((juce::uint8) 0xa6));
    const float thickness = hot ? 1.8f : 1.4f;
    g.drawLine (b.getX(), b.getY(), b.getRight(), b.getBottom(), thickness);
    g.drawLine (b.getRight(), b.getY(), b.getX(), b.getBottom(), thickness);
}
} // namespace ozm
