// The plug-in window: size, theme and tooltips, and what they leave in "ui.xml".
#include "GuiHarness.h"
#include "editor/DesktopScale.h"
#include "library/UiPrefs.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace
{
juce::File uiFile() { return DovAudioProcessor::getUiPrefsFile(); }

void storeUi (const juce::String& attributes)
{
    uiFile().getParentDirectory().createDirectory();
    ASSERT_TRUE (uiFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DOV_UI " + attributes + "/>\n"));
}

juce::String uiText() { return uiFile().existsAsFile() ? uiFile().loadFileAsString() : juce::String ("<none>"); }

struct EditorFixture : ::testing::Test
{
    void open (const juce::String& storedAttributes)
    {
        editor.reset();
        processor.reset();
        uiFile().deleteFile();
        if (storedAttributes.isNotEmpty())
            storeUi (storedAttributes);
        processor = std::make_unique<DovAudioProcessor>();
        editor.reset (dynamic_cast<DovAudioProcessorEditor*> (processor->createEditor()));
        ASSERT_NE (editor, nullptr);
    }

    ~EditorFixture() override
    {
        editor.reset();
        processor.reset();
        ozm::Colours::detail::darkModeFlag() = false;
    }

    std::unique_ptr<DovAudioProcessor> processor;
    std::unique_ptr<DovAudioProcessorEditor> editor;
};

} // namespace

TEST_F (EditorFixture, StoredScaleOpensTheWindowAndWritesNothing)
{
    struct Case { const char* stored; int width, height; };
    const Case cases[] = {
        { "uiScale=\"0.75\"", 300, 532 },
        { "uiScale=\"1.0\"", 400, 710 },
        { "uiScale=\"1.5\"", 600, 1065 },
        { "uiScale=\"2\"", 800, 1420 },
        { "uiScale=\"0.8\"", 400, 710 },
        { "uiScale=\"nan\"", 400, 710 },
        { "uiScale=\"3.0\"", 400, 710 },
        { "", 400, 710 },   // a plug-in with no size chosen: JUCE scales it through its host
    };
    gui::requireRoomFor200Percent();
    for (const auto& c : cases)
    {
        open (c.stored);
        const auto before = uiText();
        EXPECT_EQ (editor->getWidth(), c.width) << c.stored;
        EXPECT_EQ (editor->getHeight(), c.height) << c.stored;
        EXPECT_EQ (editor->getContent().getWidth(), 400) << "the panel keeps its own 400 x 710 coordinates";
        EXPECT_EQ (editor->getContent().getHeight(), 710);
        EXPECT_EQ (uiText(), before) << c.stored << ": opening the window saves nothing";
    }
}

TEST_F (EditorFixture, ApplyScaleSnapsAndSavesOnlyChanges)
{
    open ("uiScale=\"1.0\"");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case { float requested, scale; int width, height; bool writes; };
    const Case cases[] = {
        { 0.75f, 0.75f, 300, 532, true },
        { 0.75f, 0.75f, 300, 532, false },   // the active size again: nothing on disk
        { 1.0f, 1.0f, 400, 710, true },
        { 0.8f, 1.0f, 400, 710, false },
        { nan, 1.0f, 400, 710, false },
        { inf, 1.0f, 400, 710, false },
        { 3.0f, 1.0f, 400, 710, false },
        { 1.5f, 1.5f, 600, 1065, true },
        { 2.0f, 2.0f, 800, 1420, true },
        { 2.0f, 2.0f, 800, 1420, false },
        { 0.75f, 0.75f, 300, 532, true },
        { 0.8f, 1.0f, 400, 710, true },      // unknown sizes become 100 %, which is saved
    };
    gui::requireRoomFor200Percent();
    for (const auto& c : cases)
    {
        const auto before = uiText();
        editor->applyScale (c.requested);
        EXPECT_FLOAT_EQ (editor->getScale(), c.scale) << c.requested;
        EXPECT_EQ (editor->getWidth(), c.width) << c.requested;
        EXPECT_EQ (editor->getHeight(), c.height) << c.requested;
        EXPECT_FLOAT_EQ (processor->uiScale.load(), c.scale);
        EXPECT_EQ (uiText() != before, c.writes) << c.requested;
        if (c.writes)
        {
            EXPECT_DOUBLE_EQ (juce::parseXML (uiText())->getDoubleAttribute ("uiScale"), (double) c.scale);
        }
        EXPECT_EQ (editor->getContent().settingsPanel.scale75Button.getToggleState(), c.scale == 0.75f);
        EXPECT_EQ (editor->getContent().settingsPanel.scale100Button.getToggleState(), c.scale == 1.0f);
        EXPECT_EQ (editor->getContent().settingsPanel.scale150Button.getToggleState(), c.scale == 1.5f);
        EXPECT_EQ (editor->getContent().settingsPanel.scale200Button.getToggleState(), c.scale == 2.0f);
    }

    // Within float tolerance of a size counts as that size and is used unchanged.
    const float nearFull = std::nextafter (1.0f, 2.0f);
    editor->applyScale (nearFull);
    EXPECT_EQ (editor->getScale(), nearFull);
}

TEST_F (EditorFixture, ThemeSwitchedTwiceReturnsEveryCopiedColour)
{
    open ("uiDarkMode=\"0\"");
    auto& content = editor->getContent();

    const auto copied = [&content]
    {
        juce::Array<juce::Colour> colours;
        colours.add (content.kickNameLabel.findColour (juce::Label::textColourId));
        for (int id : { (int) juce::Slider::trackColourId, (int) juce::Slider::backgroundColourId, (int) juce::Slider::thumbColourId })
            colours.add (content.outputSlider.findColour (id));
        colours.add (content.outputReadout.findColour (juce::Label::textColourId));
        colours.add (content.tuneReadout.findColour (juce::Label::textColourId));
        for (auto* knob : content.knobs)
        {
            colours.add (knob->slider.findColour (juce::Slider::rotarySliderFillColourId));
            colours.add (knob->nameLabel.findColour (juce::Label::textColourId));
            colours.add (knob->valueLabel.findColour (juce::Label::textColourId));
        }
        for (int id : { (int) juce::ComboBox::backgroundColourId, (int) juce::PopupMenu::backgroundColourId, (int) juce::Label::textColourId })
            colours.add (content.lookAndFeel.findColour (id));
        colours.add (content.settingsPanel.darkButton.findColour (juce::TextButton::buttonColourId));
        return colours;
    };

    const auto light = copied();
    EXPECT_EQ (light[0], ozm::Colours::screenText());
    EXPECT_EQ (light[5], juce::Colour (0xff242420)); // TUNE read-out in the light face ink

    auto& settings = content.settingsPanel;
    settings.onDarkModeChosen (true);
    const auto dark = copied();
    EXPECT_TRUE (ozm::Colours::detail::darkModeFlag());
    EXPECT_EQ (dark[5], juce::Colour (0xffefe9dc));
    EXPECT_EQ (dark[0], juce::Colour (0xffe9dac2));
    EXPECT_TRUE (settings.darkButton.getToggleState());
    EXPECT_FALSE (settings.lightButton.getToggleState());
    EXPECT_TRUE (processor->uiDarkMode.load());
    EXPECT_TRUE (juce::parseXML (uiText())->getBoolAttribute ("uiDarkMode"));

    settings.onDarkModeChosen (false);
    EXPECT_EQ (copied(), light) << "nothing accumulates over two switches";
    settings.onDarkModeChosen (true);
    EXPECT_EQ (copied(), dark);

    // The active theme again: colours rewritten, nothing saved.
    const auto before = uiText();
    settings.onDarkModeChosen (true);
    EXPECT_EQ (copied(), dark);
    EXPECT_EQ (uiText(), before);
}

TEST_F (EditorFixture, StoredThemeIsSetBeforeAnythingIsBuilt)
{
    open ("uiDarkMode=\"1\"");
    EXPECT_TRUE (ozm::Colours::detail::darkModeFlag());
    EXPECT_EQ (editor->getContent().kickNameLabel.findColour (juce::Label::textColourId), juce::Colour (0xffe9dac2));
    EXPECT_EQ (editor->getContent().lookAndFeel.findColour (juce::PopupMenu::backgroundColourId), juce::Colour (0xff232220));
    EXPECT_TRUE (editor->getContent().settingsPanel.darkButton.getToggleState());
}

TEST_F (EditorFixture, TooltipWindowExistsWhileTooltipsAreOnAndThePointerIsOverTheWindow)
{
    open ("showTooltips=\"1\"");
    auto onScreen = std::make_unique<gui::OnScreen> (*editor);
    auto& screen = *onScreen;
    auto& settings = editor->getContent().settingsPanel;
    const auto countTooltipWindows = [this]
    {
        int n = 0;
        for (auto* child : editor->getContent().getChildren())
            n += dynamic_cast<juce::TooltipWindow*> (child) != nullptr ? 1 : 0;
        return n;
    };

    screen.move ({ -40.0f, -40.0f }); // wherever the system's pointer was, it is outside now
    EXPECT_EQ (editor->getTooltipWindow(), nullptr) << "nothing polls the pointer while it is elsewhere";
    screen.move ({ 200.0f, 300.0f });
    ASSERT_NE (editor->getTooltipWindow(), nullptr);
    EXPECT_EQ (&editor->getTooltipWindow()->getLookAndFeel(), &editor->getContent().lookAndFeel);
    auto* first = editor->getTooltipWindow();

    screen.move ({ 357.0f, 141.0f }); // from one part of the window to another
    settings.onTooltipsChosen (true);
    settings.onTooltipsChosen (true);
    EXPECT_EQ (editor->getTooltipWindow(), first);
    EXPECT_EQ (countTooltipWindows(), 1);
    EXPECT_TRUE (settings.tooltipsOnButton.getToggleState());

    screen.move ({ -40.0f, -40.0f });
    EXPECT_EQ (editor->getTooltipWindow(), nullptr);
    screen.move ({ 200.0f, 300.0f });
    EXPECT_NE (editor->getTooltipWindow(), nullptr);

    settings.onTooltipsChosen (false);
    EXPECT_EQ (editor->getTooltipWindow(), nullptr);
    EXPECT_EQ (countTooltipWindows(), 0);
    EXPECT_TRUE (settings.tooltipsOffButton.getToggleState());
    EXPECT_FALSE (processor->showTooltips.load());
    EXPECT_FALSE (juce::parseXML (uiText())->getBoolAttribute ("showTooltips", true));
    screen.move ({ 210.0f, 310.0f });
    EXPECT_EQ (editor->getTooltipWindow(), nullptr);

    onScreen.reset(); // the window goes before the editor it shows
    editor.reset();
    editor.reset (dynamic_cast<DovAudioProcessorEditor*> (processor->createEditor()));
    EXPECT_EQ (editor->getTooltipWindow(), nullptr) << "a new window opens with the last choice";
}

namespace
{
/** Lies over the whole window, so a paint of any part of the window paints it too. */
struct PaintCounter : juce::Component
{
    PaintCounter()
    {
        setInterceptsMouseClicks (false, false);
        setAlwaysOnTop (true);
    }

    void paint (juce::Graphics& g) override
    {
        ++paints;
        painted.add (g.getClipBounds());
    }

    void reset()
    {
        paints = 0;
        painted.clear();
    }

    int paints = 0;
    juce::RectangleList<int> painted;
};
} // namespace

TEST_F (EditorFixture, AnIdleWindowPaintsNothingAndTheFlashAndMeterStopOnceSettled)
{
    open ("showTooltips=\"0\""); // a tooltip under the system's pointer would be a paint of its own
    gui::OnScreen screen (*editor);
    auto& content = editor->getContent();
    PaintCounter counter;
    editor->addAndMakeVisible (counter);
    counter.setBounds (editor->getLocalBounds());

    // Settled: the kick's key is known, no notice is waiting to expire, and two half-seconds in a
    // row paint nothing. Bounded by the number of tries, never by a deadline.
    const auto settle = [&]
    {
        for (int i = 0, quiet = 0; i < 200; ++i)
        {
            counter.reset();
            gui::OnScreen::pump (500);
            const bool still = counter.paints == 0 && processor->analysis->getNumPending() == 0
                            && content.statusMessage.isEmpty();
            quiet = still ? quiet + 1 : 0;
            if (quiet == 2)
                return true;
        }
        return false;
    };
    const auto paintsUntil = [&] (juce::Rectangle<int> area, std::function<void()> poke)
    {
        counter.reset();
        for (int i = 0; i < 500 && ! counter.painted.intersects (area); ++i)
        {
            poke();
            gui::OnScreen::pump (10);
        }
        return counter.painted.intersects (area);
    };

    ASSERT_TRUE (settle());
    counter.reset();
    const auto ticksBefore = content.timerTicks;
    gui::OnScreen::pump (2000);
    EXPECT_EQ (counter.paints, 0) << "idle: nothing changes, so nothing is painted";
    EXPECT_GT (content.timerTicks, ticksBefore) << "while the panel's timer kept running";

    // A note: the big circle flashes, and stops. (Triggered again until the flash shows, as a
    // busy machine may hold the timer past the flash's 450 ms.)
    EXPECT_TRUE (paintsUntil (content.waveform.getBounds(), [this] { processor->lastTriggerMs = juce::Time::getMillisecondCounter(); }));
    EXPECT_TRUE (settle()) << "the flash ends";

    // Sound going out: the meter rises, then falls back when it stops, and stops painting.
    EXPECT_TRUE (paintsUntil (content.meter.getBounds(), [this] { processor->meterLevelLeft = 0.5f; }));
    processor->meterLevelLeft = 0.0f;
    processor->meterLevelRight = 0.0f;
    EXPECT_TRUE (settle()) << "the meter falls to nothing";
}

TEST_F (EditorFixture, EverySizeInBothThemesShowsTheWholePanelAndTakesClicksWhereItIsDrawn)
{
    gui::requireRoomFor200Percent();
    for (const bool dark : { false, true })
    {
        for (const float s : ozm::UiPrefs::scales)
        {
            const auto stored = "uiScale=\"" + juce::String (s) + "\" uiDarkMode=\"" + (dark ? "1" : "0") + "\"";
            SCOPED_TRACE (stored);
            open (stored);
            gui::OnScreen screen (*editor);
            ASSERT_EQ (editor->getScale(), s);
            EXPECT_EQ (editor->getWidth(), juce::roundToInt (400 * s));
            EXPECT_EQ (editor->getHeight(), juce::roundToInt (710 * s));

            // A click on the scaled next arrow reaches the panel's arrow.
            const auto start = processor->samplePath;
            screen.click ({ 357.0f * s, 141.0f * s });
            EXPECT_NE (processor->samplePath, start);

            const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
            ASSERT_EQ (image.getWidth(), editor->getWidth());
            const auto at = [&] (float x, float y) { return image.getPixelAt ((int) (x * s), (int) (y * s)); };
            // The output screen near the bottom, the face plate (of this theme) at the left edge
            // and OUTPUT's accent track, where the panel's coordinates put them at this size.
            EXPECT_LT (gui::channelDistance (at (60, 656), ozm::Colours::screen()), 30);
            EXPECT_LT (gui::channelDistance (at (6, 300), ozm::Colours::panel()), 24);
            EXPECT_LT (gui::channelDistance (at (200, 620), ozm::Colours::accent()), 40);
        }
    }
}

TEST_F (EditorFixture, At200PercentTheFacePlateAndEdgesAreDrawnNotEnlarged)
{
    gui::requireRoomFor200Percent();
    open ("uiScale=\"2\"");
    ASSERT_EQ (editor->getScale(), 2.0f);
    const auto window = editor->createComponentSnapshot (editor->getLocalBounds());
    ASSERT_EQ (window.getWidth(), 800);

    // The face plate's brushed noise has a value per screen pixel: a plate made at 400 x 710 and
    // enlarged would repeat each value over 2 x 2 pixels (or blend neighbours), so pixels inside
    // a pair would differ far less than pixels across pairs.
    double within = 0.0, across = 0.0;
    int pairs = 0;
    for (int y = 400; y < 1000; ++y)
        for (int x = 4; x < 24; x += 2)
        {
            const auto a = window.getPixelAt (x, y), b = window.getPixelAt (x + 1, y), c = window.getPixelAt (x + 2, y);
            within += gui::channelDistance (a, b);
            across += gui::channelDistance (b, c);
            ++pairs;
        }
    EXPECT_GT (within / pairs, 0.5) << "the plate has its grain at 200 %";
    EXPECT_GT (within, 0.7 * across) << "the plate's grain is not doubled pixels";

    // Every edge as steep as in the panel drawn at twice its size directly: the output screen's
    // left edge, along rows through it.
    const auto reference = editor->getContent().createComponentSnapshot ({ 0, 0, 400, 710 }, true, 2.0f);
    ASSERT_EQ (reference.getWidth(), 800);
    const auto steepest = [] (const juce::Image& image, int y)
    {
        int step = 0;
        for (int x = 10; x < 90; ++x)
            step = juce::jmax (step, gui::channelDistance (image.getPixelAt (x, y), image.getPixelAt (x + 1, y)));
        return step;
    };
    for (int y : { 1250, 1280, 1310 })
    {
        EXPECT_GT (steepest (reference, y), 40) << y;
        EXPECT_GE (steepest (window, y), steepest (reference, y) * 9 / 10) << y;
    }
}

TEST_F (EditorFixture, AWindowOfTheAppStaysOnTheScreenAtEverySize)
{
    gui::requireRoomFor200Percent();
    open ("uiScale=\"1.0\"");
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;

    // As the app holds it: a window of its own with a title bar, here half off the screen.
    juce::DocumentWindow window ("DOV", juce::Colours::black, 0);
    window.setContentNonOwned (editor.get(), true);
    window.setTopLeftPosition (area.getX() - 100, area.getBottom() - 300);
    gui::OnScreen screen (window);

    for (const float s : { 2.0f, 0.75f, 1.5f })
    {
        editor->applyScale (s);
        for (int i = 0; i < 10; ++i)
            gui::OnScreen::pump (10);
        EXPECT_EQ (editor->getScale(), s) << "this display holds every size";
        EXPECT_TRUE (area.contains (window.getBounds())) << s << ": " << window.getBounds().toString() << " outside " << area.toString();
    }
    window.clearContentComponent();
}

TEST (DesktopScale, TheAppFollowsWhatTheDesktopAsksOnceAndFitsTheScreen)
{
    namespace desk = ozm::desktop;
    struct Dpi { const char* resources; double dpi; };
    for (const auto& c : { Dpi { "Xft.dpi:\t144\nXft.antialias:\t1\n", 144.0 }, Dpi { "Xft.antialias: 1\n  Xft.dpi :  192 \n", 192.0 },
                           Dpi { "Xcursor.size: 48\n", 0.0 }, Dpi { "Xft.dpi:\tjunk\n", 0.0 }, Dpi { "", 0.0 } })
        EXPECT_EQ (desk::xftDpi (c.resources), c.dpi) << c.resources;

    struct Scale { double dpi; const char* gdk; double applied; float size; };
    const Scale scales[] = {
        { 0, "", 1, 1.0f }, { 96, "", 1, 1.0f }, { 120, "", 1, 1.0f }, { 144, "", 1, 1.5f }, { 192, "", 1, 2.0f },
        { 288, "", 1, 2.0f }, { 0, "2", 1, 2.0f }, { 144, "1", 1, 1.5f }, { 0, "junk", 1, 1.0f }, { 48, "", 1, 1.0f },
        { 192, "", 2, 1.0f },   // JUCE already draws at 2x (GNOME's XSETTINGS): not twice
        { 0, "2", 2, 1.0f }, { 288, "", 2, 1.5f },
    };
    for (const auto& c : scales)
        EXPECT_EQ (desk::windowScaleFor (desk::requestedScale (c.dpi, c.gdk), c.applied), c.size)
            << c.dpi << " dpi, GDK_SCALE " << c.gdk << ", JUCE at " << c.applied;

    // The largest size up to the chosen one whose window fits the work area.
    struct Fit { float chosen; int width, height, frame; float shown; };
    const Fit fits[] = {
        { 2.0f, 1920, 1080, 0, 1.5f }, { 2.0f, 1920, 1080, 56, 1.0f }, { 2.0f, 2560, 1560, 56, 2.0f },
        { 1.5f, 1920, 1200, 56, 1.5f }, { 2.0f, 1920, 1200, 56, 1.5f }, { 1.0f, 1366, 768, 56, 1.0f },
        { 1.0f, 1280, 720, 56, 0.75f }, { 0.75f, 640, 480, 56, 0.75f }, { 2.0f, 700, 2000, 0, 1.5f },
        { 0.75f, 3840, 2160, 56, 0.75f },
    };
    for (const auto& c : fits)
        EXPECT_EQ (desk::fittedScale (c.chosen, { 0, 0, c.width, c.height }, { c.frame, 0, 0, 0 }), c.shown)
            << c.chosen << " on " << c.width << " x " << c.height << " with " << c.frame;
}
