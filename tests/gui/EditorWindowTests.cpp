// The plug-in window: size, theme and tooltips, and what they leave in "ui.xml".
#include "GuiHarness.h"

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
        { "uiScale=\"0.8\"", 400, 710 },
        { "uiScale=\"nan\"", 400, 710 },
        { "uiScale=\"2.0\"", 400, 710 },
        { "", 400, 710 },
    };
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
        { 2.0f, 1.0f, 400, 710, false },
        { 0.75f, 0.75f, 300, 532, true },
        { 0.8f, 1.0f, 400, 710, true },      // unknown sizes become 100 %, which is saved
    };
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
        for (auto* child : editor->getChildren())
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
            const bool still = counter.paints == 0 && processor->keyCache.getNumPending() == 0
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

TEST_F (EditorFixture, WindowShowsTheWholePanelAtBothSizes)
{
    for (const char* stored : { "uiScale=\"0.75\"", "uiScale=\"1.0\"" })
    {
        open (stored);
        gui::OnScreen screen (*editor);
        const float s = editor->getScale();
        // A click on the scaled next arrow reaches the panel's arrow.
        const auto start = processor->samplePath;
        screen.click ({ 357.0f * s, 141.0f * s });
        EXPECT_NE (processor->samplePath, start) << stored;

        const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
        EXPECT_EQ (image.getWidth(), editor->getWidth());
        // The output screen's bottom edge and the maker line are inside the window.
        EXPECT_LT (gui::channelDistance (image.getPixelAt ((int) (60 * s), (int) (656 * s)), ozm::Colours::screen()), 30) << stored;
    }
}
