/*
 * Paints the instrument's panel and the small parts on it, and holds the rules by which the tune
 * slider steps. The panel's paint lays down the face plate, the fixed artwork and the kick bar
 * beneath the child components, and paintOverChildren then puts the drop cover or a notice above
 * them. Positions are in the units of the 400 x 710 panel, while the face plate and the grain are
 * built in screen pixels, sized through panel::physicalScale, and kept until their size changes,
 * or for the face plate the theme. A notice is measured and drawn with the same font and layout,
 * so its box and its text agree.
 */
#include "EditorContent.h"

#include "engine/FloatCompare.h"
#include "engine/PluginProcessor.h"
#include "engine/TrackKey.h"
#include "theme/Colours.h"
#include "theme/Fonts.h"
#include "theme/TextFit.h"

#include <BinaryData.h>

using namespace ozm;

namespace
{
void fillScreen (juce::Graphics& g, juce::Rectangle<float> area)
{
    g.setColour (Colours::screen());
    g.fillRoundedRectangle (area, 7.0f);
    g.setColour (Colours::screenEdge());
    // The outline is moved in by half its width, so the 1 px stroke stays inside the area instead
    // of straddling its edge.
    g.drawRoundedRectangle (area.getX() + 0.5f, area.getY() + 0.5f, area.getWidth() - 1.0f, area.getHeight() - 1.0f, 7.0f, 1.0f);
}

void drawRule (juce::Graphics& g, float y, float width)
{
    g.setColour (Colours::panelRule());
    g.fillRect (0.0f, y, width, 1.0f);
}

void drawCaption (juce::Graphics& g, const juce::String& text, juce::Colour colour, const juce::Font& font,
                  juce::Rectangle<int> box, juce::Justification justification)
{
    g.setColour (colour);
    g.setFont (font);
    g.drawText (text, box, justification, true);
}

// Builds the logo as an outline in panel coordinates, so that paint can both fill and stroke it.
// Fitting the glyphs into the box centres them by font metrics; the steps after it centre the
// shape actually drawn.
juce::Path logoPath()
{
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (Fonts::bold (88.0f), "DOV", 63.0f, 16.0f, 274.0f, 68.0f, juce::Justification::centred, 1, 1.0f);
    juce::Path path;
    glyphs.createPath (path);

    const auto bounds = path.getBounds();
    // Centres the visible outline on (200, 50), the middle of the 274 x 68 box. An empty path has
    // no bounds to centre and is left as it is.
    if (bounds.getWidth() > 0.0f && bounds.getHeight() > 0.0f)
        path.applyTransform (juce::AffineTransform::translation (200.0f - bounds.getCentreX(), 50.0f - bounds.getCentreY()));

    // The centre is read again after the move, so the tilt turns the logo on the spot instead of
    // swinging it around the panel's origin.
    const auto centre = path.getBounds().getCentre();
    path.applyTransform (juce::AffineTransform::rotation (juce::degreesToRadians (-2.5f), centre.x, centre.y));
    return path;
}
} // namespace

//==============================================================================
namespace ozm::panel
{
// Screen pixels per panel unit for this graphics context. Callers multiply image sizes by it and
// also divide by it, so a zero, negative or non-finite factor is replaced by 1.
float physicalScale (juce::Graphics& g)
{
    const float s = g.getInternalContext().getPhysicalPixelScaleFactor();
    return std::isfinite (s) && s > 0.0f ? s : 1.0f;
}

juce::Image makePanelTexture (int width, int height)
{
    width = juce::jmax (1, width);
    height = juce::jmax (1, height);
    // The image is not cleared first, because the loops below write each of its pixels.
    juce::Image image (juce::Image::ARGB, width, height, false);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    const auto c0 = Colours::panel(), c1 = Colours::panelSheen();
    // The seed is fixed, so the same size and theme give the same texture each time it is rebuilt
    // and the grain does not jump.
    juce::Random random (5181447);

    for (int y = 0; y < height; ++y)
    {
        // A soft vertical light: the factor peaks at 1.022 at 28 % of the height, is about 1.017
        // at the top edge and falls to about 0.997 at the bottom.
        const float shade = 1.0f + 0.022f * std::cos (((float) y / (float) height - 0.28f) * 2.4f);
        float prev = random.nextFloat();

        for (int x = 0; x < width; ++x)
        {
            const float a = random.nextFloat();
            // Each value carries most of its left neighbour, which draws the noise out into
            // horizontal streaks; rows start afresh, so the streaks do not line up vertically. The
            // 0.86 and 0.07 pull towards the middle: with a at 0.5, a neighbour of 0.5 stays 0.5
            // and one of 1.0 becomes 0.93.
            const float v = juce::jlimit (0.0f, 1.0f, ((a - 0.5f) * 0.55f + prev) * 0.86f + 0.07f);
            prev = v;
            const float b = random.nextFloat();
            // The streak gives the slow part of the blend and b a fine speckle of up to 0.05
            // either way. With both at 0.5 the result is 0.08, and it cannot pass 0.23, so the
            // colour stays close to c0.
            const float t = juce::jlimit (0.0f, 1.0f, v * 0.2f - 0.02f + (b - 0.5f) * 0.1f);

            // The brightness scaled by the shade (at most to full): every channel scaled alike
            // keeps hue and saturation, without a round trip through HSV per pixel.
            const auto colour = c0.interpolatedWith (c1, t);
            const float top = (float) juce::jmax (colour.getRed(), colour.getGreen(), colour.getBlue()) / 255.0f;
            // The limit keeps the brightest channel from passing full: at 250 of 255 the factor
            // may be at most 1.02, so a shade of 1.022 is held there. A black pixel has no
            // brightest channel to divide by and takes the shade as it is.
            const float k = top > 0.0f ? juce::jmin (shade, 1.0f / top) : shade;
            pixels.setPixelColour (x, y, juce::Colour::fromFloatRGBA (colour.getFloatRed() * k, colour.getFloatGreen() * k,
                                                                       colour.getFloatBlue() * k, colour.getFloatAlpha()));
        }
    }
    return image;
}

// The gradient runs from upper left to lower right, so the head looks lit from above. Its colours
// are written out per theme, which is why the dark mode flag is read here.
void drawScrew (juce::Graphics& g, juce::Point<float> centre)
{
    const bool dark = Colours::detail::darkModeFlag();
    g.setGradientFill (juce::ColourGradient (juce::Colour (dark ? 0xff6b6660 : 0xffe4e2da), centre + juce::Point<float> (-2.475f, -2.475f),
                                             juce::Colour (dark ? 0xff191714 : 0xffa5a299), centre + juce::Point<float> (2.75f, 2.75f), false));
    g.fillEllipse (centre.x - 5.5f, centre.y - 5.5f, 11.0f, 11.0f);

    g.setColour (Colours::groove());
    g.drawEllipse (centre.x - 5.1f, centre.y - 5.1f, 10.2f, 10.2f, 1.0f);

    g.setColour (juce::Colour (dark ? 0x99e9dac2 : 0x99242420));
    g.drawLine (centre.x - 2.86f, centre.y, centre.x + 2.86f, centre.y, 1.2f);
}

void drawNavArrow (juce::Graphics& g, juce::Rectangle<int> area, bool left, bool hover, bool enabled)
{
    const auto c = area.toFloat().getCentre();
    juce::Path arrow;
    if (left)
        arrow.addTriangle (c.x + 3.0f, c.y - 4.5f, c.x + 3.0f, c.y + 4.5f, c.x - 3.6f, c.y);
    else
        arrow.addTriangle (c.x - 3.0f, c.y - 4.5f, c.x - 3.0f, c.y + 4.5f, c.x + 3.6f, c.y);

    // Disabled is tested first, so an arrow that cannot be used stays faint even when hover is
    // passed as true.
    g.setColour (! enabled ? Colours::muted().withAlpha ((juce::uint8) 0x4c) : (hover ? Colours::screenText() : Colours::muted()));
    g.fillPath (arrow);
}
} // namespace ozm::panel

//==============================================================================
const juce::Image& DovEditorContent::texture (float pixelScale)
{
    // Made in the screen's pixels, never scaled up: a face plate for 400 x 710 shown at 200 %
    // would be a blurred copy.
    const int w = juce::jmax (1, (int) std::ceil ((float) getWidth() * pixelScale));
    // Rounding up lets the image cover a fractional last pixel. At a scale of 1.5 a 400 x 710
    // panel gets a 600 x 1065 image.
    const int h = juce::jmax (1, (int) std::ceil ((float) getHeight() * pixelScale));
    const bool dark = Colours::detail::darkModeFlag();

    // The noise is computed pixel by pixel, so it is remade only for a new size or theme; other
    // repaints reuse it. The theme belongs to the test because the panel colours are baked into
    // the pixels. The returned reference is to the member, whose image the next rebuild replaces.
    if (! panelTexture.image.isValid() || panelTexture.width != w || panelTexture.height != h || panelTexture.dark != dark)
        panelTexture = { panel::makePanelTexture (w, h), w, h, dark };

    return panelTexture.image;
}

void DovEditorContent::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();

    const float pixelScale = panel::physicalScale (g);
    // The image is already in screen pixels, so it is scaled back by the inverse: at 200 % an 800
    // px wide image covers 400 units, one image pixel to one screen pixel. Being opaque
    // background, it has to come before everything else.
    g.drawImageTransformed (texture (pixelScale), juce::AffineTransform::scale (1.0f / pixelScale));

    for (auto centre : { juce::Point<float> (16.0f, 16.0f), juce::Point<float> (w - 16.0f, 16.0f),
                         juce::Point<float> (16.0f, h - 16.0f), juce::Point<float> (w - 16.0f, h - 16.0f) })
        panel::drawScrew (g, centre);

    if (logo.isEmpty())
        logo = logoPath(); // the glyphs never change; only their colour does
    g.setColour (Colours::panelInk());
    g.fillPath (logo);
    // Stroking the same outline over its fill makes the letters heavier by 1.9 on each side and
    // rounds their corners.
    g.strokePath (logo, juce::PathStrokeType (3.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    drawCaption (g, "HOUSE KICKS. SORTED.", Colours::accent(), Fonts::bold (17.0f), { 40, 93, 320, 22 }, juce::Justification::centred);
    drawRule (g, 117.0f, w);

    paintKickBar (g);

    drawCaption (g, "TUNE", Colours::panelInkMuted(), Fonts::semiBold (11.0f).withExtraKerningFactor (0.13636364f),
                 { 20, 536, 140, 14 }, juce::Justification::centredLeft);

    // 25 ticks make 24 steps from -12 to +12, one for each semitone, 14.5 apart from x = 26 to x =
    // 374. Tick 12 falls on x = 200, the panel's middle, and is drawn longer and stronger to mark
    // zero.
    for (int i = 0; i <= 24; ++i)
    {
        const float x = (float) i / 24.0f * 348.0f + 26.0f;
        const bool centreTick = i == 12;
        g.setColour (centreTick ? Colours::panelInkMuted() : Colours::panelInkMuted().withAlpha ((juce::uint8) 0x61));
        g.fillRect (x - 0.5f, 571.0f, 1.0f, centreTick ? 8.0f : 5.0f);
    }

    const auto scaleFont = Fonts::regular (10.0f).withExtraKerningFactor (0.06f);
    const auto scaleColour = Colours::panelInkMuted().withAlpha ((juce::uint8) 0xcc);
    drawCaption (g, "-12", scaleColour, scaleFont, { 20, 578, 40, 12 }, juce::Justification::centredLeft);
    drawCaption (g, "+12", scaleColour, scaleFont, { 340, 578, 40, 12 }, juce::Justification::centredRight);

    // The output controls are child components and are painted after this, so the screen behind
    // them is drawn here along with its caption and divider.
    fillScreen (g, { 20.0f, 599.0f, 360.0f, 65.0f });
    drawCaption (g, "OUTPUT", Colours::muted(), Fonts::semiBold (11.0f).withExtraKerningFactor (0.13636364f),
                 { 35, 610, 62, 14 }, juce::Justification::centredLeft);
    g.setColour (Colours::screenRule().brighter (0.35f));
    g.fillRect (102.0f, 611.0f, 1.0f, 41.0f);

    drawRule (g, 672.0f, w);
    drawCaption (g, "DEVELOPED BY QUORVANE", Colours::panelInkMuted(), Fonts::semiBold (13.0f), { 20, 683, 360, 16 },
                 juce::Justification::centred);
}

// The notices go over the children: the status box sits inside the big circle, and the drop
// notice is meant to cover the whole window.
void DovEditorContent::paintOverChildren (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();

    if (fileDragHover)
    {
        // The drop cover takes precedence: while files are held over the window a pending notice
        // is not drawn, and it shows again afterwards if its message is still set. The veil is a
        // little over half opaque, so the panel stays visible through it.
        g.setColour (Colours::screen().withAlpha ((juce::uint8) 0x8c));
        g.fillAll();
        g.setColour (Colours::accent());
        // The sizes are held at zero or more, so a window smaller than the margins does not yield
        // a negative rectangle.
        g.drawRoundedRectangle (8.0f, 8.0f, juce::jmax (0.0f, w - 16.0f), juce::jmax (0.0f, h - 16.0f), 10.0f, 2.5f);
        g.setColour (Colours::screenText());
        g.setFont (Fonts::bold (18.0f));
        g.drawFittedText ("DROP TO ADD YOUR KICKS", juce::Rectangle<int> (30, 0, juce::jmax (0, getWidth() - 60), getHeight()),
                          juce::Justification::centred, 2);
    }
    else if (statusMessage.isNotEmpty())
    {
        // Opaque: the box may lie over the browser's rows.
        const auto notice = layoutNotice (statusMessage);
        g.setColour (Colours::screen());
        g.fillRoundedRectangle (notice.box, 8.0f);
        g.setColour (Colours::accent());
        g.drawRoundedRectangle (notice.box, 8.0f, 1.2f);
        g.setColour (Colours::screenText());
        // The text area is cut back to the width layoutNotice measured with, so the lines break
        // here where they broke when the box height was worked out.
        ozm::text::drawFitted (g, statusMessage, noticeFont(), notice.box.withSizeKeepingCentre (notice.textWidth, notice.box.getHeight()),
                               juce::Justification::centred, notice.maxLines, ozm::text::Cut::betweenWords);
    }
}

// Shared by layoutNotice, noticeFitsWhole and the drawing; a different font in one of them would
// make the measured box wrong for the text.
juce::Font DovEditorContent::noticeFont() { return ozm::Fonts::bold (14.0f); }

// Picks the smallest of four layouts that holds the message and returns its box in panel
// coordinates, centred on (200, 424). Being static, it can be asked about a message without one
// being on show.
DovEditorContent::NoticeLayout DovEditorContent::layoutNotice (const juce::String& message)
{
    // The box of one line inside the big circle, centred on it; it grows to two lines, then
    // wider, up to the panel's margins.
    constexpr float centreX = 200.0f, centreY = 424.0f, padding = 12.0f, lineBoxHeight = 34.0f;
    // Text widths, with the padding already taken off: 166 in the 190 wide box and 276 in the 300
    // wide one.
    constexpr float narrow = 190.0f - 2.0f * padding, wide = 300.0f - 2.0f * padding;
    const auto font = noticeFont();
    const float oneLine = font.getStringWidthFloat (message);

    // The order decides the look: one narrow line, two narrow lines, one wider line, two wide
    // lines. A 200 wide message that breaks into two lines within 166 takes the second; if it is a
    // single long word it fails there and gets one line of 200. The last case is taken without
    // checking that the text fits.
    NoticeLayout layout;
    if (oneLine <= narrow)
        layout = { {}, narrow, 1 };
    else if (ozm::text::fitsWhole (message, font, narrow, 2))
        layout = { {}, narrow, 2 };
    else if (oneLine <= wide)
        layout = { {}, std::ceil (oneLine), 1 };
    else
        layout = { {}, wide, 2 };

    // The height follows the lines really used, not the number allowed, so a layout that permits
    // two lines but needs one gets no empty space.
    const int lines = ozm::text::fitLines (message, font, layout.textWidth, layout.maxLines, ozm::text::Cut::betweenWords).size();
    // The box never gets narrower than 190. A text width of 200 gives 200 + 24 = 224, and the
    // widest, 276, gives 300, which leaves 50 at each side of the panel.
    const float w = juce::jmax (190.0f, layout.textWidth + 2.0f * padding);
    // One line gives a height of 34 and a second adds one font height. An empty message counts as
    // one line, so the box cannot shrink below 34.
    const float h = lineBoxHeight + font.getHeight() * (float) (juce::jmax (1, lines) - 1);
    layout.box = { centreX - w / 2.0f, centreY - h / 2.0f, w, h };
    return layout;
}

// Asks again with the layout that would be used, because layoutNotice falls back to two wide lines
// even for a text too long for them. A caller can use the answer to shorten a message before
// showing it.
bool DovEditorContent::noticeFitsWhole (const juce::String& message)
{
    const auto layout = layoutNotice (message);
    return ozm::text::fitsWhole (message, noticeFont(), layout.textWidth, layout.maxLines);
}

void DovEditorContent::paintKickBar (juce::Graphics& g)
{
    fillScreen (g, kickBarArea.toFloat());

    // The arrows follow the browser's active list: when it is empty both are drawn disabled, and
    // the hover flags are masked so they cannot light up.
    const bool enabled = ! browser.activeList().empty();
    panel::drawNavArrow (g, prevArrowArea, true, hoverPrev && enabled, enabled);
    panel::drawNavArrow (g, nextArrowArea, false, hoverNext && enabled, enabled);

    if (processor.samplePath.isNotEmpty())
    {
        // The star, the loudness mark and the key all describe the loaded kick, so none of them is
        // drawn while the sample path is empty.
        drawFavoriteStar (g, { 73.0f, 133.0f, 17.0f, 17.0f }, currentIsFavorite, starHover);

        // Matching is on: a small level mark, two even bars, left of the key.
        if (processor.isMatchingLoudness())
        {
            const auto mark = loudnessMarkArea.toFloat();
            g.setColour (Colours::accent().withAlpha ((juce::uint8) 0xcc));
            g.fillRoundedRectangle (mark.withHeight (2.0f), 1.0f);
            // Trimming all but the last 2 px from the top leaves the lower bar, so the two bars
            // lie at the upper and lower edges of the mark's area whatever its height.
            g.fillRoundedRectangle (mark.withTrimmedTop (mark.getHeight() - 2.0f), 1.0f);
        }

        // This is the key as heard, after TUNE has moved it, so the readout has to be repainted
        // when TUNE changes and not just when a kick is loaded.
        const auto key = tuneShiftedKey();
        if (key.valid)
        {
            // The accent colour tells that the shifted key sits in the track's key, so turning
            // TUNE can light it up or put it out.
            g.setColour (ozm::trackkey::sitsIn (key, processor.trackKey.load()) ? Colours::accent() : Colours::screenText());
            g.setFont (Fonts::semiBold (15.0f));
            g.drawText (key.label(), keyReadoutArea, juce::Justification::centredRight, false);
        }
    }

    g.setColour (Colours::screenRule().brighter (0.35f));
    // The dividers take their x from the arrow areas, so they stay at the inner edges if those
    // areas are moved.
    g.fillRect ((float) prevArrowArea.getRight(), 130.0f, 1.0f, 23.0f);
    g.fillRect ((float) nextArrowArea.getX(), 130.0f, 1.0f, 23.0f);
}

//==============================================================================
double TuneSlider::snapValue (double value, DragMode)
{
    // Shift is read from the current keyboard state because this callback gets no mouse event.
    // Pressing or releasing it in the middle of a drag therefore takes effect at the next
    // movement.
    if (juce::ModifierKeys::currentModifiers.isShiftDown())
        return value; // cents, limited by the parameter's step
    // Without Shift a drag lands on whole semitones: 3.4 becomes 3, and halves go away from zero,
    // so -2.5 becomes -3.
    return std::round (value);
}

// Without Shift, each wheel event moves one whole semitone however large its delta is; with Shift
// the slider's normal wheel handling does the fine steps.
void TuneSlider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (e.mods.isShiftDown())
    {
        juce::Slider::mouseWheelMove (e, wheel);
        return;
    }

    // The stronger axis counts, so a sideways scroll works too. Its sign is then turned when the
    // system reports a reversed direction.
    float delta = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? wheel.deltaX : wheel.deltaY;
    if (wheel.isReversed)
        delta = -delta;
    // An event without movement has to stop here, since the test below treats whatever is not
    // positive as a step down.
    if (ozm::approximatelyEqual (delta, 0.0f))
        return;

    // Rounding comes before the step, so the result is a whole semitone even from a fine value:
    // 2.4 goes up to 3 and 2.6 up to 4. The slider holds the result within its range, and the
    // synchronous notification reaches its listeners before this returns.
    setValue (std::round (getValue()) + (delta > 0.0f ? 1.0 : -1.0), juce::sendNotificationSync);
}

//==============================================================================
juce::Colour HeaderIconButton::iconColour (bool highlighted, bool down) const
{
    // The tests run in order of precedence: disabled beats all else, and toggled or pressed beats
    // hover. The disabled colour is the one given a reduced alpha here, which is what makes
    // paintButton use a layer.
    if (! isEnabled()) // false too when a parent is disabled
        return Colours::panelInkMuted().withAlpha ((juce::uint8) 0x47);
    if (getToggleState() || down)
        return Colours::accent();
    if (highlighted)
        return Colours::accentHot();
    return Colours::panelInkMuted();
}

void HeaderIconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // A translucent (disabled) icon is drawn opaque into a layer and blended once, so where its
    // strokes overlap (arc and arrowhead, ring and half disc) it is no darker than elsewhere.
    const auto colour = iconColour (highlighted, down);
    const bool layered = colour.getAlpha() < 0xff;
    if (layered)
        g.beginTransparencyLayer (colour.getFloatAlpha());
    // paintIcon sets no colour of its own, so it has to be set here. It is made opaque because the
    // layer already carries the alpha; applying it twice would turn 0.28 into about 0.08.
    g.setColour (colour.withAlpha ((juce::uint8) 0xff));
    paintIcon (g);
    if (layered)
        g.endTransparencyLayer();
}

// Draws the icon chosen by number, scaled to the button: 0 is a box with three dots on its
// diagonal, 1 and 2 are mirrored arrows along an arc, and other numbers give a circle, half or
// wholly filled.
void HeaderIconButton::paintIcon (juce::Graphics& g)
{

    // The drawing box keeps 2.5 px clear on each side, room for the strokes around it. A 24 px
    // button gives a box of 19 from 2.5 to 21.5, centred on 12. Tiny sizes are held at zero.
    const float sw = juce::jmax (0.0f, (float) getWidth() - 2.0f), sh = juce::jmax (0.0f, (float) getHeight() - 2.0f);
    const float bw = juce::jmax (0.0f, sw - 3.0f), bh = juce::jmax (0.0f, sh - 3.0f);
    const juce::Point<float> c (bw / 2.0f + 2.5f, bh / 2.0f + 2.5f);

    if (icon == 0)
    {
        g.drawRoundedRectangle (2.5f, 2.5f, bw, bh, 0.22f * bw, 1.6f);
        const float dot = 0.26f * bw, d = 0.26f * bw;
        for (int k = -1; k <= 1; ++k)
            g.fillEllipse (c.x + (float) k * d - dot / 2.0f, c.y + (float) k * d - dot / 2.0f, dot, dot);
    }
    else if (icon == 1 || icon == 2)
    {
        const float r = 0.4f * juce::jmin (bw, bh);
        // Angles are in radians clockwise from twelve o'clock. Icon 1 runs anticlockwise over the
        // top from 171 degrees to about -112, ending at the lower left; icon 2 is its mirror image
        // and ends at the lower right.
        const float a0 = icon == 1 ? 2.984513f : -2.984513f;
        const float a1 = icon == 1 ? -1.9477875f : 1.9477875f;

        juce::Path arc;
        arc.addCentredArc (c.x, c.y, r, r, 0.0f, a0, a1, true);
        g.strokePath (arc, juce::PathStrokeType (1.9f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

        // The end point of the arc. With angles measured from twelve o'clock, x goes with the sine
        // and y with the negative cosine.
        const juce::Point<float> p (c.x + r * std::sin (a1), c.y - r * std::cos (a1));
        // The sign gives the direction of travel, 1 for clockwise. With it, u is the unit tangent
        // pointing onwards along the arc and n stands at right angles to it, 0.4 r long, half the
        // width of the arrowhead.
        const float s = a1 > a0 ? 1.0f : -1.0f;
        const juce::Point<float> u (s * std::cos (a1), s * std::sin (a1));
        const juce::Point<float> n (-s * std::sin (a1) * 0.4f * r, s * std::cos (a1) * 0.4f * r);
        const float length = 0.95f * r;
        // The head reaches 55 % of its length beyond the arc's end and 45 % back over it, so it
        // covers the round end of the stroke.
        const auto tip = p + u * (0.55f * length);
        const auto base = p - u * (0.45f * length);

        juce::Path head;
        head.addTriangle (tip, base + n, base - n);
        g.fillPath (head);
    }
    else
    {
        // The largest circle that leaves 2.4 px on each side, centred even when the button is not
        // square; for 24 x 24 its diameter is 19.2.
        const float v = juce::jmin ((float) getWidth() - 4.8f, (float) getHeight() - 4.8f);
        const float cx = ((float) getWidth() - 4.8f) / 2.0f + 2.4f, cy = ((float) getHeight() - 4.8f) / 2.0f + 2.4f;
        const juce::Rectangle<float> circle (cx - v / 2.0f, cy - v / 2.0f, v, v);

        if (getToggleState())
        {
            g.fillEllipse (circle);
        }
        else
        {
            g.drawEllipse (circle, 1.6f);
            juce::Path half;
            // From six o'clock clockwise to twelve, which fills the left half; the zero inner size
            // makes it a full wedge and not a ring.
            half.addPieSegment (circle, juce::MathConstants<float>::pi, juce::MathConstants<float>::twoPi, 0.0f);
            g.fillPath (half);
        }
    }
}

void GearButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const float R = juce::jmax (0.0f, juce::jmin (w - 2.0f, h - 2.0f) / 2.0f);
    const float b = 0.62f * R, hole = 0.42f * b, t = 0.62f * b;

    // Body and teeth wind one way and the hole the other, so the hole stays open while the
    // teeth, which overlap the body, stay solid.
    juce::Path gear;
    gear.addEllipse (-b, -b, 2.0f * b, 2.0f * b);
    for (int k = 0; k < 8; ++k)
    {
        juce::Path tooth;
        // The tooth points up from the body and reaches 1 px into it, so no gap opens between its
        // straight foot and the round edge. The copies are then turned by 45 degrees each.
        tooth.addRoundedRectangle (-t / 2.0f, -R, t, R - b + 1.0f, 0.12f * t);
        gear.addPath (tooth, juce::AffineTransform::rotation (juce::degreesToRadians (45.0f * (float) k)));
    }
    // The negative end angle makes this circle run anticlockwise, against the body; with non-zero
    // winding the two cancel out inside it and leave the hole. Reversing it would fill the gear
    // solid.
    gear.addCentredArc (0.0f, 0.0f, hole, hole, 0.0f, 0.0f, -juce::MathConstants<float>::twoPi, true);
    gear.closeSubPath();
    gear.setUsingNonZeroWinding (true);
    gear.applyTransform (juce::AffineTransform::translation ((w - 2.0f) / 2.0f + 1.0f, (h - 2.0f) / 2.0f + 1.0f));

    g.setColour ((highlighted || down) ? Colours::accent() : Colours::panelInkMuted().withAlpha ((juce::uint8) 0xb2));
    g.fillPath (gear);
}

//==============================================================================
namespace
{
// Decoded once per process and kept, not through juce::ImageCache: its purge timer, still
// running when a plug-in's copy of JUCE shuts down on the host's thread, trips JUCE's checks.
const juce::Image& grainImage()
{
    // The static is initialised on the first call, and the language makes that happen once even
    // with several threads. Data that cannot be decoded leaves an invalid image, which
    // GrainOverlay::paint tests for.
    static const juce::Image image = juce::ImageFileFormat::loadFrom (BinaryData::grain_overlay_png,
                                                                      (size_t) BinaryData::grain_overlay_pngSize);
    return image;
}
} // namespace

GrainOverlay::GrainOverlay()
    : grain (grainImage())
{
    // Lets clicks through to the controls beneath; otherwise the overlay would catch them wherever
    // it covers the panel.
    setInterceptsMouseClicks (false, false);
}

// Replaces the label's own painting and draws the text alone, over at most two lines. The colour
// comes from the component's colour table, not from the theme directly, so a copied colour has to
// be set again when the theme changes.
void KickNameLabel::paint (juce::Graphics& g)
{
    g.setColour (findColour (juce::Label::textColourId));
    ozm::text::drawFitted (g, getText(), getFont(), getLocalBounds().toFloat(), getJustificationType(), 2);
}

void GrainOverlay::paint (juce::Graphics& g)
{
    if (! grain.isValid() || getWidth() <= 0 || getHeight() <= 0)
        return;

    // One grain pixel per screen pixel at every size: the noise is tiled to the panel's size in
    // the screen's pixels once, so each repaint is a plain blend and nothing is scaled up.
    const float pixelScale = ozm::panel::physicalScale (g);
    const int w = (int) std::ceil ((float) getWidth() * pixelScale), h = (int) std::ceil ((float) getHeight() * pixelScale);
    // Size is the whole test, because the noise does not depend on the theme. At a scale of 1.25 a
    // 400 wide panel needs a 500 px wide tile.
    if (fitted.getWidth() != w || fitted.getHeight() != h)
    {
        fitted = juce::Image (juce::Image::ARGB, w, h, true);
        juce::Graphics tiles (fitted);
        // The tiles are laid at full strength and thinned to 12 % when drawn, so the opacity is
        // applied once.
        tiles.setTiledImageFill (grain, 0, 0, 1.0f);
        tiles.fillAll();
    }
    g.setOpacity (0.12f);
    // Smoothing has nothing to add, since the inverse scale below puts image pixels back on screen
    // pixels, so the cheapest quality is enough.
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (fitted, juce::AffineTransform::scale (1.0f / pixelScale));
}
