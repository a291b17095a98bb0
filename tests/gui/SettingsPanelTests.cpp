// The settings overlay driven through the plug-in window: gear, tabs, display choices, the update
// check against a loopback server, and the help links.
#include "GuiHarness.h"
#include "LoopbackHttpServer.h"
#include "TestUtils.h"
#include "update/ReleaseConfig.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using gui::OnScreen;
using P = juce::Point<float>;
using Tab = ozm::SettingsPanel::Tab;

namespace
{
// The two pages differ in host as well as version, so the scenario that opens the second one can
// tell which announcement the address came from.
const juce::String page14 = "https://quorvane.example/download/1.4.0";
const juce::String page15 = "https://account.quorvane.example/download/1.5.0";
const juce::String availableWithPage = "Version 1.4.0 is available.\nPress the button to open the download page.";
const juce::String offlineText = "Could not reach the update service. Check your internet connection.";
// Shown when a check fails while an earlier announcement with a page is stored: the failure is
// reported and that page is opened all the same.
const juce::String offlineOpeningText = "Could not reach the update service. Opening the page for the version last announced.";

// The path comes from the processor's own static method, so the tests read and delete the very
// file that the processor writes.
juce::File uiFile() { return DovAudioProcessor::getUiPrefsFile(); }
// A missing file gives a fixed text instead of an empty one, so a before and after comparison also
// notices a file that has just come into being.
juce::String uiText() { return uiFile().existsAsFile() ? uiFile().loadFileAsString() : juce::String ("<none>"); }


struct SettingsFixture : ::testing::Test
{
    // A new processor starts from the choices kept on the machine, so both files have to go before
    // it is made; afterwards would be too late. The theme flag is shared by the whole process and
    // may still hold what an earlier test left.
    SettingsFixture()
    {
        ozm::Colours::detail::darkModeFlag() = false;
        uiFile().deleteFile();
        ozm::ReleaseInfoService::defaultStoreFile().deleteFile();
        processor = std::make_unique<DovAudioProcessor>();
        useServer();
    }

    // The window goes first because the editor works on the processor, and the store file goes
    // last, when no service of this fixture is left that could write it again.
    ~SettingsFixture() override
    {
        closeWindow();
        processor.reset();
        ozm::Colours::detail::darkModeFlag() = false;
        ozm::ReleaseInfoService::defaultStoreFile().deleteFile();
    }

    // The check is allowed 1000 ms, which bounds how long the test with the silent server has to
    // wait.
    void useServer() { processor->releaseInfo.setEndpoint ({ server.url(), 1000, true }); }
    void goOffline() { processor->releaseInfo.setEndpoint ({ "http://127.0.0.1:" + juce::String (closedLoopbackPort()) + "/", 1000, true }); }

    // Needs a processor and no open window. The ASSERT leaves only this method, so after a failure
    // the calling test still runs on.
    void openWindow()
    {
        // createEditor hands the editor to its caller, so the fixture owns it and must delete it
        // before the processor.
        editor.reset (dynamic_cast<DovAudioProcessorEditor*> (processor->createEditor()));
        ASSERT_NE (editor, nullptr);
        // Each new window has a new panel, so the hook is set every time one opens. Addresses are
        // collected in the list and no real browser starts; the list belongs to the fixture and
        // outlives the panel that writes to it.
        panel().openInBrowser = [this] (const juce::String& address) { opened.add (address); };
        screen = std::make_unique<OnScreen> (*editor);
    }

    // The screen object was built on the editor, so it is released first. Calling this with no
    // window open does nothing, which lets the destructor and the scenario loop call it freely.
    void closeWindow()
    {
        screen.reset();
        editor.reset();
    }

    // The reference is into the current editor. A test that closes and reopens the window must ask
    // again, because one it kept would dangle.
    ozm::SettingsPanel& panel() { return editor->getContent().settingsPanel; }

    /** A click on the middle of a control, wherever the window's scale puts it. */
    void click (juce::Component& c)
    {
        // A control counts as showing only if its parents are visible too, so a click meant for a
        // page that is not open fails here with the control's name.
        ASSERT_TRUE (c.isShowing()) << c.getName();
        screen->click (editor->getLocalPoint (&c, c.getLocalBounds().getCentre().toFloat()));
        OnScreen::pump();
    }

    // Expects the overlay to be closed. While it is open the close button lies over the gear, so
    // the first click would hide the panel and the next line would fail.
    void openSettingsAt (juce::TextButton& tab)
    {
        click (editor->getContent().gearButton);
        ASSERT_TRUE (panel().isVisible());
        click (tab);
    }

    // Returns at once when no check is running, and gives up after 500 rounds so that a check that
    // hangs fails the test and does not block it.
    void waitForCheck()
    {
        for (int i = 0; i < 500 && panel().isChecking(); ++i)
            OnScreen::pump (10);
        ASSERT_FALSE (panel().isChecking());
    }

    // Members are destroyed in reverse order, so the server outlives the processor whose service
    // sends requests to it.
    LoopbackHttpServer server;
    std::unique_ptr<DovAudioProcessor> processor;
    std::unique_ptr<DovAudioProcessorEditor> editor;
    std::unique_ptr<OnScreen> screen;
    juce::StringArray opened;
};

// The controls that must be visible on a page and hidden on the other four. The first test looks
// only at what is listed here.
std::vector<juce::Component*> pageOf (ozm::SettingsPanel& p, Tab tab)
{
    switch (tab)
    {
        case Tab::display:
            return { &p.displayHeading, &p.sizeLabel, &p.scale75Button, &p.scale100Button, &p.scale150Button,
                     &p.scale200Button, &p.appearanceLabel, &p.lightButton,
                     &p.darkButton, &p.tooltipsLabel, &p.tooltipsOnButton, &p.tooltipsOffButton, &p.displayFootnote };
        case Tab::version: return { &p.versionHeading, &p.versionBody };
        case Tab::updates: return { &p.updatesHeading, &p.currentVersionLabel, &p.updateButton, &p.statusLabel };
        case Tab::help:    return { &p.helpHeading, &p.helpBody, &p.mailLink, &p.webLink, &p.manualLink };
        case Tab::sound:   return { &p.soundHeading, &p.matchLabel, &p.matchOnButton, &p.matchOffButton, &p.soundFootnote };
    }
    // Reached only by a value outside the enum, since each case returns.
    return {};
}
} // namespace

TEST_F (SettingsFixture, GearOpensTheOverlayTabsShowOnePageAndTheCloseButtonHidesIt)
{
    openWindow();
    auto& p = panel();
    EXPECT_FALSE (p.isVisible());

    click (editor->getContent().gearButton);
    ASSERT_TRUE (p.isVisible());
    EXPECT_EQ (p.getActiveTab(), Tab::display);

    // Display comes last because it is already open at the start; clicked first, it would prove no
    // change of page.
    const std::pair<juce::TextButton*, Tab> tabs[] = {
        { &p.versionTab, Tab::version }, { &p.updatesTab, Tab::updates }, { &p.helpTab, Tab::help }, { &p.soundTab, Tab::sound },
        { &p.displayTab, Tab::display }
    };
    for (auto [button, tab] : tabs)
    {
        click (*button);
        EXPECT_EQ (p.getActiveTab(), tab);
        // After each click all five tabs are examined, so a page that stays visible beneath the
        // new one is caught as well as one that fails to appear.
        for (auto [other, otherTab] : tabs)
        {
            EXPECT_EQ (other->getToggleState(), otherTab == tab) << other->getButtonText();
            for (auto* child : pageOf (p, otherTab))
                EXPECT_EQ (child->isVisible(), otherTab == tab) << button->getButtonText() << " page: " << other->getButtonText();
        }
        EXPECT_TRUE (p.closeButton.isVisible());
    }

    // The card is in front of the face: a click on it over the OUTPUT slider moves nothing.
    const auto output = processor->getRawParam (ozm::ParamIDs::outputGainDb);
    // The point is given in window coordinates because what matters is the spot, not a control:
    // the slider lies there but the card should take the click.
    screen->click ({ 150.0f, 622.0f });
    EXPECT_EQ (processor->getRawParam (ozm::ParamIDs::outputGainDb), output);
    EXPECT_TRUE (p.isVisible());

    // Help is chosen before closing because display is the page a new panel starts on; reopening
    // on display could not tell a kept page from a reset one.
    click (p.helpTab);
    click (p.closeButton);
    EXPECT_FALSE (p.isVisible());
    click (editor->getContent().gearButton);
    EXPECT_TRUE (p.isVisible());
    EXPECT_EQ (p.getActiveTab(), Tab::help) << "the page is kept while hidden";
    auto& gear = editor->getContent().gearButton; // under the close button while the overlay is open
    // The point is worked out from the gear, yet the close button above it receives the click, so
    // the same spot both opens and closes the overlay.
    screen->click (editor->getLocalPoint (&gear, gear.getLocalBounds().getCentre().toFloat()));
    EXPECT_FALSE (p.isVisible());
}

TEST_F (SettingsFixture, DisplayChoicesReachTheWindowAndUiXml)
{
    openWindow();
    auto& p = panel();
    openSettingsAt (p.displayTab);

    click (p.scale75Button);
    EXPECT_EQ (editor->getWidth(), 300);
    // 710 × 0.75 is 532.5, and the window takes the 532 below it.
    EXPECT_EQ (editor->getHeight(), 532);
    EXPECT_TRUE (p.scale75Button.getToggleState());
    EXPECT_FALSE (p.scale100Button.getToggleState());
    EXPECT_DOUBLE_EQ (juce::parseXML (uiText())->getDoubleAttribute ("uiScale"), 0.75);

    // The whole text is kept, so a change to any of the stored choices would show, not only one to
    // the scale.
    const auto before = uiText();
    click (p.scale75Button);
    EXPECT_EQ (uiText(), before) << "the active size again writes nothing";
    EXPECT_TRUE (p.scale75Button.getToggleState()) << "a radio choice stays on when clicked again";

    // The larger sizes, each drawn at its size (the display is large enough for 200 %).
    for (auto [button, size] : { std::pair { &p.scale150Button, 1.5 }, std::pair { &p.scale200Button, 2.0 },
                                 std::pair { &p.scale100Button, 1.0 } })
    {
        // The window becomes 600 by 1065, then 800 by 1420, then 400 by 710. Ending on 100 %
        // brings the rest of the test back to the base size.
        click (*button);
        EXPECT_EQ (editor->getWidth(), juce::roundToInt (400 * size)) << size;
        EXPECT_EQ (editor->getHeight(), juce::roundToInt (710 * size)) << size;
        EXPECT_TRUE (button->getToggleState()) << size;
        EXPECT_FALSE (p.scale75Button.getToggleState()) << size;
        EXPECT_DOUBLE_EQ (juce::parseXML (uiText())->getDoubleAttribute ("uiScale"), size);
    }

    // One click has to arrive in four places: the process-wide flag that the colours follow, the
    // processor's own value, the two buttons and the file.
    click (p.darkButton);
    EXPECT_TRUE (ozm::Colours::detail::darkModeFlag());
    EXPECT_TRUE (processor->uiDarkMode.load());
    EXPECT_TRUE (p.darkButton.getToggleState());
    EXPECT_FALSE (p.lightButton.getToggleState());
    EXPECT_TRUE (juce::parseXML (uiText())->getBoolAttribute ("uiDarkMode"));
    // Fixed values, one for each theme, show that controls which already exist are coloured anew;
    // a heading left in the old theme's colour would fail.
    EXPECT_EQ (p.displayHeading.findColour (juce::Label::textColourId), juce::Colour (0xffe9dac2));
    EXPECT_EQ (p.displayTab.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff433c34));

    click (p.lightButton);
    EXPECT_FALSE (ozm::Colours::detail::darkModeFlag());
    // The fallback is the opposite of the expected value, so a missing attribute fails too. The
    // tooltip checks below use the same trick.
    EXPECT_FALSE (juce::parseXML (uiText())->getBoolAttribute ("uiDarkMode", true));
    EXPECT_EQ (p.displayHeading.findColour (juce::Label::textColourId), juce::Colour (0xffdddad0));

    click (p.tooltipsOffButton);
    // Turning tooltips off removes the tooltip window itself, and turning them on makes one again.
    EXPECT_EQ (editor->getTooltipWindow(), nullptr);
    EXPECT_FALSE (processor->showTooltips.load());
    EXPECT_FALSE (juce::parseXML (uiText())->getBoolAttribute ("showTooltips", true));
    click (p.tooltipsOnButton);
    EXPECT_NE (editor->getTooltipWindow(), nullptr);
    EXPECT_TRUE (juce::parseXML (uiText())->getBoolAttribute ("showTooltips", false));

    // Neither the changes of size nor those of theme may close the overlay or move it to another
    // page.
    EXPECT_TRUE (p.isVisible());
    EXPECT_EQ (p.getActiveTab(), Tab::display);
}

TEST_F (SettingsFixture, MatchKickLoudnessBelongsToTheProjectAndShowsItsTrimOnTheKickName)
{
    testutil::TempDir temp;
    ASSERT_TRUE (testutil::writeWav (temp["k.wav"], testutil::makeKick (48000.0, 0.4), 48000.0));
    ASSERT_TRUE (processor->loadSample (temp["k.wav"]));
    openWindow();
    auto& p = panel();
    openSettingsAt (p.soundTab);
    EXPECT_TRUE (p.matchOffButton.getToggleState()) << "off by default";
    // Read before the click, so that the comparison below shows the choice stayed out of the
    // machine's file.
    const auto ui = uiText();

    click (p.matchOnButton);
    EXPECT_TRUE (processor->isMatchingLoudness());
    EXPECT_EQ (uiText(), ui) << "a project's choice, not the machine's";
    click (p.closeButton);
    // The overlay had to be closed first, since it would cover the kick's name. The pointer then
    // rests on the name, whose tooltip is read below.
    screen->pointAt ({ 200.0f, 141.0f });

    // The figure comes from the background analysis, then the trim shows.
    for (int i = 0; i < 300 && ! processor->getLoadedKickLoudness(); ++i)
        OnScreen::pump (20);
    // Must be an ASSERT: the optional is dereferenced just below.
    ASSERT_TRUE (processor->getLoadedKickLoudness().has_value());
    const auto trim = processor->loudnessTrimDb();
    // Holds only while the trim is within its limits, so the kick made above must not be extremely
    // quiet or loud; the next test covers the limits.
    EXPECT_NEAR (trim, DovAudioProcessor::referenceLoudnessLufs - *processor->getLoadedKickLoudness(), 0.001f);
    // The text uses a real minus sign, not a hyphen. It lies outside ASCII, so it has to enter the
    // string through CharPointer_UTF8, and the number is then printed without a sign of its own.
    const juce::String sign = trim < 0.0f ? juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")) : juce::String ("+");
    EXPECT_TRUE (editor->getContent().getTooltip().startsWith ("Matched: " + sign + juce::String (std::abs (trim), 1) + " dB."))
        << editor->getContent().getTooltip();

    // A project restored with it off shows off when the overlay opens again.
    DovAudioProcessor fresh;
    // The untouched processor has matching off, so its saved state stands in for such a project.
    // The overlay is closed while the state is loaded and has to pick up the change when it is
    // shown again.
    juce::MemoryBlock state;
    fresh.getStateInformation (state);
    processor->setStateInformation (state.getData(), (int) state.getSize());
    click (editor->getContent().gearButton);
    EXPECT_TRUE (p.matchOffButton.getToggleState());
    EXPECT_FALSE (processor->isMatchingLoudness());
}

// A kick the trim cannot bring up far enough says so in the name's tooltip, the kick bar shows a
// mark while matching is on, and the tooltip always names the right-click menu.
TEST_F (SettingsFixture, MatchingAtTheTrimsLimitSaysSoAndTheKickBarMarksMatching)
{
    testutil::TempDir temp;
    ASSERT_TRUE (testutil::writeWav (temp["k.wav"], testutil::makeKick (48000.0, 0.4), 48000.0));
    ASSERT_TRUE (processor->loadSample (temp["k.wav"]));
    openWindow();
    auto& content = editor->getContent();
    // Counts the pixels near the accent colour in the mark's area. The tolerance lets pixels that
    // are not exactly the accent count, and the zero expected with matching off shows that nothing
    // else there comes close.
    const auto markPixels = [&content]
    {
        const auto image = content.createComponentSnapshot (DovEditorContent::loudnessMarkArea, true, 1.0f);
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                n += gui::channelDistance (image.getPixelAt (x, y), ozm::Colours::accent()) < 90 ? 1 : 0;
        return n;
    };
    screen->pointAt ({ 200.0f, 141.0f });
    EXPECT_TRUE (content.getTooltip().contains ("right-click for \"Kicks like this\"")) << "matching off too";
    EXPECT_EQ (markPixels(), 0);

    // Set on the processor and not through the overlay, so the mark and the tooltip must follow
    // the processor's state.
    processor->setMatchLoudness (true);
    // The analysis has to finish before the loop below sets figures by hand, or its result could
    // arrive late and replace one of them.
    for (int i = 0; i < 300 && ! processor->getLoadedKickLoudness(); ++i)
        OnScreen::pump (20);
    ASSERT_TRUE (processor->getLoadedKickLoudness().has_value());
    EXPECT_GT (markPixels(), 6);

    // The figures imply a reference of -13. A kick at -37 needs +24 and is held at +18, one at -31
    // needs exactly +18 and gets no remark, one at -10 gets -3, and one at 20 needs -33 and is
    // held at -30. The literals are split after the minus sign because a hex escape would
    // otherwise take in the digit that follows.
    const std::vector<std::pair<float, const char*>> cases = {
        { -37.0f, "Matched: +18.0 dB (quieter than the limit)." },   // needs +24
        { -31.0f, "Matched: +18.0 dB." },                          // exactly the limit
        { -10.0f, "Matched: \xe2\x88\x92" "3.0 dB." },
        { 20.0f, "Matched: \xe2\x88\x92" "30.0 dB (louder than the limit)." },
    };
    for (const auto& [lufs, text] : cases)
    {
        processor->setLoadedKickLoudness (lufs, true);
        const auto tip = content.getTooltip();
        // The full stop right after "dB" in the second and third cases also rules out a remark
        // about the limit.
        EXPECT_TRUE (tip.startsWith (juce::String (juce::CharPointer_UTF8 (text)))) << tip;
        EXPECT_TRUE (tip.contains ("Kicks like this")) << tip;
    }
    processor->setMatchLoudness (false);
}

// Unlike matching, this choice is kept in the machine's file, so a second processor made after the
// click must start with it.
TEST_F (SettingsFixture, PlayKicksWhenBrowsingIsOnByDefaultAndKeptForNewInstances)
{
    openWindow();
    auto& p = panel();
    openSettingsAt (p.soundTab);
    EXPECT_TRUE (p.browsePlayOnButton.getToggleState());
    EXPECT_TRUE (p.browsePlayOnButton.isShowing());
    click (p.browsePlayOffButton);
    EXPECT_FALSE (processor->playWhenBrowsing.load());
    EXPECT_FALSE (juce::parseXML (uiText())->getBoolAttribute ("playWhenBrowsing", true));
    DovAudioProcessor next;
    EXPECT_FALSE (next.playWhenBrowsing.load()) << "a new instance starts from the machine's choice";
    click (p.browsePlayOnButton);
    EXPECT_TRUE (processor->playWhenBrowsing.load());
}

TEST_F (SettingsFixture, EachUpdateScenarioEndsWithItsMessageAndOpensOnlyAnOfferedPage)
{
    const auto hot = ozm::Colours::accentHot(), muted = ozm::Colours::muted();
    const juce::String check = "CHECK FOR UPDATES", get14 = "GET VERSION 1.4.0";
    // An empty page means that the version was announced without one.
    struct Stored { const char* version; juce::String page; };
    // One row of the table: what is stored and what the server says, then the button before the
    // clicks and the message, colour, button and opened page after them. The click count comes
    // last so that rows needing one click can leave it out.
    struct Scenario
    {
        const char* what;
        std::optional<Stored> stored;             // announced by an earlier check
        std::optional<LoopbackHttpServer::Reply> reply;   // none: offline
        juce::String buttonBefore, status;
        juce::Colour colour;
        juce::String buttonAfter, openedPage;
        int clicks = 1;
    };
    // The button before the click decides. CHECK FOR UPDATES only finds out, even if the answer
    // brings a page; GET VERSION checks first and then opens the page that is current by then.
    // With 1.4.0 stored and 1.5.0 answered, the 1.5.0 page opens. A plain http page is not
    // offered, and the second click in that row shows that the first left nothing behind to open.
    const Scenario scenarios[] = {
        { "first check finds a newer version with a page", std::nullopt, LoopbackHttpServer::release ("1.4.0", page14),
          check, availableWithPage, hot, get14, "" },
        { "the offered page is opened on the next click", Stored { "1.4.0", page14 }, LoopbackHttpServer::release ("1.4.0", page14),
          get14, availableWithPage, hot, get14, page14 },
        { "the announced version is now the running one", Stored { "1.4.0", page14 }, LoopbackHttpServer::release ("1.3.0", page14),
          get14, "You are running the latest version.", muted, check, "" },
        { "offline, nothing announced", std::nullopt, std::nullopt,
          check, offlineText, muted, check, "" },
        { "offline, announced with a page", Stored { "1.4.0", page14 }, std::nullopt,
          get14, offlineOpeningText, hot, get14, page14 },
        { "offline, announced without a page", Stored { "1.4.0", "" }, std::nullopt,
          check, "Version 1.4.0 is available.", hot, check, "" },
        { "announced with an untrusted page, clicked twice", std::nullopt,
          LoopbackHttpServer::release ("1.4.0", "http://quorvane.example/download"),
          check, "Version 1.4.0 is available.", hot, check, "", 2 },
        { "a page appears: the click on CHECK FOR UPDATES only finds out", Stored { "1.4.0", "" }, LoopbackHttpServer::release ("1.4.0", page14),
          check, availableWithPage, hot, get14, "" },
        { "a newer version than the one offered", Stored { "1.4.0", page14 }, LoopbackHttpServer::release ("1.5.0", page15),
          get14, "Version 1.5.0 is available.\nPress the button to open the download page.", hot, "GET VERSION 1.5.0", page15 },
    };

    for (const auto& s : scenarios)
    {
        SCOPED_TRACE (s.what);
        closeWindow();
        processor.reset();
        // Deleted between the old processor and the new one, so that no row inherits the
        // announcement of the row before it.
        ozm::ReleaseInfoService::defaultStoreFile().deleteFile();
        processor = std::make_unique<DovAudioProcessor>();
        // Stored before the window opens, so the button must show the offer from the start,
        // without a check.
        if (s.stored)
            processor->releaseInfo.adoptReleaseInfo (true, s.stored->version, s.stored->page);
        if (s.reply)
        {
            server.setReply (*s.reply);
            useServer();
        }
        else
        {
            goOffline();
        }
        opened.clear();

        openWindow();
        auto& p = panel();
        openSettingsAt (p.updatesTab);
        EXPECT_EQ (p.updateButton.getButtonText(), s.buttonBefore);

        for (int i = 0; i < s.clicks; ++i)
        {
            // Each click waits for its check to end, because the button is disabled while one runs
            // and a second click would be lost.
            click (p.updateButton);
            waitForCheck();
        }

        EXPECT_EQ (p.statusLabel.getText(), s.status);
        EXPECT_EQ (p.statusLabel.findColour (juce::Label::textColourId), s.colour);
        EXPECT_EQ (p.updateButton.getButtonText(), s.buttonAfter);
        EXPECT_TRUE (p.updateButton.isEnabled());
        // Compares the whole list, so a page opened twice fails as surely as the wrong page; an
        // empty text means that none was opened.
        EXPECT_EQ (opened.joinIntoString (" "), s.openedPage);
        // The tab itself draws attention to an update, so its colour must agree with the service
        // and not just with the last message.
        EXPECT_EQ (p.updatesTab.findColour (juce::TextButton::textColourOffId),
                   processor->releaseInfo.getUpdateInfo().available ? hot : ozm::Colours::screenText());
    }
}

TEST_F (SettingsFixture, ACheckRunsOnceAtATimeAndOutlivingTheWindowIsHarmless)
{
    // A server that accepts the request but stays silent keeps the check running long enough to
    // look at the panel in the meantime.
    LoopbackHttpServer::Reply silent;
    silent.neverAnswer = true;
    server.setReply (silent);
    openWindow();
    auto& p = panel();
    openSettingsAt (p.updatesTab);

    click (p.updateButton);
    EXPECT_TRUE (p.isChecking());
    EXPECT_FALSE (p.updateButton.isEnabled());
    EXPECT_EQ (p.statusLabel.getText(), "Checking...");
    EXPECT_EQ (p.statusLabel.findColour (juce::Label::textColourId), ozm::Colours::muted());
    screen->click (editor->getLocalPoint (&p.updateButton, p.updateButton.getLocalBounds().getCentre().toFloat()));
    // The request is sent in the background, so the server may see it a little after the click.
    // The loop stops at the first one, and the count is read again after the time-out to catch a
    // late second.
    for (int i = 0; i < 20 && server.requestCount() == 0; ++i)
        OnScreen::pump (10);
    EXPECT_EQ (server.requestCount(), 1);

    waitForCheck(); // the 1 s time-out
    EXPECT_EQ (p.statusLabel.getText(), offlineText);
    EXPECT_EQ (server.requestCount(), 1) << "the click on the disabled button started nothing";

    // The window closes while a check runs; the answer arrives later, finds no panel, and is
    // still stored for the next window.
    auto late = LoopbackHttpServer::release ("1.4.0", page14);
    // The delay leaves time to close the window before the answer comes.
    late.delayMs = 300;
    server.setReply (late);
    click (p.updateButton);
    // From here on p refers to a destroyed panel, which is why the end of the test calls panel()
    // again.
    closeWindow();
    // With no panel left to ask, the service itself is polled.
    for (int i = 0; i < 100 && ! processor->releaseInfo.getUpdateInfo().available; ++i)
        OnScreen::pump (10);
    // Gives calls already posted for the closed window the chance to run, so that one reaching for
    // the old panel would do so within this test.
    OnScreen::pump (50);
    ASSERT_TRUE (processor->releaseInfo.getUpdateInfo().available);

    openWindow();
    EXPECT_EQ (panel().updateButton.getButtonText(), "GET VERSION 1.4.0");
}

TEST_F (SettingsFixture, AnAnnouncementReachesTheOpenWindowAndSurvivesAThemeChange)
{
    openWindow();
    auto& p = panel();
    EXPECT_EQ (p.updateButton.getButtonText(), "CHECK FOR UPDATES");

    // Stored from another thread, as a check does; the editor hears of it on the message thread.
    juce::Thread::launch ([this] { processor->releaseInfo.adoptReleaseInfo (true, "1.4.0", page14); });
    // The text is polled because both the storing and the news to the editor happen after launch
    // returns.
    for (int i = 0; i < 100 && p.updateButton.getButtonText() != "GET VERSION 1.4.0"; ++i)
        OnScreen::pump (10);
    EXPECT_EQ (p.updateButton.getButtonText(), "GET VERSION 1.4.0");
    EXPECT_EQ (p.statusLabel.getText(), availableWithPage);

    openSettingsAt (p.displayTab);
    click (p.darkButton);
    EXPECT_EQ (p.updatesTab.findColour (juce::TextButton::textColourOffId), ozm::Colours::accentHot())
        << "the attention colour outlives the theme's re-colouring";
    // An ordinary tab did take the dark theme's colour, so the re-colouring ran and the updates
    // tab was spared on purpose.
    EXPECT_EQ (p.versionTab.findColour (juce::TextButton::textColourOffId), juce::Colour (0xffe9dac2));
}

TEST_F (SettingsFixture, HelpLinksOpenTheMailAddressTheSiteAndTheManual)
{
    openWindow();
    auto& p = panel();
    openSettingsAt (p.helpTab);
    EXPECT_EQ (p.mailLink.getButtonText(), ozm::release::supportEmail);
    EXPECT_EQ (p.webLink.getButtonText(), "quorvane.example");

    click (p.mailLink);
    click (p.webLink);
    click (p.manualLink);
    // The list keeps the order of the clicks, so each link is matched to its own address.
    EXPECT_EQ (opened.joinIntoString (" "), juce::String ("mailto:") + ozm::release::supportEmail + " "
                                                + ozm::release::website + " " + ozm::release::manualAddress);
    for (const auto& address : opened)
        EXPECT_TRUE (ozm::isSafeToOpen (address)) << address;

    // The help text is followed by the links, not by an empty band.
    EXPECT_LE (p.mailLink.getY() - p.helpBody.getBottom(), 8);
    // Keeps the gap above from being closed by squeezing the text: the body must still have a fair
    // height.
    EXPECT_GE (p.helpBody.getHeight(), 100);
}

TEST_F (SettingsFixture, OverlayPaintsVeilCardAndTabRuleInBothThemes)
{
    openWindow();
    openSettingsAt (panel().displayTab);
    for (bool dark : { false, true })
    {
        // The theme is clicked before the panel is hidden, since the buttons can only be clicked
        // while it shows.
        click (dark ? panel().darkButton : panel().lightButton);
        panel().setVisible (false);
        // The same window without the overlay gives the brightness that the veil is measured
        // against.
        const auto bare = gui::render (*editor);
        panel().setVisible (true);
        const auto shown = gui::render (*editor);

        // A spot low on the card, below the controls of the display page, where only its
        // background shows.
        EXPECT_EQ (shown.getPixelAt (200, 650), ozm::Colours::screen()) << dark;
        EXPECT_EQ (shown.getPixelAt (200, panel().tabStripArea.getBottom() + 8), ozm::Colours::screenRule()) << dark;
        // Four pixels from the left edge is outside the card, which starts at 10, so only the veil
        // lies over the face here.
        const auto under = bare.getPixelAt (4, 400), veiled = shown.getPixelAt (4, 400);
        // The veil's opacity is 0x8c, or 140 of 255, about 0.55, so about 0.45 of the brightness
        // remains. The tolerance covers rounding to whole colour steps.
        EXPECT_NEAR (veiled.getBrightness(), under.getBrightness() * (1.0f - 0x8c / 255.0f), 0.03f) << dark;
    }
}

TEST (SettingsLayout, BandsFollowTheCardAndShrinkToWhatRemains)
{
    // A store of its own under an unused name keeps this test away from the file that the fixture
    // uses.
    const auto store = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("dov-release", ".xml");
    ozm::ReleaseInfoService service ({ "https://127.0.0.1/", 1000, false }, store);
    ozm::SettingsPanel p (service);

    // The card leaves 10 at the sides and 14 above and below. A further 12 inside gives an area
    // from 22, 26 to 378, 684, and a header of 26 puts the tabs at 52. Three tabs of 114 with gaps
    // of 6 fill a row, and the second row starts at 52 + 30 + 6 = 88. The four size buttons share
    // 356 - 30, which gives 81 each, and the status text takes all that is left down to 684.
    p.setBounds (0, 0, 400, 710);
    EXPECT_EQ (p.cardArea, juce::Rectangle<int> (10, 14, 380, 682));
    EXPECT_EQ (p.closeButton.getBounds(), juce::Rectangle<int> (353, 27, 24, 24));
    EXPECT_EQ (p.tabStripArea, juce::Rectangle<int> (22, 52, 356, 66));
    EXPECT_EQ (p.updatesTab.getBounds(), juce::Rectangle<int> (262, 52, 114, 30));
    EXPECT_EQ (p.helpTab.getBounds(), juce::Rectangle<int> (22, 88, 114, 30));
    EXPECT_EQ (p.scale75Button.getBounds(), juce::Rectangle<int> (22, 202, 81, 36));
    EXPECT_EQ (p.scale100Button.getBounds(), juce::Rectangle<int> (113, 202, 81, 36));
    EXPECT_EQ (p.scale150Button.getBounds(), juce::Rectangle<int> (204, 202, 81, 36));
    EXPECT_EQ (p.scale200Button.getBounds(), juce::Rectangle<int> (295, 202, 81, 36));
    EXPECT_EQ (p.tooltipsOffButton.getBounds(), juce::Rectangle<int> (205, 362, 173, 36));
    EXPECT_EQ (p.displayFootnote.getBounds(), juce::Rectangle<int> (22, 414, 356, 60));
    EXPECT_EQ (p.updateButton.getBounds(), juce::Rectangle<int> (22, 210, 356, 36));
    EXPECT_EQ (p.statusLabel.getBounds(), juce::Rectangle<int> (22, 260, 356, 424));

    // Sizes too small for the margins, where careless subtraction would give negative widths and
    // heights.
    for (auto size : { juce::Point<int> (120, 100), juce::Point<int> (60, 40), juce::Point<int> (30, 20), juce::Point<int> (1, 1) })
    {
        p.setBounds (0, 0, size.x, size.y);
        for (auto* child : p.getChildren())
        {
            EXPECT_GE (child->getHeight(), 0) << size.toString();
            EXPECT_GE (child->getWidth(), 0) << size.toString();
        }
        // The close button keeps its full size however small the panel is, so it is left out of
        // the check below that keeps the others inside the card.
        EXPECT_EQ (p.closeButton.getWidth(), 24) << size.toString();
        EXPECT_EQ (p.closeButton.getHeight(), 24) << size.toString();
        EXPECT_GE (p.cardArea.getWidth(), 0);
        EXPECT_GE (p.cardArea.getHeight(), 0);
        for (auto* child : p.getChildren())
        {
            if (child != &p.closeButton)
            {
                EXPECT_LE (child->getBottom(), p.cardArea.reduced (12).getBottom()) << size.toString();
            }
        }
    }

    p.setBounds (0, 0, 120, 100); // inner area 48 high: the header, then 22 of the tab strip
    EXPECT_EQ (p.tabStripArea.getHeight(), 22);
    EXPECT_EQ (p.displayTab.getHeight(), 22);
    // The first row of tabs has used up the 22, so the second row and everything after it get no
    // height.
    EXPECT_EQ (p.helpTab.getHeight(), 0);
    EXPECT_EQ (p.displayHeading.getHeight(), 0);
    // 120 less 10 on each side for the card and 12 on each side within it.
    EXPECT_EQ (p.tabStripArea.getWidth(), 76);
    store.deleteFile();
}
