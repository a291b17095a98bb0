// What the window draws, checked in rendered pixels: the panel's own paint, the big circle, the
// output meter and the look-and-feel's controls and tooltips.
#include "GuiHarness.h"
#include "engine/ParamIDs.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ozm
{
/** Sets the meter's display level directly. */
struct SegmentedMeterProbe
{
    // Bypasses the level source and the rise and fall of tick(), so that a paint test can start
    // from an exact level and a ballistics test can choose where a tick begins.
    static void setLevel (SegmentedMeter& m, float level) { m.displayLevel = level; }
};
} // namespace ozm

namespace
{
namespace C = ozm::Colours;
using Role = juce::Colour (*)() noexcept;
using ozm::SegmentedMeterProbe;

// The text includes the alpha digits, so a failure message tells a transparent pixel from an
// opaque one of the same hue.
juce::String hex (juce::Colour c) { return c.toDisplayString (true); }

::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    const int d = gui::channelDistance (actual, expected);
    // The limit itself still passes, so a tolerance of 0 demands the exact colour; the pressed
    // disc is checked that way.
    if (d <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << hex (actual) << " is " << d << " away from "
                                         << hex (expected) << " (tolerance " << tolerance << ")";
}

::testing::AssertionResult colourFar (juce::Colour actual, juce::Colour avoided, int minimum)
{
    const int d = gui::channelDistance (actual, avoided);
    // Here too the limit itself passes: a pixel exactly `minimum` away counts as far enough.
    if (d >= minimum)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << hex (actual) << " is only " << d << " away from " << hex (avoided);
}

// JUCE answers a position outside the image with transparent black and raises no error. Checks
// that expect alpha 0 therefore prove something only while their coordinates stay inside the
// image.
juce::Colour at (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y); }
juce::Colour at (const juce::Image& image, juce::Point<int> p) { return image.getPixelAt (p.x, p.y); }

/** The opaque result of painting `top` over `under`. */
juce::Colour over (juce::Colour under, juce::Colour top) { return under.overlaidWith (top); }

/** How orange a pixel is: the accent family is the only red-over-blue colour on the panel. */
int orangeness (juce::Colour c) { return (int) c.getRed() - (int) c.getBlue(); }

/** The pixel of `box` that stands out most from `background`: inside glyphs and icons this is a
    fully covered pixel, so it shows the colour they were painted in. */
juce::Colour strongestInk (const juce::Image& image, juce::Rectangle<int> box, juce::Colour background)
{
    juce::Colour best = background;
    // Starting below zero lets the first pixel win even if it equals the background. An empty box
    // runs no iteration and gives back the background itself. The comparison is strict, so among
    // equal candidates the first in reading order is kept.
    int bestDistance = -1;
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
            if (const int d = gui::channelDistance (at (image, x, y), background); d > bestDistance)
                bestDistance = d, best = at (image, x, y);
    return best;
}

/** For the pixel of `box` that changed most between the two renders, how strongly `ink` was laid
    over what was there (1 = opaque), and how far the pixel is from that blend. */
struct Coverage
{
    float alpha = 0.0f;
    float residual = 0.0f;
};

// Compares two renders that differ only in the element under test, which makes it usable over the
// textured face plate, where no single background colour exists. It first finds the most changed
// pixel, then solves for the opacity there.
Coverage strongestCoverage (const juce::Image& with, const juce::Image& without, juce::Rectangle<int> box, juce::Colour ink)
{
    juce::Point<int> best;
    int bestDistance = -1;
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
            if (const int d = gui::channelDistance (at (with, x, y), at (without, x, y)); d > bestDistance)
                bestDistance = d, best = { x, y };

    const auto bg = at (without, best), result = at (with, best);
    // Per channel, `db` is the step from the background to the pure ink and `dr` the step that was
    // really taken. For a single translucent layer, dr = alpha x db holds in all three channels,
    // apart from rounding.
    const float db[] = { (float) ink.getRed() - bg.getRed(), (float) ink.getGreen() - bg.getGreen(), (float) ink.getBlue() - bg.getBlue() };
    const float dr[] = { (float) result.getRed() - bg.getRed(), (float) result.getGreen() - bg.getGreen(), (float) result.getBlue() - bg.getBlue() };

    // Least-squares fit of one alpha to three channels: the projection of dr on db. With
    // background 200, ink 100 and result 150 in each channel, num is 3 x (-50 x -100) = 15000 and
    // den is 30000, so alpha is 0.5 with no residual.
    float num = 0.0f, den = 0.0f;
    for (int i = 0; i < 3; ++i)
        num += dr[i] * db[i], den += db[i] * db[i];

    Coverage c;
    // den is 0 when the ink equals the background. Alpha then stays 0 instead of dividing by zero,
    // and the residual below becomes the plain change of the pixel.
    c.alpha = den > 0.0f ? num / den : 0.0f;
    // The worst single channel, in colour levels. It exposes a wrong ink colour that happens to
    // project to the right alpha.
    for (int i = 0; i < 3; ++i)
        c.residual = juce::jmax (c.residual, std::abs (dr[i] - c.alpha * db[i]));
    return c;
}

/** Rows of column x whose pixels are clearly orange, top to bottom. */
std::vector<int> orangeRows (const juce::Image& image, int x, int minimum = 60)
{
    // The threshold is strict and the rows come out in ascending order, so callers may take
    // front() and back() as the upper and lower edge. The list is empty if nothing orange lies in
    // the column.
    std::vector<int> rows;
    for (int y = 0; y < image.getHeight(); ++y)
        if (orangeness (at (image, x, y)) > minimum)
            rows.push_back (y);
    return rows;
}

bool sameImage (const juce::Image& a, const juce::Image& b)
{
    // Images of different size count as different, which also keeps the loops below within both
    // images. The pixel comparison has no tolerance and includes alpha.
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// Also serves as the suffix of the parameterised test names, so it has to stay within letters,
// digits and underscores.
const char* themeName (bool dark) { return dark ? "dark" : "light"; }

//==============================================================================
/** The main panel in one theme, without the grain so that painted colours can be read exactly. */
struct PanelRig
{
    // Builds the whole panel with its own processor. Tests reach into `content` to set a state and
    // then call render(), so no state is carried from one rig to the next.
    explicit PanelRig (bool dark) : theme (dark)
    {
        content.grainOverlay.setVisible (false);
    }

    juce::Image render() { return gui::render (content); }

    // The order of these members matters. They are built top to bottom and destroyed in reverse:
    // the theme is chosen before the panel is built, and the panel, which refers to the processor,
    // goes before it.
    gui::ThemeScope theme;
    DovAudioProcessor processor;
    DovEditorContent content { processor };
};

struct PanelPaint : ::testing::TestWithParam<bool>
{
    // Runs before the test body, and so before a PanelRig builds its processor. Preferences left
    // on disk by an earlier test or session cannot influence the panel.
    void SetUp() override { DovAudioProcessor::getUiPrefsFile().deleteFile(); }
};

// Bool() yields false and then true, and the parameter is handed on as `dark`, so each test runs
// as "light" and then as "dark".
INSTANTIATE_TEST_SUITE_P (Themes, PanelPaint, ::testing::Bool(),
                          [] (const auto& info) { return std::string (themeName (info.param)); });

TEST_P (PanelPaint, ScreensRulesAndFacePlateUseTheThemePalette)
{
    PanelRig rig (GetParam());
    const auto image = rig.render();

    struct Spot
    {
        const char* what;
        juce::Point<int> p;
        // A function rather than a colour: calling it gives the palette entry of the theme in
        // force at that moment, so one table serves both themes.
        Role role;
        int tolerance;
    };
    // The face plate is a texture around `panel`; the flat fills and 1-pixel lines are exact.
    const int faceTolerance = GetParam() ? 5 : 12;
    // The outline spots pin down the geometry: the kick bar reaches from (20, 123) to (379, 159),
    // the output screen from (20, 599) to (379, 663), and the rules run over the full 400 px at
    // rows 117 and 672. Moving any of these in the layout means moving the spots too.
    const Spot spots[] = {
        { "kick bar fill, between star and name", { 97, 141 }, C::screen, 1 },
        { "kick bar fill, above the left arrow", { 42, 127 }, C::screen, 1 },
        { "output screen fill, under the meter", { 200, 656 }, C::screen, 1 },
        { "output screen fill, under the readout", { 60, 656 }, C::screen, 1 },
        { "output screen fill, right of the slider", { 370, 605 }, C::screen, 1 },
        { "kick bar outline, top", { 200, 123 }, C::screenEdge, 1 },
        { "kick bar outline, bottom", { 200, 159 }, C::screenEdge, 1 },
        { "kick bar outline, left", { 20, 141 }, C::screenEdge, 1 },
        { "kick bar outline, right", { 379, 141 }, C::screenEdge, 1 },
        { "output screen outline, top", { 200, 599 }, C::screenEdge, 1 },
        { "output screen outline, bottom", { 200, 663 }, C::screenEdge, 1 },
        { "output screen outline, left", { 20, 630 }, C::screenEdge, 1 },
        { "output screen outline, right", { 379, 630 }, C::screenEdge, 1 },
        { "upper rule, left end", { 0, 117 }, C::panelRule, 1 },
        { "upper rule, middle", { 200, 117 }, C::panelRule, 1 },
        { "upper rule, right end", { 399, 117 }, C::panelRule, 1 },
        { "lower rule, left end", { 0, 672 }, C::panelRule, 1 },
        { "lower rule, middle", { 200, 672 }, C::panelRule, 1 },
        { "lower rule, right end", { 399, 672 }, C::panelRule, 1 },
        { "face, left margin", { 8, 400 }, C::panel, faceTolerance },
        { "face, right margin", { 392, 300 }, C::panel, faceTolerance },
        { "face, between kick bar and knob names", { 200, 170 }, C::panel, faceTolerance },
        { "face, bottom edge", { 200, 706 }, C::panel, faceTolerance },
    };

    for (const auto& s : spots)
        EXPECT_TRUE (colourNear (at (image, s.p), s.role(), s.tolerance)) << s.what << " at " << s.p.toString();

    // The rules are lines, not the texture's own shading: a row off them is back to the face.
    EXPECT_GT (gui::channelDistance (at (image, 200, 119), C::panelRule()), GetParam() ? 5 : 12);
}

// Antialiasing leaves few glyph pixels in the pure ink colour, so the test looks for the pixel in
// the box that differs most from the background and compares that one.
TEST_P (PanelPaint, LetteringColoursFollowTheme)
{
    PanelRig rig (GetParam());
    const auto image = rig.render();

    struct Lettering
    {
        const char* what;
        juce::Rectangle<int> box;
        Role background, ink;
        // Wider for the two smallest boxes, 16 and 14 px high: strokes that thin may not cover any
        // pixel completely, so even the strongest one can be a slight blend.
        int tolerance;
    };
    // A box must hold only its lettering and the named background. Anything else in it with more
    // contrast would be picked up instead of the text.
    const Lettering letters[] = {
        { "logo", { 130, 20, 140, 60 }, C::panel, C::panelInk, 4 },
        { "tagline", { 40, 93, 320, 22 }, C::panel, C::accent, 4 },
        { "maker line", { 20, 683, 360, 16 }, C::panel, C::panelInkMuted, 14 },
        { "OUTPUT caption", { 35, 610, 62, 14 }, C::screen, C::muted, 14 },
    };

    for (const auto& l : letters)
        EXPECT_TRUE (colourNear (strongestInk (image, l.box, l.background()), l.ink(), l.tolerance)) << l.what;
}

TEST_P (PanelPaint, LogoIsCentredAndRisesToTheRight)
{
    PanelRig rig (GetParam());
    auto& c = rig.content;
    // The header buttons lie in the scanned strip. They are hidden first so that no icon pixel can
    // be taken for a part of the logo.
    for (juce::Component* b : { (juce::Component*) &c.randomiseButton, (juce::Component*) &c.undoButton, (juce::Component*) &c.redoButton,
                                (juce::Component*) &c.compareButton, (juce::Component*) &c.gearButton })
        b->setVisible (false);
    const auto image = rig.render();
    // The tight limit accepts nearly full coverage only. Soft glyph edges drop out, so the bounds
    // may be a pixel or so smaller than the drawn shape, which the tolerance of 4 below absorbs.
    const auto isInk = [&] (int x, int y) { return gui::channelDistance (at (image, x, y), C::panelInk()) <= 8; };

    juce::Rectangle<int> inkBounds;
    // 1000 is beyond the last scanned row, 116, so the first ink pixel found on a side replaces
    // it. A turn of 2.5 degrees raises a line by about 0.044 px per px, which is about 4.4 px
    // between letter tops 100 px apart.
    int topLeft = 1000, topRight = 1000;
    // Stops just above the upper rule at row 117. The 40 columns at either side are left out as
    // well.
    for (int y = 0; y < 117; ++y)
        for (int x = 40; x < 360; ++x)
            if (isInk (x, y))
            {
                inkBounds = inkBounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : inkBounds.getUnion ({ x, y, 1, 1 });
                // Only the outer thirds count, x below 170 and above 230. The letters in the
                // middle hardly rise or sink with the turn and would blur the comparison.
                if (x < 170)
                    topLeft = juce::jmin (topLeft, y);
                if (x > 230)
                    topRight = juce::jmin (topRight, y);
            }

    ASSERT_FALSE (inkBounds.isEmpty());
    EXPECT_NEAR (inkBounds.getCentreX(), 200, 4) << inkBounds.toString();
    EXPECT_NEAR (inkBounds.getCentreY(), 50, 4) << inkBounds.toString();
    // Turned by 2.5 degrees about its centre: the left letter's top sits lower than the right one's.
    EXPECT_GE (topLeft - topRight, 4) << "top of left letter " << topLeft << ", of right letter " << topRight;
}

// The icons sit on a texture and some are translucent, so a plain colour comparison would not do.
// Each case renders the panel with and without its button and works out from the difference which
// ink was laid on, and how strongly.
TEST_P (PanelPaint, HeaderIconsShowTheirState)
{
    struct Case
    {
        const char* what;
        int button; // 0..3 header icons, 4 gear
        // Left empty when the state right after construction is the one to test.
        std::function<void (DovEditorContent&)> setUp;
        Role ink;
        float alpha;
        // The default takes in the full 20 x 20 icon; a narrower part keeps the search away from
        // places where two translucent strokes overlap.
        juce::Rectangle<int> part { 0, 0, 20, 20 }; // in the button
    };
    // 0x47 is 71, so a disabled icon is drawn at about 0.28. The idle gear, 0xb2 or 178, comes to
    // about 0.70. With the 0.05 allowed below, the three strengths 0.28, 0.70 and 1 cannot be
    // confused.
    const float disabledAlpha = 0x47 / 255.0f;
    // Where a translucent undo or redo arc meets its arrowhead the two blend twice, so those
    // are read on the side away from the head (undo's is lower left, redo's lower right).
    const juce::Rectangle<int> rightHalf (11, 0, 9, 20), leftHalf (0, 0, 9, 20);
    const Case cases[] = {
        { "randomise, idle", 0, {}, C::panelInkMuted, 1.0f },
        { "undo, nothing to undo at start", 1, {}, C::panelInkMuted, disabledAlpha, rightHalf },
        { "redo, nothing to redo at start", 2, {}, C::panelInkMuted, disabledAlpha, leftHalf },
        { "undo once enabled", 1, [] (DovEditorContent& c) { c.undoButton.setEnabled (true); }, C::panelInkMuted, 1.0f },
        { "randomise inside a disabled panel", 0, [] (DovEditorContent& c) { c.setEnabled (false); }, C::panelInkMuted, disabledAlpha },
        { "compare off", 3, {}, C::panelInkMuted, 1.0f },
        { "compare on", 3, [] (DovEditorContent& c) { c.compareButton.setToggleState (true, juce::dontSendNotification); }, C::accent, 1.0f },
        { "gear, idle", 4, {}, C::panelInkMuted, 0xb2 / 255.0f },
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.what);
        // A fresh panel per case, because the set-ups enable buttons, switch toggles or disable
        // the whole panel, and none of that is undone.
        PanelRig rig (GetParam());
        auto& c = rig.content;
        juce::Button* buttons[] = { &c.randomiseButton, &c.undoButton, &c.redoButton, &c.compareButton, &c.gearButton };
        auto& button = *buttons[tc.button];
        // Calling an empty std::function throws, so the cases without a set-up have to be skipped
        // here.
        if (tc.setUp)
            tc.setUp (c);

        const auto with = rig.render();
        // Hiding the button is the only change between the two renders, so what differs between
        // them is the icon.
        button.setVisible (false);
        const auto without = rig.render();

        // `part` is given relative to the button, while the images use panel coordinates; adding
        // the button's position converts one into the other.
        const auto coverage = strongestCoverage (with, without, tc.part + button.getPosition(), tc.ink());
        // Strength and colour are judged apart: alpha tells whether the icon is dimmed as
        // expected, and the residual on the next line whether it was tinted with the right ink.
        EXPECT_NEAR (coverage.alpha, tc.alpha, 0.05f);
        EXPECT_LE (coverage.residual, 6.0f) << "not a blend towards " << hex (tc.ink());
    }
}

TEST_P (PanelPaint, NavigationArrowsDimWithoutKicksAndLightOnHover)
{
    struct Case
    {
        const char* what;
        bool hasKicks;
        juce::Point<float> mouse;
        // The colour expected for either arrow. Both are null together for the empty list, where
        // hovering must not light an arrow either.
        Role prev, next; // null: disabled
    };
    const juce::Point<float> away { 200.0f, 306.0f }, onPrev { 42.0f, 141.0f }, onNext { 357.0f, 141.0f };
    const Case cases[] = {
        { "empty list", false, away, nullptr, nullptr },
        { "empty list, hovering prev", false, onPrev, nullptr, nullptr },
        { "empty list, hovering next", false, onNext, nullptr, nullptr },
        { "kicks listed", true, away, C::muted, C::muted },
        { "kicks listed, hovering prev", true, onPrev, C::screenText, C::muted },
        { "kicks listed, hovering next", true, onNext, C::muted, C::screenText },
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.what);
        // Built anew for each case, so neither the kick list nor the pointer position of the
        // previous case remains.
        PanelRig rig (GetParam());
        std::vector<ozm::PresetBrowserPopup::Entry> entries;
        // One entry is enough to enable both arrows, as the cases with listed kicks expect.
        if (tc.hasKicks)
            entries.push_back ({ juce::File ("/tmp/Kick.wav"), "KICK", "kick", false, {} });
        rig.content.browser.setEntries (std::move (entries), {});

        gui::OnScreen screen (rig.content);
        // The pointer has to be in place before the render, since the colour of an arrow depends
        // on whether it is hovered.
        screen.move (tc.mouse);
        gui::OnScreen::pump();
        const auto image = rig.render();

        // A disabled arrow is the muted colour laid over the screen at 0x4c, which is 76 of 255 or
        // about 30 %. The blend is computed here because the pixel read from the image is already
        // opaque.
        const auto expected = [] (Role role) { return role != nullptr ? role() : over (C::screen(), C::muted().withAlpha ((juce::uint8) 0x4c)); };
        // Pixels fully inside each triangle.
        EXPECT_TRUE (colourNear (at (image, 43, 141), expected (tc.prev), 2)) << "previous arrow";
        EXPECT_TRUE (colourNear (at (image, 357, 141), expected (tc.next), 2)) << "next arrow";
    }
}

// Works out where the pointer must be from the parameter value alone, then looks at pixels on it
// and at the mirrored spots across the knob's centre.
TEST_P (PanelPaint, KnobPointerFollowsTheParameter)
{
    struct Case
    {
        int knob;
        const char* parameter;
        float normalised;
    };
    const Case cases[] = {
        { 0, ozm::ParamIDs::transientAmount, 0.0f },
        { 1, ozm::ParamIDs::punchAmount, 0.5f },
        { 2, ozm::ParamIDs::lengthAmount, 1.0f },
        { 3, ozm::ParamIDs::toneAmount, 0.25f },
        { 3, ozm::ParamIDs::toneAmount, 0.75f },
        { 0, ozm::ParamIDs::transientAmount, 0.9f },
    };

    // One panel serves all the cases. Values set earlier stay, which does no harm because a case
    // looks only at its own knob and sets that knob's parameter first.
    PanelRig rig (GetParam());
    for (const auto& tc : cases)
    {
        SCOPED_TRACE (juce::String (tc.parameter) + " at " + juce::String (tc.normalised));
        // Goes through the parameter and not through the slider, so the path from the parameter to
        // the drawn knob is tested as well.
        rig.processor.apvts.getParameter (tc.parameter)->setValueNotifyingHost (tc.normalised);
        const auto image = rig.render();

        // Default rotary range: 1.2 pi to 2.8 pi, clockwise from twelve o'clock.
        const float r = 23.0f;
        // 0 gives 1.2 pi or 216 degrees, at the lower left; 0.5 gives 2 pi, straight up; 1 gives
        // 2.8 pi, the same direction as 144 degrees, at the lower right.
        const float angle = juce::MathConstants<float>::pi * (1.2f + 1.6f * tc.normalised);
        // The knobs are 90 px apart, each 68 px wide and inset by 11 px in its column. Their
        // centres lie at x 65, 155, 245 and 335, all at y 246.
        const juce::Point<float> centre (20.0f + 90.0f * (float) tc.knob + 11.0f + 34.0f, 212.0f + 34.0f);
        const auto along = [&] (float distance, float a)
        {
            // The angle counts clockwise from the top while y grows downwards, hence plus sine for
            // x and minus cosine for y. For knob 1 at 0.5 and a distance of 8.05 this is (155,
            // 237.95), and rounding down picks pixel (155, 237), the one that contains the point.
            const juce::Point<float> p (centre.x + distance * std::sin (a), centre.y - distance * std::cos (a));
            return juce::Point<int> ((int) std::floor (p.x), (int) std::floor (p.y));
        };

        // Two distances, about 8 and 14 px from the centre, so that a dot or a short mark is not
        // taken for a pointer.
        for (float fraction : { 0.35f, 0.6f })
        {
            EXPECT_TRUE (colourNear (at (image, along (fraction * r, angle)), C::accent(), 12)) << "on the pointer at " << fraction << " r";
            // Half a turn further there must be no accent, which rules out a line drawn right
            // across the knob or a face filled with the accent.
            EXPECT_TRUE (colourFar (at (image, along (fraction * r, angle + juce::MathConstants<float>::pi)), C::accent(), 100))
                << "opposite the pointer at " << fraction << " r";
        }
    }
}

TEST_P (PanelPaint, DropNoticeDarkensThePanelAndOutlinesIt)
{
    PanelRig rig (GetParam());
    const auto before = rig.render();
    // Sets the flag directly instead of staging a drag, so only the painting is under test here.
    rig.content.fileDragHover = true;
    const auto during = rig.render();

    // 0x8c is 140 of 255, a veil of about 55 %. The expected colours below are blended from the
    // earlier render of the same pixel, so they hold on texture, rule and screens alike.
    const auto veil = C::screen().withAlpha ((juce::uint8) 0x8c);
    // One point each on the face, the upper rule, the kick bar and the output screen, and one
    // between the kick bar and the knobs. All are clear of the notice's outline.
    for (auto p : { juce::Point<int> (4, 400), juce::Point<int> (200, 117), juce::Point<int> (300, 141),
                    juce::Point<int> (200, 656), juce::Point<int> (200, 170) })
        EXPECT_TRUE (colourNear (at (during, p), over (at (before, p), veil), 2)) << p.toString();

    // The outline's straight edges, 2.5 px wide, cover these pixels fully.
    for (auto p : { juce::Point<int> (8, 355), juce::Point<int> (391, 355), juce::Point<int> (200, 8), juce::Point<int> (200, 701) })
        EXPECT_TRUE (colourNear (at (during, p), C::accent(), 2)) << p.toString();

    // The notice covers the children too, the big circle included.
    EXPECT_TRUE (colourNear (at (during, 200, 470), over (at (before, 200, 470), veil), 2));
}

TEST_P (PanelPaint, StatusMessageBoxAndItsReplacementByTheDropNotice)
{
    PanelRig rig (GetParam());
    auto& c = rig.content;
    // The box lies inside the big circle and is drawn over it.
    c.statusMessage = "Added 3 kicks";
    // Ten minutes ahead, so the message cannot expire between the renders, however slow the
    // machine is.
    c.statusExpiryMs = juce::Time::getMillisecondCounter() + 600000;
    const auto status = rig.render();

    // Inside the box but left of the area searched for text further down, so this pixel shows the
    // bare fill.
    const juce::Point<int> inBox (112, 424);
    EXPECT_TRUE (colourNear (at (status, inBox), C::screen(), 2)) << "opaque over what is under it";
    // Outline 1.2 px wide on the box's edge lines.
    EXPECT_GT (juce::jmax (orangeness (at (status, 200, 406)), orangeness (at (status, 200, 407))), 80) << "top edge";
    // The edge line may fall on either of two neighbouring pixel columns, so the more orange of
    // the two counts. The top edge is read the same way from two rows.
    EXPECT_GT (juce::jmax (orangeness (at (status, 104, 424)), orangeness (at (status, 105, 424))), 80) << "left edge";
    // The searched area keeps clear of the orange outline, which could otherwise stand out more
    // from the fill than the text does.
    EXPECT_TRUE (colourNear (strongestInk (status, { 108, 410, 184, 28 }, C::screen()), C::screenText(), 14)) << "message text";

    c.fileDragHover = true;
    const auto dropAndStatus = rig.render();
    // Only the message goes while the drag flag stays set. If the two renders are equal, the
    // message left no trace beneath the notice.
    c.statusMessage.clear();
    const auto dropOnly = rig.render();
    EXPECT_TRUE (sameImage (dropAndStatus, dropOnly)) << "the drop notice is shown instead of the message";

    c.statusMessage = "Added 3 kicks";
    c.fileDragHover = false;
    EXPECT_TRUE (sameImage (rig.render(), status)) << "the message is back once the drag is over";
}

// Measures the grain as an average over areas, because on a single pixel its effect is about as
// small as the rounding error.
TEST (PanelGrain, CoversPanelAndChildrenAtLowOpacity)
{
    DovAudioProcessor::getUiPrefsFile().deleteFile();
    PanelRig rig (false);
    const auto bare = rig.render();
    rig.content.grainOverlay.setVisible (true);
    const auto grained = rig.render();

    // Both start as true, the opposite of what is expected, so the call has to write both of them
    // for the checks to pass.
    bool selfClicks = true, childClicks = true;
    rig.content.grainOverlay.getInterceptsMouseClicks (selfClicks, childClicks);
    EXPECT_FALSE (selfClicks);
    EXPECT_FALSE (childClicks);
    // getComponentAt() finds nothing in an invisible component, and JUCE components start out
    // invisible.
    rig.content.setVisible (true);
    EXPECT_EQ (rig.content.getComponentAt (200, 424), &rig.content.waveform) << "the grain never takes a click";

    // Ideal mean shift of an area of colour u: 0.12 x mean(alpha x (grain - u)). The effective
    // alpha per pixel is only about 5/255, so integer blending is off by up to about a level.
    const auto grain = juce::ImageCache::getFromMemory (BinaryData::grain_overlay_png, BinaryData::grain_overlay_pngSize);
    ASSERT_TRUE (grain.isValid());
    // Means over the whole grain image. They stand in for the part of the grain that really falls
    // on an area, so the expected shift is an estimate, not an exact figure.
    double alphaSum = 0.0, premultipliedRed = 0.0;
    for (int y = 0; y < grain.getHeight(); ++y)
        for (int x = 0; x < grain.getWidth(); ++x)
        {
            const auto g = grain.getPixelAt (x, y);
            // getPixelAt() returns the colour without alpha multiplied in, so red is weighted with
            // alpha here. Only the red channel is measured throughout.
            alphaSum += g.getFloatAlpha();
            premultipliedRed += g.getFloatAlpha() * g.getRed();
        }
    const double count = (double) grain.getWidth() * grain.getHeight();

    struct Area
    {
        const char* what;
        juce::Rectangle<int> box;
    };
    // Flat areas: the kick bar's empty screen, the big circle (a child) and the face's corner.
    // Areas clear of text and trace: the output screen under the meter, the big circle (a
    // child) under any waveform, and the face's left edge.
    for (const auto& area : { Area { "output screen", { 120, 650, 240, 10 } }, Area { "big circle", { 175, 495, 50, 25 } },
                              Area { "left edge", { 0, 40, 12, 60 } } })
    {
        double shift = 0.0, expected = 0.0;
        for (int y = area.box.getY(); y < area.box.getBottom(); ++y)
            for (int x = area.box.getX(); x < area.box.getRight(); ++x)
            {
                const int u = at (bare, x, y).getRed();
                shift += at (grained, x, y).getRed() - u;
                // Blending gives u + 0.12 x alpha x (grain - u) per pixel; the mean of that splits
                // into the two sums taken above. For instance, a mean alpha of 0.16, a mean
                // weighted red of 20 and u = 32 would give 0.12 x (20 - 5.12), about 1.8 levels.
                expected += 0.12 * (premultipliedRed / count - alphaSum / count * u);
            }
        const double n = (double) area.box.getWidth() * area.box.getHeight();
        // Makes sure the area can show the grain at all. It also keeps the divisor of the last
        // check well away from zero.
        ASSERT_GT (std::abs (expected / n), 0.75) << area.what;
        EXPECT_NEAR (shift / n, expected / n, 1.0) << area.what;
        // The tolerance of one level above could let an area pass with no shift whatever when only
        // 0.75 is expected. The ratio closes that gap: it exceeds 0.3 only if both shifts have the
        // same sign and the real one is large enough.
        EXPECT_GT (shift / expected, 0.3) << area.what << ": shifted the right way, and visibly";
    }
}

//==============================================================================
struct EditorPaint : ::testing::Test
{
    // The preferences are removed before and after each test, so a scale or theme stored along the
    // way reaches neither the next test nor a later run.
    void SetUp() override { DovAudioProcessor::getUiPrefsFile().deleteFile(); }
    void TearDown() override { DovAudioProcessor::getUiPrefsFile().deleteFile(); }

    // Scale and theme are set on the processor before createEditor(), because the editor is
    // expected to come up with them already applied. The caller owns the editor and has to let go
    // of it before the fixture's processor is destroyed; a local variable in the test body does
    // that.
    std::unique_ptr<DovAudioProcessorEditor> open (float scale, bool dark)
    {
        processor.uiScale = scale;
        processor.uiDarkMode = dark;
        std::unique_ptr<DovAudioProcessorEditor> editor (dynamic_cast<DovAudioProcessorEditor*> (processor.createEditor()));
        editor->getContent().grainOverlay.setVisible (false);
        return editor;
    }

    gui::ThemeScope theme { false };
    DovAudioProcessor processor;
};

TEST_F (EditorPaint, SmallScaleShowsTheWholePanel)
{
    for (bool dark : { false, true })
    {
        SCOPED_TRACE (themeName (dark));
        auto editor = open (0.75f, dark);
        ASSERT_EQ (editor->getWidth(), 300);
        // 710 x 0.75 is 532.5, and the half pixel is dropped.
        ASSERT_EQ (editor->getHeight(), 532);
        const auto image = gui::render (*editor);

        // Panel (40, 656) is inside the output screen; unscaled, (30, 492) would be bare face plate.
        EXPECT_TRUE (colourNear (at (image, 30, 492), C::screen(), 2));
        // The lower rule (y 672) lands on row 504 and covers three quarters of it.
        for (int x : { 5, 150, 295 })
        {
            const auto onRule = at (image, x, 504);
            // The row mixes rule and face plate, so no exact colour can be expected. Instead it
            // must be clearly nearer to the rule's colour than row 501, which is panel row 668 and
            // lies on the face between the output screen and the rule.
            EXPECT_LT (gui::channelDistance (onRule, C::panelRule()) + (dark ? 3 : 8),
                       gui::channelDistance (at (image, x, 501), C::panelRule()))
                << "x " << x << ": " << hex (onRule);
        }
        // The bottom rows are still face plate, not cut off.
        EXPECT_TRUE (colourNear (at (image, 150, 530), C::panel(), dark ? 5 : 12));
    }
}

TEST_F (EditorPaint, FullScaleShowsThePanelUnscaled)
{
    auto editor = open (1.0f, false);
    ASSERT_EQ (editor->getWidth(), 400);
    ASSERT_EQ (editor->getHeight(), 710);
    const auto image = gui::render (*editor);
    // The counterpart of the small-scale test: without scaling this same pixel lies above the
    // output screen, on the face plate. The two tests together show that the panel is really
    // scaled and not just cropped.
    EXPECT_TRUE (colourNear (at (image, 30, 492), C::panel(), 12));
    EXPECT_TRUE (colourNear (at (image, 200, 672), C::panelRule(), 1));
}

TEST_F (EditorPaint, SwitchingThemeRepaintsInTheOtherPaletteAndBackExactly)
{
    auto editor = open (1.0f, false);
    const auto light = gui::render (*editor);
    auto& texture = editor->getContent().panelTexture;
    // The address of the pixel data identifies the texture image: an unchanged address means it
    // was reused, a new one that it was rebuilt.
    const auto* lightTexture = texture.image.getPixelData();
    // Rendered a second time with nothing changed, only to see whether the texture is made again.
    gui::render (*editor);
    EXPECT_EQ (texture.image.getPixelData(), lightTexture) << "the face plate is reused while size and theme stay";

    editor->setDarkMode (true);
    const auto dark = gui::render (*editor);
    EXPECT_NE (texture.image.getPixelData(), lightTexture);
    EXPECT_TRUE (texture.dark);
    // Literal colours, not palette roles: a role would follow the palette, and a wrong dark
    // palette would then match itself.
    EXPECT_TRUE (colourNear (at (dark, 8, 400), juce::Colour (0xff1d1c1b), 5)) << "face plate rebuilt for the dark theme";
    EXPECT_TRUE (colourNear (at (dark, 300, 141), juce::Colour (0xff161513), 1)) << "kick bar";
    EXPECT_TRUE (colourNear (at (dark, 200, 117), juce::Colour (0xff2a2826), 1)) << "rule";
    EXPECT_TRUE (colourNear (strongestInk (dark, { 130, 20, 140, 60 }, C::panel()), juce::Colour (0xffefe9dc), 4)) << "logo";

    // Returning to light must reproduce the first image exactly, although the face plate has to be
    // built again. Its texture must therefore come out the same each time it is made.
    editor->setDarkMode (false);
    EXPECT_TRUE (sameImage (gui::render (*editor), light)) << "back to light, pixel for pixel";
}

//==============================================================================
juce::AudioBuffer<float> constantBuffer (int frames, float value, int channels = 1)
{
    juce::AudioBuffer<float> b (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, frames);
    return b;
}

// Both signs occur within a peak column as long as it holds at least two frames. The paint tests
// use 1000 frames on 196 columns, which gives five or six frames each.
juce::AudioBuffer<float> alternatingBuffer (int frames, float amplitude)
{
    juce::AudioBuffer<float> b (1, frames);
    for (int i = 0; i < frames; ++i)
        b.setSample (0, i, (i % 2 == 0) ? amplitude : -amplitude);
    return b;
}

/** Values (i + 1) / frames: every frame is different and positive. */
juce::AudioBuffer<float> rampBuffer (int frames)
{
    // The last value is exactly 1. As the values only rise, the maximum of any stretch is its last
    // frame, which shows where a column ends.
    juce::AudioBuffer<float> b (1, frames);
    for (int i = 0; i < frames; ++i)
        b.setSample (0, i, (float) (i + 1) / (float) frames);
    return b;
}

TEST (WaveformPeaks, ColumnsCoverTheSampleWithAtLeastOneFrameEach)
{
    struct Case
    {
        int width, height, frames, columns;
    };
    // The column count is 0.92 of the smaller side, rounded down, and at least 1: 0.92 x 214 =
    // 196.88 gives 196, a side of 100 gives 92, and sides of 1 or 0 still give one column.
    const Case cases[] = {
        { 214, 214, 44100, 196 }, // floor (0.92 x 214)
        { 214, 214, 196, 196 },
        { 214, 214, 10, 196 },    // shorter than the columns: frames repeat
        { 214, 214, 1, 196 },
        { 300, 100, 5000, 92 },   // the smaller side counts
        { 1, 214, 500, 1 },
        { 0, 0, 500, 1 },
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (juce::String (tc.width) + "x" + juce::String (tc.height) + ", " + juce::String (tc.frames) + " frames");
        ozm::WaveformDisplay display;
        display.setBounds (0, 0, tc.width, tc.height);
        const auto sample = rampBuffer (tc.frames);
        display.setSample (sample);

        const auto& peaks = display.getPeaks();
        ASSERT_EQ (peaks.size(), tc.columns);

        const float* data = sample.getReadPointer (0);
        // The products of frames and columns are taken in 64 bits, so long samples cannot overflow
        // them.
        const auto n = (juce::uint64) tc.columns, total = (juce::uint64) tc.frames;
        for (int j = 0; j < peaks.size(); ++j)
        {
            // Columns share the frames by integer division, so one starts where the previous one
            // ended when there are enough frames. 44100 frames on 196 columns make exactly 225
            // each: column 0 holds 0 to 224, column 1 starts at 225.
            const auto start = total * (juce::uint64) j / n;
            // At least one frame per column, but never past the end. With 10 frames, column 100
            // starts at 1000 / 196 = 5; the plain end 1010 / 196 is 5 too, so it is raised to 6
            // and the column repeats frame 5.
            const auto end = juce::jmin (total, juce::jmax (start + 1, total * (juce::uint64) (j + 1) / n));
            // Exact comparison is possible because a maximum is one of the sample's own values and
            // nothing is computed from it. A column that is one frame off in its end would fail.
            ASSERT_EQ (peaks[j].max, data[end - 1]) << "column " << j << " holds frames " << start << " to " << end;
            ASSERT_EQ (peaks[j].min, 0.0f) << "a positive sample leaves min at 0";
        }
        EXPECT_EQ (peaks.getLast().max, 1.0f) << "the last column reaches the last frame";
    }
}

TEST (WaveformPeaks, ChannelsAreAveragedAndResizeRebuilds)
{
    ozm::WaveformDisplay display;
    display.setBounds (0, 0, 214, 214);
    juce::AudioBuffer<float> stereo (2, 1000);
    // The mono mix is the mean, (0.5 - 0.3) / 2 = 0.1. Taking one channel alone, or the sum of
    // 0.2, would not match.
    juce::FloatVectorOperations::fill (stereo.getWritePointer (0), 0.5f, 1000);
    juce::FloatVectorOperations::fill (stereo.getWritePointer (1), -0.3f, 1000);
    display.setSample (stereo);
    ASSERT_EQ (display.getPeaks().size(), 196);
    EXPECT_FLOAT_EQ (display.getPeaks()[10].max, 0.1f);
    EXPECT_EQ (display.getPeaks()[10].min, 0.0f);

    display.setSize (100, 100);
    EXPECT_EQ (display.getPeaks().size(), 92) << "rebuilt from the kept mono copy";
    EXPECT_FLOAT_EQ (display.getPeaks()[0].max, 0.1f);

    // Two kinds of empty sample: no channels at all, then two channels without frames. The first
    // one must also drop the peaks of the sample before it.
    display.setSample (juce::AudioBuffer<float>());
    EXPECT_TRUE (display.getPeaks().isEmpty());
    display.setSample (juce::AudioBuffer<float> (2, 0));
    EXPECT_TRUE (display.getPeaks().isEmpty());
}

struct WaveformPaint : ::testing::TestWithParam<bool>
{
    // `theme` is declared before `display`, so the palette is chosen before the display is built.
    // The size matches the 214 px disc the expected positions are based on.
    WaveformPaint() : theme (GetParam()) { display.setBounds (0, 0, 214, 214); }

    // The amplitude is 0.31 x 214 = 66.34 px, so a full-scale trace runs from about y 40.7 to
    // 173.3 around the baseline at 107.
    static constexpr float d = 214.0f, cy = 107.0f, amplitude = 0.31f * d;
    static constexpr juce::Point<int> discSpot { 107, 160 }; // below the baseline, clear of title and trace

    gui::ThemeScope theme;
    ozm::WaveformDisplay display;
};

INSTANTIATE_TEST_SUITE_P (Themes, WaveformPaint, ::testing::Bool(),
                          [] (const auto& info) { return std::string (themeName (info.param)); });

TEST_P (WaveformPaint, EmptySampleKeepsDiscRimTitleAndBaseline)
{
    // A real sample goes in first, so an empty picture afterwards proves that the old trace is
    // removed and not merely that none was ever set.
    display.setSample (rampBuffer (500));
    display.setSample (juce::AudioBuffer<float>());
    ASSERT_TRUE (display.getPeaks().isEmpty());
    const auto image = gui::render (display);

    EXPECT_TRUE (colourNear (at (image, discSpot), C::screen(), 1)) << "disc";
    EXPECT_TRUE (colourNear (at (image, 30, 60), C::screen(), 1)) << "disc, upper left";
    EXPECT_TRUE (colourNear (at (image, 107, 0), C::screenEdge(), 12)) << "rim, top";
    EXPECT_TRUE (colourNear (at (image, 107, 213), C::screenEdge(), 12)) << "rim, bottom";
    EXPECT_EQ (at (image, 2, 2).getAlpha(), 0) << "corners outside the disc stay clear";
    // The same literal for both themes: the title does not change with the palette.
    EXPECT_TRUE (colourNear (strongestInk (image, { 0, 42, 214, 17 }, C::screen()), juce::Colour (0xffaea79f), 14)) << "title";

    // The 1-px baseline at y 107 straddles rows 106 and 107.
    const auto baseline = C::screenEdge().brighter (0.25f);
    // Fixes the computed colour to literal values, since the pixel check below would otherwise
    // only compare the palette with itself.
    EXPECT_EQ (baseline, juce::Colour (GetParam() ? 0xff68635c : 0xff61625d));
    // Half of the line's height falls on row 107, so the pixel is halfway between disc and
    // baseline colour.
    for (int x : { 20, 107, 190 })
        EXPECT_TRUE (colourNear (at (image, x, 107), C::screen().interpolatedWith (baseline, 0.5f), 3)) << "baseline at x " << x;
    EXPECT_TRUE (orangeRows (image, 107).empty()) << "no trace";
}

TEST_P (WaveformPaint, TraceOutlinesThePeaksAndClipsAtFullScale)
{
    struct Case
    {
        const char* what;
        juce::AudioBuffer<float> sample;
        float top, bottom; // expected edges at the centre column
    };
    // A level of 0.85 reaches the full amplitude and levels beyond are cut there. 0.425 is half of
    // that: 33.17 px, which puts the edge at y 73.83.
    const Case cases[] = {
        { "silence: flat along the baseline", constantBuffer (1000, 0.0f), cy, cy },
        { "+0.425 constant: half way up, flat bottom on the baseline", constantBuffer (1000, 0.425f), cy - 0.5f * amplitude, cy },
        { "-0.425 constant: drawn downwards", constantBuffer (1000, -0.425f), cy, cy + 0.5f * amplitude },
        { "+-0.85: full amplitude", alternatingBuffer (1000, 0.85f), cy - amplitude, cy + amplitude },
        { "+-1.0: flattened at full amplitude", alternatingBuffer (1000, 1.0f), cy - amplitude, cy + amplitude },
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.what);
        display.setSample (tc.sample);
        const auto image = gui::render (display);
        // Column 107 is the middle of the disc. For a constant or an evenly alternating sample the
        // trace is flat there, so the orange rows come from the two edges alone.
        const auto rows = orangeRows (image, 107);
        ASSERT_FALSE (rows.empty());

        // A 1.2-px stroke centred on each edge.
        EXPECT_NEAR ((float) rows.front() + 0.5f, tc.top, 1.2f);
        // Adding 0.5 turns the row number into the y position of the pixel's centre, the unit in
        // which the expected edges are given.
        EXPECT_NEAR ((float) rows.back() + 0.5f, tc.bottom, 1.2f);
        // Stroked, not filled: nothing orange between the two edges.
        for (int y : rows)
            EXPECT_TRUE ((float) y + 0.5f < tc.top + 1.5f || (float) y + 0.5f > tc.bottom - 1.5f) << "row " << y;
    }

    // Positions within a tolerance cannot prove the clipping point, so the two full pictures are
    // compared: whatever lies above 0.85 must draw no differently.
    display.setSample (alternatingBuffer (1000, 0.85f));
    const auto atFullAmplitude = gui::render (display);
    display.setSample (alternatingBuffer (1000, 1.0f));
    EXPECT_TRUE (sameImage (gui::render (display), atFullAmplitude)) << "+-1.0 draws exactly like +-0.85";
}

TEST_P (WaveformPaint, TriggerFlashTintsDiscAndHeatsTheTrace)
{
    // A constant level whose upper edge lies on the middle of row 73, so that pixel is fully stroked.
    display.setSample (constantBuffer (1000, 0.85f * (cy - 73.5f) / amplitude));

    struct Case
    {
        // The values follow k = 1 - 3 x phase for the flash, cut at 0, with alpha 0.16 x 255 x k:
        // phase 0.2 gives k = 0.4 and 16.3, rounded to 16. The heat is simply 1 - phase, so the
        // trace goes on cooling long after the flash has ended at a third.
        float phase;
        int flashAlpha; // 0: no flash
        float heat;     // trace: accent towards accentHot
    };
    const Case cases[] = {
        { 0.0f, 41, 1.0f }, // round (0.16 x 255)
        { 0.2f, 16, 0.8f }, // k = 0.4
        { 0.3f, 4, 0.7f },  // k = 0.1
        { 0.34f, 0, 0.66f },
        { 0.9f, 0, 0.1f },
        { 1.0f, 0, 0.0f },
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE ("phase " + juce::String (tc.phase));
        // Set by hand, so the test depends on neither a timer nor a real trigger.
        display.triggerPhase = tc.phase;
        const auto image = gui::render (display);
        const auto disc = tc.flashAlpha > 0 ? over (C::screen(), C::accent().withAlpha ((juce::uint8) tc.flashAlpha)) : C::screen();
        EXPECT_TRUE (colourNear (at (image, discSpot), disc, 1)) << "disc";
        EXPECT_TRUE (colourNear (at (image, 107, 73), C::accent().interpolatedWith (C::accentHot(), tc.heat), 3)) << "trace";
    }
}

TEST_P (WaveformPaint, PressShadesTheDiscUntilRelease)
{
    display.setSample (constantBuffer (1000, 0.4f));
    gui::OnScreen screen (display);

    screen.down ({ 107.0f, 107.0f });
    ASSERT_TRUE (display.isPressed());
    // The render has to happen between down and up. The expected literals are the screen colour
    // divided by 1.25 and rounded down: in dark, 22, 21, 19 becomes 17, 16, 15. No tolerance is
    // needed on a flat fill.
    EXPECT_TRUE (colourNear (at (gui::render (display), discSpot), juce::Colour (GetParam() ? 0xff11100f : 0xff191a17), 0)) << "pressed";

    screen.up ({ 107.0f, 107.0f });
    EXPECT_TRUE (colourNear (at (gui::render (display), discSpot), C::screen(), 0)) << "released";
}

//==============================================================================
/** A meter on its own, 280 x 9: every segment is 10 px apart and 6.6 px wide. */
struct MeterRig
{
    // 280 px over 28 segments gives the 10-px pitch, so segment i starts at x = 10 x i. Pixel 10 x
    // i + 3 is well inside it and 10 x i + 8 well inside the gap after it.
    explicit MeterRig (bool dark) : theme (dark) { meter.setBounds (0, 0, 280, 9); }

    gui::ThemeScope theme;
    ozm::SegmentedMeter meter;
};

TEST (MeterPaint, LitSegmentsForDisplayLevel)
{
    // A level whose float product with 28 is exactly the given half (no float gives 15.5).
    const auto levelFor = [] (float product)
    {
        // Dividing may round to a neighbour of the wanted float. The loop therefore tries five
        // adjacent floats, from two below the guess to two above, and takes the one whose product
        // is exactly the half; a near miss would not test the tie at all.
        const float guess = product / 28.0f;
        float level = std::nextafter (std::nextafter (guess, 0.0f), 0.0f);
        for (int i = 0; i < 5; ++i, level = std::nextafter (level, 1.0f))
            if (28.0f * level == product)
                return level;
        // Marks the test as failed but still returns a usable level, so the remaining cases run.
        ADD_FAILURE() << "no float level for " << product;
        return guess;
    };

    struct Case
    {
        float level;
        int lit;
    };
    // 0.98 x 28 = 27.44 rounds to 27. The ties show the rule for halves: 13.5 and 14.5 both give
    // 14, 16.5 gives 16 and 17.5 gives 18.
    const Case cases[] = {
        { 0.0f, 0 }, { 0.5f, 14 }, { 1.0f, 28 }, { 0.98f, 27 },
        // Halves go to the even count.
        { levelFor (0.5f), 0 }, { levelFor (13.5f), 14 }, { levelFor (14.5f), 14 }, { levelFor (16.5f), 16 }, { levelFor (17.5f), 18 },
    };

    for (bool dark : { false, true })
    {
        MeterRig rig (dark);
        const auto unlit = juce::Colour (dark ? 0xff5f5952 : 0xff585853);
        for (const auto& tc : cases)
        {
            SCOPED_TRACE (juce::String (themeName (dark)) + ", level " + juce::String (tc.level, 6));
            SegmentedMeterProbe::setLevel (rig.meter, tc.level);
            const auto image = gui::render (rig.meter);
            for (int i = 0; i < 28; ++i)
            {
                EXPECT_TRUE (colourNear (at (image, 10 * i + 3, 4), i < tc.lit ? C::accent() : unlit, 1)) << "segment " << i;
                EXPECT_EQ (at (image, 10 * i + 8, 4).getAlpha(), 0) << "gap after segment " << i;
            }
        }
    }
}

TEST (MeterPaint, NarrowMeterStillDrawsAllSegments)
{
    MeterRig rig (false);
    rig.meter.setBounds (0, 0, 20, 6); // pitch 0.71 px: segments overlap, each 1 px wide
    SegmentedMeterProbe::setLevel (rig.meter, 0.5f);
    const auto image = gui::render (rig.meter);

    // At level 0.5, 14 segments are lit. The last of them starts at 13 x 0.714 = 9.3 and is 1 px
    // wide, so it ends in column 10, where lit and unlit overlap; that column's colour is not
    // checked.
    for (int x = 0; x <= 9; ++x)
        EXPECT_GT (orangeness (at (image, x, 3)), 150) << "lit column " << x;
    for (int x = 11; x <= 19; ++x)
        EXPECT_TRUE (colourNear (at (image, x, 3), C::screenEdge().brighter (0.18f), 3)) << "unlit column " << x;
    // 1-px segments at a 0.71-px pitch leave no gaps (at 0.66 x pitch every column would be
    // at most about 60 % covered), and the last one reaches the right end.
    for (int x = 0; x < 20; ++x)
        EXPECT_GE (at (image, x, 3).getAlpha(), 200) << "column " << x;
}

// A tick maps the source to a target between 0 and 1 and moves the displayed level part of the way
// towards it.
TEST (MeterBallistics, OneTickFromSourceValue)
{
    struct Case
    {
        const char* what;
        float source, start, after;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The target is linear in decibels, (dB + 48) / 48 held within 0 and 1, so -24 dBFS gives 0.5.
    // A rise covers 0.6 of the distance and a fall 0.12: from 0.5 towards 0 that leaves 0.44.
    // Zero, negative, tiny and NaN sources all count as silence.
    const Case cases[] = {
        { "0 dBFS from rest rises by 0.6", 1.0f, 0.0f, 0.6f },
        { "above full scale is full scale", 4.0f, 0.0f, 0.6f },
        { "-24 dBFS is half way", 0.0630957f, 0.0f, 0.3f },
        { "-24 dBFS from above falls by 0.12", 0.0630957f, 1.0f, 1.0f - 0.12f * 0.5f },
        { "equal target falls slowly (stays)", 0.0630957f, 0.5f, 0.5f },
        { "-48 dBFS shows nothing", 0.00398107f, 0.5f, 0.44f },
        { "silence", 0.0f, 0.5f, 0.44f },
        { "negative", -0.5f, 0.5f, 0.44f },
        { "at the floor 0.000001", 0.000001f, 0.5f, 0.44f },
        { "below the floor", 1.0e-9f, 0.5f, 0.44f },
        { "NaN", nan, 0.5f, 0.44f },
        { "cut to zero below 0.0015", 0.0f, 0.0016f, 0.0f },
        { "a rise that stays under 0.0015 is cut too", 0.0040f, 0.0f, 0.0f }, // target 0.00086, x 0.6
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.what);
        ozm::SegmentedMeter meter ([v = tc.source] { return v; });
        SegmentedMeterProbe::setLevel (meter, tc.start);
        meter.tick();
        EXPECT_NEAR (meter.getDisplayLevel(), tc.after, 1.0e-4f);
        // The tolerance above would accept a small remainder. At rest the level has to be exactly
        // 0, not just close to it.
        if (tc.after == 0.0f)
        {
            EXPECT_EQ (meter.getDisplayLevel(), 0.0f) << "exactly zero";
        }
    }
}

TEST (MeterBallistics, FullScaleDecaysToZeroInFiftyOneTicksAndSettlesFull)
{
    float level = 0.0f;
    // Captures by reference, so changing `level` later changes what the meter reads. The variable
    // is declared first and therefore outlives the meter.
    ozm::SegmentedMeter meter ([&level] { return level; });
    SegmentedMeterProbe::setLevel (meter, 1.0f);
    // A falling tick leaves 0.88 of the level. 0.88 to the power of 50 is about 0.00168, still
    // above the cut at 0.0015; one more tick gives about 0.00147, which is set to 0.
    for (int i = 0; i < 50; ++i)
        meter.tick();
    EXPECT_GT (meter.getDisplayLevel(), 0.0f) << "still showing after 50 ticks";
    meter.tick();
    EXPECT_EQ (meter.getDisplayLevel(), 0.0f) << "at rest after 51";

    level = 1.0f;
    // The rise only approaches 1: after ten ticks 1 - 0.4 to the power of 10, about 0.9999, is
    // shown. Times 28 that rounds to 28, so all segments light up without the level ever having to
    // arrive.
    for (int i = 0; i < 10; ++i)
        meter.tick();
    EXPECT_EQ (ozm::SegmentedMeter::litSegments (meter.getDisplayLevel()), 28);

    // An empty source must be tolerated and read as silence. 60 ticks are more than the 51 a fall
    // from full scale takes.
    meter.levelSource = {};
    for (int i = 0; i < 60; ++i)
        meter.tick();
    EXPECT_EQ (meter.getDisplayLevel(), 0.0f) << "no source falls to zero and stays";
}

//==============================================================================
TEST (TooltipPlacement, OpensAwayFromTheNearestCornerAndStaysInside)
{
    ozm::OZMLookAndFeel lf;
    const juce::String shortTip ("Undo the last change");
    const juce::String longTip ("Roll TRANSIENT, PUNCH, LENGTH and TONE to new values. One press is one undo step, and it "
                                "never changes the loaded kick or the output level. This sentence is here to wrap.");
    // Measures the text as the look-and-feel does, wrapped at 238 px and rounded up. The expected
    // boxes then hold for whatever widths the font gives.
    const auto size = [] (const juce::String& text)
    {
        const auto layout = ozm::OZMLookAndFeel::layoutTooltip (text, 238.0f);
        return juce::Point<int> ((int) std::ceil (layout.getWidth()), (int) std::ceil (layout.getHeight()));
    };
    const auto s = size (shortTip), l = size (longTip);
    ASSERT_GT (l.y, s.y) << "the long tip wraps";
    ASSERT_LE (l.x, 238);

    struct Case
    {
        const char* what;
        // A reference, so the cases rely on the two strings above staying alive, which they do
        // until the end of the test.
        const juce::String& text;
        juce::Point<int> pointer;
        juce::Rectangle<int> parent, expected;
    };
    const juce::Rectangle<int> screen (0, 0, 1000, 800), offset (1000, 500, 400, 300);
    // A box is the text plus 22 px in width and 16 in height. It opens 20 px to the right of or
    // below the pointer, or ends 12 px to its left or 8 px above it, hence s.x + 34 and s.y + 24.
    // The parent's centre decides the side; afterwards the box is moved inside and, if still too
    // large, cut to the parent.
    const Case cases[] = {
        { "upper left: below right", shortTip, { 100, 100 }, screen, { 120, 120, s.x + 22, s.y + 16 } },
        { "exactly at the centre counts as upper left", shortTip, { 500, 400 }, screen, { 520, 420, s.x + 22, s.y + 16 } },
        { "lower right: above left", shortTip, { 900, 700 }, screen, { 900 - (s.x + 34), 700 - (s.y + 24), s.x + 22, s.y + 16 } },
        { "upper right: below left", shortTip, { 900, 100 }, screen, { 900 - (s.x + 34), 120, s.x + 22, s.y + 16 } },
        { "lower left: above right", shortTip, { 100, 700 }, screen, { 120, 700 - (s.y + 24), s.x + 22, s.y + 16 } },
        { "centre measured from the parent's own left and top", shortTip, { 1150, 600 }, offset, { 1170, 620, s.x + 22, s.y + 16 } },
        { "right of the parent's centre", shortTip, { 1250, 700 }, offset, { 1250 - (s.x + 34), 700 - (s.y + 24), s.x + 22, s.y + 16 } },
        { "pushed back inside at the right", longTip, { 190, 100 }, juce::Rectangle<int> (0, 0, 400, 800),
          { 400 - (l.x + 22), 120, l.x + 22, l.y + 16 } },
        { "pushed back inside at the top", shortTip, { 900, 10 }, juce::Rectangle<int> (0, 0, 1000, 15),
          { 900 - (s.x + 34), 0, s.x + 22, 15 } },
        { "longer than the parent: cut and at its left and top", longTip, { 60, 30 }, juce::Rectangle<int> (10, 20, 100, 30),
          { 10, 20, 100, 30 } },
        { "cut, pointer in the lower right", longTip, { 105, 45 }, juce::Rectangle<int> (10, 20, 100, 30), { 10, 20, 100, 30 } },
    };

    for (const auto& tc : cases)
        EXPECT_EQ (lf.getTooltipBounds (tc.text, tc.pointer, tc.parent), tc.expected) << tc.what;
}

TEST (TooltipPaint, BodyOutlineAndText)
{
    for (bool dark : { false, true })
    {
        SCOPED_TRACE (themeName (dark));
        gui::ThemeScope theme (dark);
        ozm::OZMLookAndFeel lf;
        // Cleared to transparent, so an opaque pixel afterwards must have been painted by
        // drawTooltip().
        juce::Image image (juce::Image::ARGB, 200, 40, true);
        {
            // The inner scope ends the Graphics before any pixel is read, so the drawing is
            // complete by then.
            juce::Graphics g (image);
            lf.drawTooltip (g, "Redo", 200, 40);
        }
        EXPECT_TRUE (colourNear (at (image, 150, 20), C::screen(), 1)) << "body";
        EXPECT_TRUE (colourNear (at (image, 100, 0), C::screenEdge(), 1)) << "outline";
        EXPECT_TRUE (colourNear (strongestInk (image, { 11, 8, 60, 24 }, C::screen()), C::screenText(), 16)) << "text";
        EXPECT_EQ (at (image, 150, 20 + 19).getAlpha(), 255) << "shadow under the bottom edge";
    }
}

TEST (TooltipPaint, TheTextKeepsTheLinesItWasMeasuredForAndClearOfTheEdges)
{
    // A box rounded down to its text's width wrapped the last word onto a line it had no room
    // for, touching the bottom edge ("Back to Millo / Drums").
    ozm::OZMLookAndFeel lf;
    for (const juce::String tip : { "Back to Millo / Drums", "Back to your kicks", "Redo", "Tune kicks to the track's key",
                                    "Also in your library as PEAK TIME - STOMP G#1, TECHNO - RUMBLE C1 and 3 more" })
    {
        SCOPED_TRACE (tip);
        // The parent is roomy and the pointer well away from its edges, so the box keeps its
        // natural size and is neither moved nor cut.
        const auto box = lf.getTooltipBounds (tip, { 100, 100 }, { 0, 0, 1000, 800 });
        // 22 px of the box's width are margin; what remains is the width the text is drawn in.
        // Breaking there into more lines than at the measuring width would mean text the box has
        // no height for.
        EXPECT_EQ (ozm::OZMLookAndFeel::layoutTooltip (tip, (float) box.getWidth() - 22.0f).getNumLines(),
                   ozm::OZMLookAndFeel::layoutTooltip (tip, 238.0f).getNumLines());

        juce::Image image (juce::Image::ARGB, box.getWidth(), box.getHeight() + 2, true);
        {
            juce::Graphics g (image);
            lf.drawTooltip (g, tip, box.getWidth(), box.getHeight());
        }
        // Values no real row can leave in place: a bottom of -1 after the scan means that no text
        // was found.
        int top = image.getHeight(), bottom = -1;
        // The two outermost pixels on all sides are skipped, because the outline differs from the
        // body colour as well and would count as text.
        for (int y = 2; y < box.getHeight() - 2; ++y)
            for (int x = 2; x < box.getWidth() - 2; ++x)
                if (gui::channelDistance (at (image, x, y), C::screen()) > 60)
                {
                    top = juce::jmin (top, y);
                    bottom = juce::jmax (bottom, y);
                }
        ASSERT_GE (bottom, 0) << "text drawn";
        EXPECT_GE (top, 6) << "room above the text";
        // Counts the blank rows under the lowest ink: in a box 32 px high with ink down to row 23,
        // that is 32 - 1 - 23 = 8.
        EXPECT_GE (box.getHeight() - 1 - bottom, 6) << "room under the text";
    }
}

TEST (SliderLayout, HorizontalSlidersAreInsetByHalfTheirThumb)
{
    struct Case
    {
        const char* what;
        juce::Slider::SliderStyle style;
        // Kept as a var so that a missing property can be told from one set to false; both have to
        // be treated as unipolar.
        juce::var bipolar; // void: property absent
        int width;
        juce::Rectangle<int> expected;
    };
    // The inset is 6 px per side for the small bipolar thumb and 8 for the larger one: 360 - 12 =
    // 348 and 246 - 16 = 230. Where the insets need more than the width, as with 15 - 16, the
    // result is 0 and never negative, while x stays at the inset.
    const Case cases[] = {
        { "bipolar", juce::Slider::LinearHorizontal, true, 360, { 6, 0, 348, 20 } },
        { "unipolar", juce::Slider::LinearHorizontal, false, 246, { 8, 0, 230, 20 } },
        { "property absent is unipolar", juce::Slider::LinearHorizontal, {}, 246, { 8, 0, 230, 20 } },
        { "unipolar narrower than both insets", juce::Slider::LinearHorizontal, {}, 15, { 8, 0, 0, 20 } },
        { "bipolar narrower than both insets", juce::Slider::LinearHorizontal, true, 11, { 6, 0, 0, 20 } },
        { "exactly both insets", juce::Slider::LinearHorizontal, {}, 16, { 8, 0, 0, 20 } },
        { "rotary keeps the framework layout", juce::Slider::RotaryHorizontalVerticalDrag, {}, 68, { 0, 0, 68, 20 } },
    };

    ozm::OZMLookAndFeel lf;
    for (const auto& tc : cases)
    {
        juce::Slider slider (tc.style, juce::Slider::NoTextBox);
        // Set only when the case gives a value, so that the absent property is really tested.
        if (! tc.bipolar.isVoid())
            slider.getProperties().set ("ozmBipolar", tc.bipolar);
        slider.setBounds (0, 0, tc.width, 20);
        const auto layout = lf.getSliderLayout (slider);
        EXPECT_EQ (layout.sliderBounds, tc.expected) << tc.what;
        EXPECT_TRUE (layout.textBoxBounds.isEmpty()) << tc.what;
    }
}

TEST (SliderPaint, HorizontalTrackFillAndThumb)
{
    struct Sample
    {
        int x, y;
        Role role; // null: nothing painted there
    };
    struct Case
    {
        const char* what;
        bool bipolar;
        int width;
        double value; // range -12..12 when bipolar, 0..1 otherwise
        std::vector<Sample> samples;
    };
    // Height 20: the track covers rows 7.5 to 12.5 and the thumb is centred on (tx, 10).
    const Case cases[] = {
        { "bipolar at centre: no fill, small accent thumb", true, 120, 0.0,
          { { 60, 10, C::accent }, { 63, 10, C::accent }, { 30, 10, C::groove }, { 90, 10, C::groove }, { 60, 3, nullptr } } },
        { "bipolar up: fill from the centre to the right", true, 120, 6.0,
          { { 75, 10, C::accent }, { 30, 10, C::groove }, { 100, 10, C::groove } } },
        { "bipolar down: fill from the centre to the left", true, 120, -6.0,
          { { 45, 10, C::accent }, { 90, 10, C::groove }, { 15, 10, C::groove } } },
        { "unipolar half: fill from the left, 15-px light thumb", false, 120, 0.5,
          { { 60, 10, C::screenText }, { 64, 10, C::screenText }, { 60, 4, C::screenText }, { 30, 10, C::accent }, { 100, 10, C::accentDeep } } },
        { "unipolar at minimum: no fill", false, 120, 0.0,
          { { 8, 10, C::screenText }, { 30, 10, C::accentDeep }, { 100, 10, C::accentDeep } } },
        { "narrower than both insets: thumb at the inset", false, 12, 1.0, { { 8, 10, C::screenText } } },
    };

    for (bool dark : { false, true })
    {
        gui::ThemeScope theme (dark);
        ozm::OZMLookAndFeel lf;
        for (const auto& tc : cases)
        {
            SCOPED_TRACE (juce::String (themeName (dark)) + ", " + tc.what);
            juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
            slider.setLookAndFeel (&lf);
            if (tc.bipolar)
            {
                slider.getProperties().set ("ozmBipolar", true);
                slider.setRange (-12.0, 12.0);
            }
            else
            {
                slider.setRange (0.0, 1.0);
            }
            // Comes after the range is set, because setValue() limits the value to the range in
            // force, and a new slider's range starts at 0, where -6 would be lost.
            slider.setValue (tc.value, juce::dontSendNotification);
            slider.setBounds (0, 0, tc.width, 20);
            const auto image = gui::render (slider);
            slider.setLookAndFeel (nullptr);

            for (const auto& s : tc.samples)
            {
                // Without a role nothing may be painted at the spot at all. The small bipolar
                // thumb, for one, must not reach up to row 3, while the larger thumb does cover
                // row 4.
                if (s.role == nullptr)
                    EXPECT_EQ (at (image, s.x, s.y).getAlpha(), 0) << "at " << s.x << "," << s.y;
                else
                    EXPECT_TRUE (colourNear (at (image, s.x, s.y), s.role(), 2)) << "at " << s.x << "," << s.y;
            }
        }
    }
}

TEST (KnobPaint, SmallKnobsKeepTheMinimumRadius)
{
    ozm::OZMLookAndFeel lf;
    // Both sizes are small enough to end up at the same minimum radius, so one set of offsets from
    // the centre fits both.
    for (int side : { 34, 20 })
    {
        SCOPED_TRACE ("side " + juce::String (side));
        juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        knob.setLookAndFeel (&lf);
        knob.setRange (0.0, 1.0);
        // The middle of the range points the pointer straight up, so the checks need no
        // trigonometry: pixels above the centre are on it, pixels below are plain face.
        knob.setValue (0.5, juce::dontSendNotification); // pointer straight up
        knob.setBounds (0, 0, side, side);
        const auto image = gui::render (knob);
        knob.setLookAndFeel (nullptr);

        // r = 6: pointer from 0.9 to 4.3 px above the centre, 2.4 px thick; face out to 6 px.
        const int c = side / 2;
        EXPECT_TRUE (colourNear (at (image, c - 1, c - 3), C::accent(), 40)) << "pointer";
        // This pixel and the next lie 1.5 and 4.5 px below the centre. Together they show that the
        // face is there, is opaque and is not coloured like the pointer.
        EXPECT_TRUE (colourFar (at (image, c - 1, c + 2), C::accent(), 100)) << "face below the centre";
        EXPECT_EQ (at (image, c - 1, c + 4).getAlpha(), 255) << "face at 4.5 px";
        EXPECT_LT (at (image, c, c + 9).getAlpha(), 40) << "nothing beyond the ticks (7.2 px)";
    }
}

TEST (LookAndFeelColours, RefreshWritesThePaletteOfTheCurrentTheme)
{
    struct Case
    {
        int id;
        // Written out as literals, so that a change to the palette itself is noticed and not only
        // a wrong assignment.
        juce::uint32 light, dark;
    };
    const Case cases[] = {
        { juce::ComboBox::backgroundColourId, 0xff20211d, 0xff161513 },
        { juce::ComboBox::textColourId, 0xffdddad0, 0xffe9dac2 },
        { juce::ComboBox::outlineColourId, 0x00000000, 0x00000000 },
        { juce::ComboBox::arrowColourId, 0xff8a8074, 0xff8a8074 },
        { juce::ComboBox::buttonColourId, 0xff20211d, 0xff161513 },
        { juce::PopupMenu::backgroundColourId, 0xff2c2d29, 0xff232220 },
        { juce::PopupMenu::textColourId, 0xffdddad0, 0xffe9dac2 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0x38ec6b21, 0x38ec6b21 },
        { juce::PopupMenu::highlightedTextColourId, 0xffff843d, 0xffff843d },
        { juce::Slider::textBoxTextColourId, 0xff55534b, 0xffb4ae9f },
        { juce::Slider::textBoxBackgroundColourId, 0x00000000, 0x00000000 },
        { juce::Slider::textBoxOutlineColourId, 0x00000000, 0x00000000 },
        { juce::Label::textColourId, 0xff55534b, 0xffb4ae9f },
    };
    // Takes the look-and-feel as an argument so that the same table can judge one that was just
    // constructed and one that was refreshed.
    const auto check = [&] (const ozm::OZMLookAndFeel& lf, bool dark)
    {
        for (const auto& tc : cases)
            EXPECT_EQ (lf.findColour (tc.id), juce::Colour (dark ? tc.dark : tc.light))
                << themeName (dark) << ", colour id 0x" << juce::String::toHexString (tc.id);
    };

    gui::ThemeScope theme (true);
    // No refresh is called here: the constructor alone must have written the palette of the theme
    // in force.
    ozm::OZMLookAndFeel builtDark;
    check (builtDark, true);

    ozm::Colours::detail::darkModeFlag() = false;
    ozm::OZMLookAndFeel lf;
    check (lf, false);

    // Switching back and forth overwrites; nothing drifts.
    for (bool dark : { true, false, true, true, false })
    {
        // The flag has to change before the refresh, which reads the current theme and writes it
        // into the stored colours. The sequence contains dark twice in a row, so a refresh without
        // a change is covered too.
        ozm::Colours::detail::darkModeFlag() = dark;
        lf.refreshThemeColours();
        check (lf, dark);
    }
}

TEST (LookAndFeelFonts, TypefacesAreSharedAndLabelsKeepTheirFont)
{
    // Keeps the shared cache alive for the whole test. Without a holder it could be freed and
    // rebuilt between two calls, and comparing typeface pointers would mean nothing.
    juce::SharedResourcePointer<ozm::Fonts::TypefaceCache> held;
    const auto a = ozm::Fonts::semiBold (11.0f), b = ozm::Fonts::semiBold (30.0f);
    // Different heights of one weight share a typeface, while the next two checks require the
    // other weights to have their own.
    EXPECT_EQ (a.getTypefacePtr().get(), b.getTypefacePtr().get());
    EXPECT_NE (ozm::Fonts::regular (11.0f).getTypefacePtr().get(), a.getTypefacePtr().get());
    EXPECT_NE (ozm::Fonts::bold (11.0f).getTypefacePtr().get(), a.getTypefacePtr().get());
    EXPECT_FLOAT_EQ (b.getHeight(), 30.0f);

    ozm::OZMLookAndFeel lf;
    juce::Label label;
    label.setFont (ozm::Fonts::bold (19.0f));
    // The look-and-feel must hand back the label's own font, here bold at 19, and not put a
    // standard one in its place.
    const auto font = lf.getLabelFont (label);
    EXPECT_FLOAT_EQ (font.getHeight(), 19.0f);
    EXPECT_EQ (font.getTypefacePtr().get(), ozm::Fonts::bold (19.0f).getTypefacePtr().get());

    EXPECT_FLOAT_EQ (lf.getPopupMenuFont().getHeight(), 15.5f);
    juce::ComboBox box;
    EXPECT_FLOAT_EQ (lf.getComboBoxFont (box).getHeight(), 19.5f);
    juce::TextButton button;
    // The font is 0.42 of the button's height: 30 gives 12.6. A height of 60 would give 25.2 and
    // is held at 18.
    EXPECT_FLOAT_EQ (lf.getTextButtonFont (button, 30).getHeight(), 12.6f);
    EXPECT_FLOAT_EQ (lf.getTextButtonFont (button, 60).getHeight(), 18.0f) << "capped";
    EXPECT_FLOAT_EQ (lf.getTextButtonFont (button, 30).getExtraKerningFactor(), 0.08f);
}
} // namespace
