/*
 * Paints the editor's sliders, knobs and tooltips by hand and supplies fonts and colours to the
 * framework's own controls. Colours used while painting are looked up at that moment, so a repaint
 * is enough after a theme change; those in the colour table stay as they were until
 * refreshThemeColours runs again. Horizontal sliders are split between layout, which keeps room
 * free at both ends, and drawing, where the thumb may spill into that room. Tooltips are laid out
 * once to size the box and again to draw it, so both passes must agree on the margins.
 */
#include "OZMLookAndFeel.h"

#include "Colours.h"
#include "PopupHost.h"

#include <BinaryData.h>

namespace ozm
{
OZMLookAndFeel::OZMLookAndFeel()
{
    // Fills the colour table for the theme in force now; a later switch needs another call.
    refreshThemeColours();
}

juce::Font OZMLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // The cap takes over at a button height of about 43: a 30 pixel button gets 12.6, a 60 pixel
    // one 18.
    return Fonts::semiBold (juce::jmin ((float) buttonHeight * 0.42f, 18.0f)).withExtraKerningFactor (0.08f);
}

juce::Font OZMLookAndFeel::getPopupMenuFont() { return Fonts::regular (15.5f); }
juce::Component* OZMLookAndFeel::getParentComponentForMenuOptions (const juce::PopupMenu::Options& options)
{
    // A parent named by the caller wins. With neither a target nor a marked ancestor the result is
    // nullptr, and JUCE gives the menu a desktop window of its own.
    if (auto* parent = options.getParentComponent())
        return parent;
    auto* target = options.getTargetComponent();
    return target != nullptr ? popups::findHost (*target) : nullptr;
}

juce::Font OZMLookAndFeel::getComboBoxFont (juce::ComboBox&) { return Fonts::regular (19.5f); }
juce::Font OZMLookAndFeel::getLabelFont (juce::Label& label) { return label.getFont(); }

void OZMLookAndFeel::refreshThemeColours()
{
    using namespace Colours;
    setColour (juce::ComboBox::backgroundColourId, screen());
    setColour (juce::ComboBox::textColourId, screenText());
    setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
    setColour (juce::ComboBox::arrowColourId, muted());
    setColour (juce::ComboBox::buttonColourId, screen());
    setColour (juce::PopupMenu::backgroundColourId, screen().brighter (0.06f));
    setColour (juce::PopupMenu::textColourId, screenText());
    // The cast picks the overload that takes alpha as 0 to 255; 0x38 is 56, about 22% opaque.
    setColour (juce::PopupMenu::highlightedBackgroundColourId, accent().withAlpha ((juce::uint8) 0x38));
    setColour (juce::PopupMenu::highlightedTextColourId, accentHot());
    setColour (juce::Slider::textBoxTextColourId, panelInkMuted());
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, panelInkMuted());
}

bool OZMLookAndFeel::isBipolar (const juce::Slider& slider)
{
    // Read from the slider's own properties, so a slider on which it was never set counts as
    // unipolar.
    return (bool) slider.getProperties().getWithDefault ("ozmBipolar", false);
}

int OZMLookAndFeel::horizontalTrackInset (const juce::Slider& slider)
{
    // Tied to the thumb diameters in drawLinearSlider: 11 / 2 = 5.5 gives 6, and 15 / 2 = 7.5
    // gives 8. Change them together.
    return isBipolar (slider) ? 6 : 8;
}

juce::Slider::SliderLayout OZMLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    if (slider.getSliderStyle() != juce::Slider::LinearHorizontal)
        return juce::LookAndFeel_V2::getSliderLayout (slider);

    const int inset = horizontalTrackInset (slider);
    juce::Slider::SliderLayout layout;
    // A unipolar slider 100 wide gets a track from 8 to 92. Below 16 the width stops at 0 instead
    // of going negative. The text box bounds stay empty, so no room is set aside for one.
    layout.sliderBounds = { inset, 0, juce::jmax (0, slider.getWidth() - 2 * inset), juce::jmax (0, slider.getHeight()) };
    return layout;
}

void OZMLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                       float sliderPos, float minSliderPos, float maxSliderPos,
                                       juce::Slider::SliderStyle style, juce::Slider& slider)
{
    if (style != juce::Slider::LinearHorizontal)
    {
        juce::LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos,
                                                maxSliderPos, style, slider);
        return;
    }

    using namespace Colours;
    const bool bipolar = isBipolar (slider);
    const float trackTop = (float) y + ((float) height - 5.0f) / 2.0f;

    g.setColour (bipolar ? groove() : accentDeep());
    g.fillRoundedRectangle ((float) x, trackTop, (float) width, 5.0f, 2.5f);

    const float tx = juce::jlimit ((float) x, (float) (x + width), sliderPos);
    // The fill grows from the middle of a bipolar track, else from its left end. With x = 8 and
    // width = 84 the middle is 50, so a thumb at 29 fills 29 to 50; hence the jmin and abs below.
    const float ox = bipolar ? (float) x + (float) width / 2.0f : (float) x;

    if (std::abs (tx - ox) > 0.5f)
    {
        g.setColour (accent());
        g.fillRoundedRectangle (juce::jmin (tx, ox), trackTop, std::abs (tx - ox), 5.0f, 2.5f);
    }

    const float d = bipolar ? 11.0f : 15.0f;
    // trackTop + 2.5 is the middle of the 5 pixel track, so the thumb is centred on it whatever
    // its diameter.
    const juce::Rectangle<float> thumb (tx - d / 2.0f, trackTop + 2.5f - d / 2.0f, d, d);
    g.setColour (bipolar ? accent() : screenText());
    g.fillEllipse (thumb);

    g.setColour (screen().withAlpha ((juce::uint8) 0x8c));
    // Inset by half the stroke, which keeps the one pixel outline inside the thumb's edge.
    g.drawEllipse (thumb.getX() + 0.5f, thumb.getY() + 0.5f, juce::jmax (0.0f, d - 1.0f), juce::jmax (0.0f, d - 1.0f), 1.0f);
}

juce::Image OZMLookAndFeel::getKnobFaceAsset()
{
    // Not through juce::ImageCache: its purge timer trips JUCE's checks when a plug-in's copy of
    // JUCE shuts down on the host's thread.
    static const juce::Image face = juce::ImageFileFormat::loadFrom (BinaryData::knob_face_satin_png, (size_t)
                                                                     BinaryData::knob_face_satin_pngSize);
    // Copies of a juce::Image share their pixels, so painting into the returned image would change
    // the face of every knob.
    return face;
}

void OZMLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                       float startAngle, float endAngle, juce::Slider&)
{
    const float cx = (float) x + (float) width / 2.0f;
    const float cy = (float) y + (float) height / 2.0f;
    // The 11 pixels leave room for the ticks, which reach 1.207 r: an 80 pixel square gives r = 29
    // and ticks out to 35 of the 40 available. Below 34 pixels the radius stays at 6.
    const float r = juce::jmax (6.0f, (float) juce::jmin (width, height) / 2.0f - 11.0f);
    const auto at = [cx, cy] (float angle, float distance)
    {
        // Angles run clockwise from twelve o'clock, as JUCE's rotary angles do: 0 is straight up
        // and a quarter turn points right.
        return juce::Point<float> (cx + distance * std::sin (angle), cy - distance * std::cos (angle));
    };

    g.setColour (juce::Colour (Colours::detail::darkModeFlag() ? 0xd98a8478 : 0xd92f2e29));
    // Eleven ticks for ten equal steps, so both ends of the travel are marked and the sixth tick
    // is its midpoint.
    for (int i = 0; i <= 10; ++i)
    {
        const float a = startAngle + ((float) i / 10.0f) * (endAngle - startAngle);
        g.drawLine (juce::Line<float> (at (a, 1.057f * r), at (a, 1.207f * r)), 1.4f);
    }

    const float f = 0.957f * r;
    const auto disc = [&g] (float centreX, float centreY, float radius, juce::Colour colour)
    {
        g.setColour (colour);
        g.fillEllipse (centreX - radius, centreY - radius, 2.0f * radius, 2.0f * radius);
    };
    // Two faint discs, shifted right and down, overlap into a soft-edged shadow. They have to come
    // before the solid disc and the face, which cover their middle.
    disc (cx + 0.03f * f, cy + 0.05f * f, 1.045f * f, juce::Colours::black.withAlpha ((juce::uint8) 0x0d));
    disc (cx + 0.03f * f, cy + 0.05f * f, 1.0225f * f, juce::Colours::black.withAlpha ((juce::uint8) 0x21));
    // Also serves as the knob's body when the face image can't be loaded.
    disc (cx, cy, 0.98f * f, juce::Colour (0xffb4b0a8));

    const auto face = getKnobFaceAsset();
    if (face.isValid())
    {
        const int side = (int) (2.0f * r);
        g.drawImage (face, (int) (cx - r), (int) (cy - r), side, side, 0, 0, face.getWidth(), face.getHeight());
    }

    // sliderPos is the 0 to 1 proportion of the travel. The face image is never rotated, so its
    // shading stays put while the pointer turns.
    const float angle = startAngle + sliderPos * (endAngle - startAngle);
    juce::Path pointer;
    pointer.startNewSubPath (at (angle, 0.1494f * r));
    pointer.lineTo (at (angle, 0.7138f * r));
    g.setColour (Colours::accent());
    g.strokePath (pointer, juce::PathStrokeType (juce::jmax (2.4f, 0.115f * r), juce::PathStrokeType::curved,
                                                 juce::PathStrokeType::rounded));
}

void OZMLookAndFeel::applyScreenEditorColours (juce::TextEditor& e, bool outlinedWhenIdle)
{
    e.setColour (juce::TextEditor::backgroundColourId, Colours::screenEdge());
    e.setColour (juce::TextEditor::textColourId, Colours::screenText());
    e.setColour (juce::TextEditor::highlightColourId, Colours::accent().withAlpha ((juce::uint8) 0x59));
    e.setColour (juce::TextEditor::outlineColourId, outlinedWhenIdle ? Colours::accent() : juce::Colours::transparentBlack);
    e.setColour (juce::TextEditor::focusedOutlineColourId, Colours::accent());
    e.setColour (juce::CaretComponent::caretColourId, Colours::accent());
    // The text colour set above applies to text inserted from now on; what the field already holds
    // keeps its old colour unless recoloured here.
    e.applyColourToAllText (Colours::screenText());
}

juce::TextLayout OZMLookAndFeel::layoutTooltip (const juce::String& text, float maxWidth)
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::centredLeft);
    s.setWordWrap (juce::AttributedString::byWord);
    s.setLineSpacing (1.0f);
    s.append (text, Fonts::regular (13.0f), Colours::screenText());

    juce::TextLayout layout;
    // The height is in effect unlimited: the text wraps at maxWidth and the caller reads the
    // resulting height. The text colour is stored in the layout, so a layout kept across a theme
    // change would be out of date.
    layout.createLayout (s, maxWidth, 10000000.0f);
    return layout;
}

juce::Rectangle<int> OZMLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                       juce::Rectangle<int> parentArea)
{
    // Rounded up: a box a fraction narrower than its text would wrap the text's last word when
    // it is laid out again to be drawn, onto a line the box has no room for.
    const auto layout = layoutTooltip (tipText, 238.0f);
    const int tw = (int) std::ceil (layout.getWidth());
    const int th = (int) std::ceil (layout.getHeight());
    // 22 and 16 are twice the 11 and 8 pixel margins drawTooltip uses.
    const int w = juce::jmin (tw + 22, parentArea.getWidth());
    const int h = juce::jmin (th + 16, parentArea.getHeight());

    // The box opens towards the roomier side. In a parent from 0 to 800, a pointer at 600 with
    // text 100 wide gives x = 466, so the 122 wide box ends at 588, 12 pixels short of the
    // pointer.
    int x = screenPos.x <= parentArea.getX() + parentArea.getWidth() / 2 ? screenPos.x + 20 : screenPos.x - (tw + 34);
    int y = screenPos.y <= parentArea.getY() + parentArea.getHeight() / 2 ? screenPos.y + 20 : screenPos.y - (th + 24);
    // The inner jmax keeps the upper limit from falling below the lower one: a box larger than the
    // parent is pinned to its left or top edge.
    x = juce::jlimit (parentArea.getX(), parentArea.getX() + juce::jmax (0, parentArea.getWidth() - (tw + 22)), x);
    y = juce::jlimit (parentArea.getY(), parentArea.getY() + juce::jmax (0, parentArea.getHeight() - (th + 16)), y);
    return { x, y, w, h };
}

void OZMLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const float w = (float) width, h = (float) height;
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x4c));
    g.fillRoundedRectangle (0.0f, 1.5f, w, h, 5.0f);
    g.setColour (Colours::screen());
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 5.0f);
    g.setColour (Colours::screenEdge());
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f), 5.0f, 1.0f);

    // Taking the 22 back off restores the measured width, so the lines break where
    // getTooltipBounds had them break.
    layoutTooltip (text, w - 22.0f).draw (g, { 11.0f, 8.0f, juce::jmax (0.0f, w - 22.0f), juce::jmax (0.0f, h - 16.0f) });
}
} // namespace ozm
