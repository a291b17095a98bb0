// What is drawn over the window (menus, tooltips, notices) and the kick names, at every window
// size: placed where they belong and drawn at the window's size, through the real window.
#include "GuiHarness.h"
#include "library/UiPrefs.h"
#include "theme/Fonts.h"
#include "theme/TextFit.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace
{
using P = juce::Point<float>;

/** The editor at one size, in a real window; positions are the panel's own, scaled here. */
struct SizedWindow
{
    // The size is handed over through the preferences file, so the file must be written before the
    // processor and editor are built. It is replaced as a whole, which leaves no setting of an
    // earlier test in it.
    SizedWindow (float scale, bool tooltips = false) : s (scale)
    {
        const auto ui = DovAudioProcessor::getUiPrefsFile();
        ui.getParentDirectory().createDirectory();
        ui.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DOV_UI uiScale=\"" + juce::String (scale)
                            + "\" showTooltips=\"" + (tooltips ? "1" : "0") + "\"/>\n");
        processor = std::make_unique<DovAudioProcessor>();
        // createEditor returns an object the caller owns, and the smart pointer takes it over. The
        // cast gives access to the editor's own members.
        editor.reset (dynamic_cast<DovAudioProcessorEditor*> (processor->createEditor()));
        screen = std::make_unique<gui::OnScreen> (*editor);
    }

    // A test stopped by a failed assertion can leave a menu open. It is dismissed and the message
    // loop is run before the editor goes, and the preferences file is removed so the size does not
    // carry over to later tests.
    ~SizedWindow()
    {
        if (auto* modal = juce::Component::getCurrentlyModalComponent())
            modal->exitModalState (0);
        gui::OnScreen::pump();
        screen.reset(); // the window goes before the editor it shows
        editor.reset();
        processor.reset();
        DovAudioProcessor::getUiPrefsFile().deleteFile();
    }

    // Turns panel coordinates into window pixels: (62, 32) becomes (124, 64) at 200%.
    P at (float x, float y) const { return { x * s, y * s }; }
    DovEditorContent& content() { return editor->getContent(); }
    /** A part of the panel as the screen shows it, in the window's pixels. */
    juce::Rectangle<int> onWindow (juce::Component& c, juce::Rectangle<int> area)
    {
        // The conversion follows the transforms between the component and the editor, so the
        // result already includes the window's scale and must not be multiplied by it again.
        return editor->getLocalArea (&c, area);
    }
    // The snapshot paints the editor and its children. Something opened as a separate desktop
    // window would not appear in it, so the image tests also depend on drawing inside the editor.
    juce::Image window() { return editor->createComponentSnapshot (editor->getLocalBounds()); }

    const float s;
    std::unique_ptr<DovAudioProcessor> processor;
    std::unique_ptr<DovAudioProcessorEditor> editor;
    std::unique_ptr<gui::OnScreen> screen;
};

/** The rows of `area` holding ink (pixels far from the background), as first and last. */
juce::Range<int> inkRows (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background, int threshold = 70)
{
    // -1 means that no ink has been found so far, as 0 is a valid row.
    int first = -1, last = -1;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (gui::channelDistance (image.getPixelAt (x, y), background) > threshold)
            {
                if (first < 0)
                    first = y;
                last = y;
                // One pixel is enough to count the row, so the rest of it is skipped. This leaves
                // the inner loop and the scan goes on with the next row.
                break;
            }
    // The end is one past the last inked row, so the length counts rows: ink from row 4 to row 9
    // gives 4 to 10, a length of 6. Blank rows in between are included, and an area without ink
    // gives an empty range.
    return first < 0 ? juce::Range<int>() : juce::Range<int> (first, last + 1);
}
} // namespace

TEST (PopupSizes, MenusOpenWhereTheyWereAskedForAndTheRowMenuAtThePointerAtEverySize)
{
    gui::requireRoomFor200Percent();
    // Heights are collected for every size and compared after the loop, since the one at 100% that
    // they are measured against need not come first.
    std::map<float, int> heights;
    for (const float s : ozm::UiPrefs::scales)
    {
        SCOPED_TRACE (s);
        SizedWindow w (s);

        // The kick bar's own menus open just under what was clicked: the name, the key.
        for (const P at : { P (200, 141), P (310, 141) })
        {
            w.screen->click (w.at (at.x, at.y), juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
            gui::OnScreen::pump();
            // An open menu is the current modal component, which is how the test finds it without
            // help from the code that opened it.
            auto* menu = juce::Component::getCurrentlyModalComponent();
            ASSERT_NE (menu, nullptr) << at.x;
            // The menu's bounds are relative to its parent, so the parent is the component to
            // convert from.
            const auto box = w.onWindow (*menu->getParentComponent(), menu->getBounds());
            // The kick bar ends at y = 160 in the panel, so the menu should start near 120 at 75%
            // and near 320 at 200%, give or take 4 pixels.
            EXPECT_NEAR (box.getY(), 160.0f * s, 4.0) << at.x << ": under the kick bar";
            EXPECT_TRUE (w.editor->getLocalBounds().contains (box)) << at.x;
            // The menu is closed before the next click, which would otherwise go towards
            // dismissing it instead of opening another.
            w.screen->key (juce::KeyPress (juce::KeyPress::escapeKey));
            gui::OnScreen::pump();
        }

        w.screen->click (w.at (200, 141)); // the kick bar opens the browser
        ASSERT_TRUE (w.content().browser.isVisible());

        // Two rows at different places, so a menu that opened at a fixed spot instead of at the
        // pointer would fail for at least one of them.
        for (const P row : { P (150, 246), P (90, 396) })
        {
            const auto pointer = w.at (row.x, row.y);
            w.screen->click (pointer, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
            gui::OnScreen::pump();
            auto* menu = juce::Component::getCurrentlyModalComponent();
            ASSERT_NE (menu, nullptr) << "the row's menu opened";
            EXPECT_EQ (menu->getParentComponent(), &w.content()) << "drawn inside the panel, at its size";

            const auto box = w.onWindow (*menu->getParentComponent(), menu->getBounds());
            EXPECT_NEAR (box.getX(), pointer.x, 4.0) << "the menu's left edge at the pointer";
            EXPECT_NEAR (box.getY(), pointer.y, 4.0) << "the menu's top edge at the pointer";
            EXPECT_TRUE (w.editor->getLocalBounds().contains (box)) << "inside the window";
            // Both rows write to the same entry, so the height kept for each size is that of the
            // second row's menu.
            heights[s] = box.getHeight();

            w.screen->key (juce::KeyPress (juce::KeyPress::escapeKey));
            gui::OnScreen::pump();
            EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
        }
    }
    // If 100% were not among the sizes, the lookup would insert a height of 0 and the comparison
    // would fail instead of passing unnoticed.
    for (const auto& [s, h] : heights)
        EXPECT_NEAR (h, heights[1.0f] * s, 3.0) << "the menu at " << s << " is drawn at the window's size";
}

TEST (PopupSizes, AMenuOpenedWithoutTheHelperIsDrawnInsideThePanelToo)
{
    // A control added later (here a combo box, which opens its own menu) cannot forget the size.
    gui::requireRoomFor200Percent();
    SizedWindow w (2.0f);
    // The box is added to the panel without handing over ownership. Being declared after the
    // window, it is destroyed first and takes itself out of the panel while that still exists.
    juce::ComboBox box;
    box.addItemList ({ "One", "Two", "Three" }, 1);
    box.setBounds (100, 320, 200, 24);
    w.content().addAndMakeVisible (box);

    // The middle of the box: 100 + 200 / 2 across and 320 + 24 / 2 down.
    w.screen->click (w.at (200, 332));
    gui::OnScreen::pump();
    auto* menu = juce::Component::getCurrentlyModalComponent();
    ASSERT_NE (menu, nullptr);
    EXPECT_EQ (menu->getParentComponent(), &w.content());
    // At 200% the box starts at window x = 100 * 2 = 200 and is 200 * 2 = 400 wide. The menu must
    // start within 6 pixels of that and be at least 388 wide, so one drawn at panel size would
    // fail.
    const auto onWindow = w.onWindow (w.content(), menu->getBounds());
    EXPECT_NEAR (onWindow.getX(), 200, 6) << "under the box, at the window's size";
    EXPECT_GE (onWindow.getWidth(), 400 - 12);
    w.screen->key (juce::KeyPress (juce::KeyPress::escapeKey));
    gui::OnScreen::pump();
}

TEST (PopupSizes, ATooltipIsDrawnAtTheWindowsSizeBesideWhatItDescribes)
{
    gui::requireRoomFor200Percent();
    std::map<float, int> textHeights;
    for (const float s : ozm::UiPrefs::scales)
    {
        SCOPED_TRACE (s);
        SizedWindow w (s, true);
        // The pointer rests on the undo button, as a user's would, until the tip shows.
        const auto pointer = w.at (62, 32);
        w.screen->pointAt (pointer);
        juce::TooltipWindow* tip = nullptr;
        // Tips appear after a delay, so the loop waits in steps of 20 ms, for up to 200 rounds or
        // about 4 seconds, and ends once the tip is visible. The pointer is fetched again each
        // round because it may still be null.
        for (int i = 0; i < 200 && (tip == nullptr || ! tip->isVisible()); ++i)
        {
            w.screen->move (pointer);
            gui::OnScreen::pump (20);
            tip = w.editor->getTooltipWindow();
        }
        ASSERT_TRUE (tip != nullptr && tip->isVisible()) << "the tip showed";

        const auto box = w.onWindow (*tip, tip->getLocalBounds());
        EXPECT_TRUE (w.editor->getLocalBounds().contains (box)) << "inside the window";
        // Measures from the tip's top left corner to the pointer. The limit grows with the window,
        // from 40 pixels at 100% to 80 at 200%.
        EXPECT_LT (juce::Point<float> ((float) box.getX(), (float) box.getY()).getDistanceFrom (pointer), 40.0f * s)
            << "beside the pointer";

        const auto image = w.window();
        // The area is drawn in by 3 units on each side so that the tip's outline is not counted as
        // ink of the text.
        const auto text = inkRows (image, box.reduced (juce::roundToInt (3 * s)), ozm::Colours::screen());
        ASSERT_FALSE (text.isEmpty()) << "the tip's text is drawn";
        textHeights[s] = text.getLength();
        EXPECT_GE (box.getBottom() - text.getEnd(), juce::roundToInt (5 * s)) << "room under the text";
    }
    // Glyphs are drawn on whole pixels and do not scale exactly, so one pixel plus 12% is allowed.
    // Text 10 pixels high at 100% may be 20 give or take 3.4 at 200%.
    for (const auto& [s, h] : textHeights)
        EXPECT_NEAR (h, textHeights[1.0f] * s, 1.0 + 0.12 * textHeights[1.0f] * s) << "the text's height at " << s;
}

TEST (PopupSizes, TheLongestNoticesAreDrawnWholeAndOpaqueAtEverySize)
{
    gui::requireRoomFor200Percent();
    // The two checks after the array use positions 3 and 4, so a new notice belongs after those or
    // the indices must change with it.
    const juce::String notices[] = {
        DovEditorContent::noClearPitchNotice,
        "Could not move the kick to the trash",
        "Added 64 kicks (63 are already in your library)",
        DovEditorContent::oneCopyNotice (64, "DEEP HOUSE - VELVET F1"),
        DovEditorContent::oneCopyNotice (1, "A USER'S KICK WITH A NAME FAR LONGER THAN ANY NOTICE HAS ROOM FOR"),
        "Kick analyses rebuilt",
        "Nothing added",
    };
    EXPECT_TRUE (notices[3].endsWith ("VELVET F1)")) << notices[3] << ": a name that fits is kept";
    EXPECT_TRUE (notices[4].endsWith ("...)")) << notices[4] << ": a long name is shortened inside the notice";

    // Asks the layout itself whether each notice fits, without a window. The loop below then
    // checks the same thing in the pixels that are drawn.
    for (const auto& notice : notices)
        EXPECT_TRUE (DovEditorContent::noticeFitsWhole (notice)) << notice;

    for (const float s : ozm::UiPrefs::scales)
    {
        SCOPED_TRACE (s);
        SizedWindow w (s);
        auto& c = w.content();
        for (const auto& notice : notices)
        {
            SCOPED_TRACE (notice);
            // The layout works in fractions of a pixel, so the box is rounded outwards to whole
            // coordinates before it is converted.
            const auto box = w.onWindow (c, DovEditorContent::layoutNotice (notice).box.getSmallestIntegerContainer());
            EXPECT_TRUE (w.editor->getLocalBounds().contains (box));

            // Over the browser's rows and over the big circle: the box shows the same either way.
            c.showNotice (notice);
            // First picture, with the big circle behind the notice. The second is taken after the
            // browser has opened, and comparing the two shows whether the background comes
            // through.
            const auto overCircle = w.window();
            w.screen->click (w.at (200, 141));
            ASSERT_TRUE (c.browser.isVisible());
            // The notice is set again after the click, so the second picture has the same text
            // over the rows.
            c.showNotice (notice);
            const auto overRows = w.window();
            // Each notice must start from a closed browser. Left open, the next first picture
            // would show the rows too, and the comparison would find no difference whatever the
            // box let through.
            w.screen->click (w.at (200, 141)); // and closed again
            c.statusMessage.clear();

            // Inside the outline and its rounded corners.
            const auto inside = box.reduced (juce::roundToInt (8 * s) + 1, juce::roundToInt (3 * s) + 1);
            // Counts the pixels that differ between the two pictures. A channel distance of up to
            // 3 is let pass, and a single pixel above that fails the test.
            int differing = 0;
            for (int y = inside.getY(); y < inside.getBottom(); ++y)
                for (int x = inside.getX(); x < inside.getRight(); ++x)
                    differing += gui::channelDistance (overCircle.getPixelAt (x, y), overRows.getPixelAt (x, y)) > 3 ? 1 : 0;
            EXPECT_EQ (differing, 0) << "nothing under the box shows through it";

            // The text stays clear of the box's edges: none of it is cut off.
            const auto text = inkRows (overRows, inside, ozm::Colours::screen());
            // Without any ink the checks on the room above and below would have no meaning, so the
            // test stops here.
            ASSERT_FALSE (text.isEmpty());
            EXPECT_GT (text.getStart(), inside.getY()) << "room above";
            EXPECT_LT (text.getEnd(), inside.getBottom()) << "room below";
            // Looks down the first and last columns of the inner area. Text cut off at a side
            // would leave ink there. The right edge is exclusive, hence the - 1.
            for (int y = inside.getY(); y < inside.getBottom(); ++y)
            {
                EXPECT_LE (gui::channelDistance (overRows.getPixelAt (inside.getX(), y), ozm::Colours::screen()), 70);
                EXPECT_LE (gui::channelDistance (overRows.getPixelAt (inside.getRight() - 1, y), ozm::Colours::screen()), 70);
            }
        }
    }
}

TEST (PopupSizes, ALongKickNameBreaksBetweenWordsInTheKickBar)
{
    gui::requireRoomFor200Percent();
    for (const float s : { 0.75f, 2.0f })
    {
        SCOPED_TRACE (s);
        SizedWindow w (s);
        auto& label = w.content().kickNameLabel;
        // The text is put straight into the label without telling its listeners, so the layout is
        // tested with a known long name whatever kick is loaded.
        label.setText ("PEAK TIME - WAREHOUSE EXTENDED F1", juce::dontSendNotification);
        const auto area = w.onWindow (label, label.getLocalBounds());
        const auto image = w.window();

        // Two lines of text: two bands of ink with a gap between, inside the bar.
        std::vector<bool> inked;
        // Looks at the label one pixel row at a time and notes whether each row has ink, going
        // from top to bottom.
        for (int y = area.getY(); y < area.getBottom(); ++y)
            inked.push_back (! inkRows (image, { area.getX(), y, area.getWidth(), 1 }, ozm::Colours::screen()).isEmpty());
        int bands = 0;
        // A band begins at an inked row whose predecessor is blank, or at the very first row. For
        // blank, ink, ink, blank, ink, blank that makes 2, one for each line of text.
        for (size_t i = 0; i < inked.size(); ++i)
            bands += inked[i] && (i == 0 || ! inked[i - 1]) ? 1 : 0;
        EXPECT_EQ (bands, 2);
        EXPECT_FALSE (inked.front() || inked.back()) << "inside the bar";
    }
}

TEST (PopupSizes, TheDrawnChooserOpensAtTheWindowsSizeOverTheWindow)
{
    gui::requireRoomFor200Percent();
    // The rest reads the size and colours of JUCE's own dialog box, which does not exist when the
    // platform's dialog is used.
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the system's chooser is used here, and it sizes itself";

    std::map<float, juce::Rectangle<int>> boxes;
    for (const float s : ozm::UiPrefs::scales)
    {
        SCOPED_TRACE (s);
        SizedWindow w (s);
        auto& browser = w.content().browser;
        w.screen->click (w.at (200, 141));
        w.screen->click (w.at (320, 184)); // the USER tab, with its ADD KICKS button
        ASSERT_TRUE (browser.addKicksButton.isShowing());
        // The bounds are relative to the button's parent, so this click counts on that parent
        // starting at the panel's top left corner.
        w.screen->click (w.at ((float) browser.addKicksButton.getBounds().getCentreX(), (float) browser.addKicksButton.getBounds().getCentreY()));

        juce::FileChooserDialogBox* box = nullptr;
        // The chooser opens some time after the click, so this waits up to 100 rounds of 10 ms.
        // Both the chooser and its box can be null until then.
        for (int i = 0; i < 100 && box == nullptr; ++i)
        {
            gui::OnScreen::pump (10);
            if (w.content().fileChooser != nullptr)
                box = w.content().fileChooser->drawnBox();
        }
        ASSERT_NE (box, nullptr) << "JUCE's own chooser opened";
        ASSERT_TRUE (box->isOnDesktop());
        EXPECT_NE (dynamic_cast<ozm::OZMLookAndFeel*> (&box->getLookAndFeel()), nullptr) << "drawn in the window's look";
        EXPECT_EQ (box->getBackgroundColour(), ozm::Colours::screen()) << "a screen of the palette's";

        // The chooser is a desktop window of its own, not a child of the editor, so it is compared
        // in screen coordinates.
        const auto onScreen = box->getScreenBounds();
        boxes[s] = onScreen;
        EXPECT_TRUE (onScreen.contains (w.editor->getScreenBounds().getCentre())) << "centred over the window";
        // Dropping the chooser closes its box. That happens before the window it belongs to is
        // torn down at the end of the round.
        w.content().fileChooser.reset();
        gui::OnScreen::pump();
    }
    for (const auto& [s, b] : boxes)
    {
        // Each box is compared with the one at 100%, in width and height separately, so at 200%
        // both must be double to within 2 pixels.
        EXPECT_NEAR (b.getWidth(), boxes[1.0f].getWidth() * s, 2.0) << s;
        EXPECT_NEAR (b.getHeight(), boxes[1.0f].getHeight() * s, 2.0) << s;
    }
}

//==============================================================================
TEST (TextFit, NamesBreakBetweenWordsThenShorten)
{
    const auto font = ozm::Fonts::semiBold (16.5f);
    // Widths are measured with the font under test instead of written as numbers, so the cases
    // hold whatever metrics the font has.
    const auto widthOf = [&font] (const char* s) { return font.getStringWidthFloat (s); };
    struct Case
    {
        const char* what;
        juce::String text;
        float width;
        int maxLines;
        juce::StringArray expected;
        // Decides where a text that is too long may be cut. With room for "COULD NOT MO...",
        // cutting between words goes back to "COULD NOT...". A first word that does not fit by
        // itself is still cut inside.
        ozm::text::Cut cut = ozm::text::Cut::anywhere;
    };
    // Just wide enough for "WAREHOUSE F1", with one pixel to spare for rounding.
    const float narrow = widthOf ("WAREHOUSE F1") + 1.0f;
    // Several expected lines are made with the shortening function itself, so these rows test
    // which words go on which line. The checks after the loop look at the shortening on its own.
    const Case cases[] = {
        { "fits: one line", "KICK", 100.0f, 2, { "KICK" } },
        { "balanced, the dash kept with the word before it", "PEAK TIME - WAREHOUSE F1", narrow, 2, { "PEAK TIME -", "WAREHOUSE F1" } },
        { "more than two lines' worth: the rest shortened", "PEAK TIME - WAREHOUSE F1 EXTRA LONG", narrow, 2,
          { "PEAK TIME -", juce::String (ozm::text::shortened ("WAREHOUSE F1 EXTRA LONG", font, narrow)) } },
        { "one line: shortened at its end", "PEAK TIME - WAREHOUSE F1", narrow, 1,
          { juce::String (ozm::text::shortened ("PEAK TIME - WAREHOUSE F1", font, narrow)) } },
        { "a word wider than a line is shortened, the next line goes on", "SUPERCALIFRAGILISTIC KICK", widthOf ("SUPER") + 1.0f, 2,
          { juce::String (ozm::text::shortened ("SUPERCALIFRAGILISTIC", font, widthOf ("SUPER") + 1.0f)), "KICK" } },
        { "a sentence is cut after a whole word", "COULD NOT MOVE THE KICK", widthOf ("COULD NOT MO...") + 1.0f, 1,
          { "COULD NOT..." }, ozm::text::Cut::betweenWords },
        { "a sentence's first word too wide: cut inside it", "UNBELIEVABLE KICK", widthOf ("UNBE...") + 1.0f, 1,
          { juce::String (ozm::text::shortened ("UNBELIEVABLE KICK", font, widthOf ("UNBE...") + 1.0f)) }, ozm::text::Cut::betweenWords },
        { "spaces collapse", "  DEEP   HOUSE  ", 200.0f, 2, { "DEEP HOUSE" } },
        { "nothing to draw", "", 100.0f, 2, {} },
    };
    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.what);
        const auto lines = ozm::text::fitLines (tc.text, font, tc.width, tc.maxLines, tc.cut);
        EXPECT_EQ (lines, tc.expected) << lines.joinIntoString (" | ");
        // Rules that hold for each line whatever the case: it fits the width, does not begin with
        // a dash, and has no dash or space left hanging before the dots.
        for (const auto& line : lines)
        {
            EXPECT_LE (font.getStringWidthFloat (line), tc.width) << line;
            EXPECT_FALSE (line.startsWith ("-") || line.endsWith ("-...") || line.endsWith (" ...")) << line;
        }
    }
    EXPECT_TRUE (ozm::text::shortened ("PEAK TIME - WAREHOUSE F1", font, narrow).endsWith ("..."));
    // When not even the dots fit, the result is an empty text and not one that runs over the
    // width.
    EXPECT_EQ (ozm::text::shortened ("KICK", font, 2.0f), "") << "no room even for the dots";
}
