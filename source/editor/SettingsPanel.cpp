/*
 * Builds and runs the settings overlay: a card with five tabbed pages whose controls are all
 * direct children of one component. The constructor creates every control once, resized() lays out
 * every page over the same area, and switching tabs only changes which children are visible. A
 * click reports the choice through a callback, and the show... methods travel the other way,
 * lighting buttons without firing those callbacks. The update page combines the release service's
 * last known result with a flag for a running check, so the order in which status text is written
 * matters. Colours are kept apart from construction so that they can be applied again after a
 * theme change.
 */
#include "SettingsPanel.h"

#include "library/KickLibrary.h"
#include "update/ReleaseConfig.h"
#include "update/ReleaseInfoService.h"
#include "engine/FloatCompare.h"
#include "theme/Colours.h"
#include "theme/Fonts.h"

#include <cmath>

namespace ozm
{
namespace
{
// JUCE applies a radio group to buttons with the same parent. All the choices here are children of
// the panel, so each group needs its own non-zero id, or lighting a choice in one setting would
// switch off a choice in another.
constexpr int tabGroup = 501, sizeGroup = 502, appearanceGroup = 503, tooltipsGroup = 504, matchGroup = 505, browsePlayGroup = 506;

// Sets no colour: refreshThemeColours() does that, so a new heading must be added to its list as
// well.
void styleHeading (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (Fonts::bold (19.0f));
    label.setJustificationType (juce::Justification::topLeft);
    label.setBorderSize ({}); // text lines up with the buttons' left edge
}

// The minimum horizontal scale of 1 keeps JUCE from squeezing long lines. textHeight() measures
// with the label's own scale, so the measured and the drawn text wrap alike.
void styleBody (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (Fonts::regular (15.0f));
    label.setJustificationType (juce::Justification::topLeft);
    label.setBorderSize ({});
    label.setMinimumHorizontalScale (1.0f);
}

// A component stores the colour value it is given, so this has to run again whenever the theme
// changes.
void styleToggle (juce::TextButton& b)
{
    b.setColour (juce::TextButton::buttonColourId, Colours::screenEdge());
    b.setColour (juce::TextButton::buttonOnColourId, Colours::accent());
    b.setColour (juce::TextButton::textColourOffId, Colours::screenText());
    b.setColour (juce::TextButton::textColourOnId, Colours::onAccent());
}

/** Never more than what remains, so a small panel gets bands of height 0, not negative ones. */
juce::Rectangle<int> take (juce::Rectangle<int>& area, int height)
{
    // Cuts the band off the caller's rectangle, so the order of calls is the order down the page.
    // Asking for 36 when 30 remain returns 30 and leaves 0 for the bands that follow.
    return area.removeFromTop (juce::jmax (0, height));
}

/** The height the label's text takes at this width, at most maxHeight: the links follow the
    help text rather than a fixed gap below it. */
int textHeight (const juce::Label& label, int width, int maxHeight)
{
    // The panel may be too small to leave any room, and there is nothing to fit text into then.
    if (width <= 0 || maxHeight <= 0)
        return 0;
    const auto font = label.getFont();
    juce::GlyphArrangement glyphs;
    // Lays the text out as the label would, in as many whole lines as fit. A font height of 15
    // with a maxHeight of 215 gives 14 lines; the lower limit of 1 covers a maxHeight smaller than
    // one line.
    glyphs.addFittedText (font, label.getText(), 0.0f, 0.0f, (float) width, (float) maxHeight,
                          label.getJustificationType(), juce::jmax (1, (int) ((float) maxHeight / font.getHeight())),
                          label.getMinimumHorizontalScale());
    // The -1 means up to the last glyph. The layout starts at y = 0 and the help text is aligned
    // to the top, so the bottom edge equals the height used.
    const auto bottom = glyphs.getBoundingBox (0, -1, true).getBottom();
    // Rounds up and adds 2 pixels of slack so the last line is not cut off: a bottom of 140.3
    // gives 143.
    return juce::jmin (maxHeight, (int) std::ceil (bottom) + 2);
}

// The address as shown to the user, without its scheme and trailing slash. An address with no
// "://" would give an empty string, so the constant has to keep its scheme.
juce::String webText()
{
    return juce::String (release::website).fromFirstOccurrenceOf ("://", false, false).trimCharactersAtEnd ("/");
}
} // namespace

SettingsPanel::SettingsPanel (ReleaseInfoService& service) : releaseInfo (service)
{
    addAndMakeVisible (closeButton);
    closeButton.setWantsKeyboardFocus (false);
    // Callbacks are tested at the time of the click, so the owner may assign them after
    // construction, and an unset one does nothing.
    closeButton.onClick = [this] { if (onClose) onClose(); };

    const std::pair<juce::TextButton*, Tab> tabs[] = {
        { &displayTab, Tab::display }, { &versionTab, Tab::version }, { &updatesTab, Tab::updates }, { &helpTab, Tab::help },
        { &soundTab, Tab::sound }
    };
    // The tab is copied into the lambda under a new name because C++17 does not allow capturing a
    // structured binding directly.
    for (auto [button, tab] : tabs)
        addChoice (*button, tabGroup, [this, t = tab] { showTab (t); });
    // Only lights the button; showTab() does not run. The initial value of activeTab has to be the
    // same tab, because updateTabVisibility() below picks the page from it.
    displayTab.setToggleState (true, juce::dontSendNotification);

    addAndMakeVisible (displayHeading);
    styleHeading (displayHeading, "Display");
    addAndMakeVisible (sizeLabel);
    styleBody (sizeLabel, "Window size");
    // These four values are repeated in showScale(), which finds the button to light by comparing
    // against them. Change both together.
    addChoice (scale75Button, sizeGroup, [this] { if (onScaleChosen) onScaleChosen (0.75f); });
    addChoice (scale100Button, sizeGroup, [this] { if (onScaleChosen) onScaleChosen (1.0f); });
    addChoice (scale150Button, sizeGroup, [this] { if (onScaleChosen) onScaleChosen (1.5f); });
    addChoice (scale200Button, sizeGroup, [this] { if (onScaleChosen) onScaleChosen (2.0f); });
    addAndMakeVisible (appearanceLabel);
    styleBody (appearanceLabel, "Appearance");
    addChoice (lightButton, appearanceGroup, [this] { if (onDarkModeChosen) onDarkModeChosen (false); });
    addChoice (darkButton, appearanceGroup, [this] { if (onDarkModeChosen) onDarkModeChosen (true); });
    addAndMakeVisible (tooltipsLabel);
    styleBody (tooltipsLabel, "Tooltips");
    addChoice (tooltipsOnButton, tooltipsGroup, [this] { if (onTooltipsChosen) onTooltipsChosen (true); });
    addChoice (tooltipsOffButton, tooltipsGroup, [this] { if (onTooltipsChosen) onTooltipsChosen (false); });
    addAndMakeVisible (displayFootnote);
    styleBody (displayFootnote, "All three are remembered for new instances, and saved with each project.");

    addAndMakeVisible (soundHeading);
    styleHeading (soundHeading, "Sound");
    addAndMakeVisible (matchLabel);
    styleBody (matchLabel, "Match kick loudness");
    addChoice (matchOnButton, matchGroup, [this] { if (onMatchLoudnessChosen) onMatchLoudnessChosen (true); });
    addChoice (matchOffButton, matchGroup, [this] { if (onMatchLoudnessChosen) onMatchLoudnessChosen (false); });
    // Loudness matching starts as off and playing while browsing as on. The size, appearance and
    // tooltip choices start with nothing lit until the matching show... method is called.
    matchOffButton.setToggleState (true, juce::dontSendNotification);
    addAndMakeVisible (browsePlayLabel);
    styleBody (browsePlayLabel, "Play kicks when browsing");
    addChoice (browsePlayOnButton, browsePlayGroup, [this] { if (onPlayWhenBrowsingChosen) onPlayWhenBrowsingChosen (true); });
    addChoice (browsePlayOffButton, browsePlayGroup, [this] { if (onPlayWhenBrowsingChosen) onPlayWhenBrowsingChosen (false); });
    browsePlayOnButton.setToggleState (true, juce::dontSendNotification);
    addAndMakeVisible (browsePlayFootnote);
    styleBody (browsePlayFootnote, "A kick chosen in the open browser plays once; Space plays it again. "
                                   "Remembered for new instances.");
    addAndMakeVisible (soundFootnote);
    styleBody (soundFootnote, "Every kick plays at the same loudness, so you compare sounds, not levels. "
                              "OUTPUT still applies. Saved with the project.");

    const auto version = ReleaseInfoService::runningVersion();
    addAndMakeVisible (versionHeading);
    styleHeading (versionHeading, "Version");
    addAndMakeVisible (versionBody);
    styleBody (versionBody, "DOV -- Kick Instrument\nVersion " + version + "\nFormats: VST3, LV2, Standalone\nQuorvane");
    // Has to follow styleBody(), which sets the smaller body font.
    versionBody.setFont (Fonts::regular (16.0f));

    addAndMakeVisible (updatesHeading);
    styleHeading (updatesHeading, "Check for Updates");
    addAndMakeVisible (currentVersionLabel);
    styleBody (currentVersionLabel, "Current version: " + version);
    addAndMakeVisible (updateButton);
    updateButton.setWantsKeyboardFocus (false);
    updateButton.onClick = [this] { checkForUpdates(); };
    addAndMakeVisible (statusLabel);
    // Starts empty; setStatus() later supplies both the text and its colour.
    styleBody (statusLabel, {});

    addAndMakeVisible (helpHeading);
    styleHeading (helpHeading, "Help");
    addAndMakeVisible (helpBody);
    styleBody (helpBody, "Pick a kick from the list at the top, then play any MIDI note or click the big circle to fire it. "
                         "Every note plays the kick at its own recorded pitch.\n\n"
                         "TRANSIENT adds attack snap. PUNCH adds body and low-end weight. Both are off at 0%.\n\n"
                         "Need a hand? Reach out any time:");
    addLink (mailLink, release::supportEmail, juce::String ("mailto:") + release::supportEmail);
    addLink (webLink, webText(), release::website);
    // Where the running program is installed doesn't change while it runs: looked up once.
    static const auto manualAddress = manualLinkAddress (
        library::findInstalledManual (juce::File::getSpecialLocation (juce::File::currentApplicationFile)));
    addLink (manualLink, "Download the DOV User Manual (PDF)", manualAddress);

    // The order matters: refreshThemeColours() gives the updates tab its ordinary text colour, and
    // refreshUpdateTab() then replaces it if an update is known. The other way round, the
    // highlight would be lost.
    refreshThemeColours();
    refreshUpdateTab();
    updateTabVisibility();
}

// Makes a button one of a set of exclusive choices. Lighting one member switches off the others in
// its group, so the callbacks don't need to update their neighbours.
void SettingsPanel::addChoice (juce::TextButton& button, int group, std::function<void()> chosen)
{
    button.setClickingTogglesState (true);
    button.setRadioGroupId (group, juce::dontSendNotification);
    // Without keyboard focus a click does not draw key presses away from whatever had them before.
    button.setWantsKeyboardFocus (false);
    button.onClick = std::move (chosen);
    addAndMakeVisible (button);
}

void SettingsPanel::addLink (juce::HyperlinkButton& link, const juce::String& text, const juce::String& address)
{
    // No URL of its own (a new button has none): it would open it directly, past the seam.
    link.setButtonText (text);
    link.setFont (Fonts::regular (15.0f), false, juce::Justification::topLeft);
    link.setTooltip (address);
    link.setWantsKeyboardFocus (false);
    // The address is copied into the lambda, so it need not outlive this call. Every link goes
    // through openInBrowser and does nothing while that is unset.
    link.onClick = [this, address] { if (openInBrowser) openInBrowser (address); };
    addAndMakeVisible (link);
}

//==============================================================================
void SettingsPanel::showScale (float scale)
{
    // Shows a state decided elsewhere. Without a notification the click callbacks stay silent, so
    // showing a value cannot report it back as a new choice. A scale that matches none of the
    // four, such as 1.25, leaves every size button off.
    scale75Button.setToggleState (approximatelyEqual (scale, 0.75f), juce::dontSendNotification);
    scale100Button.setToggleState (approximatelyEqual (scale, 1.0f), juce::dontSendNotification);
    scale150Button.setToggleState (approximatelyEqual (scale, 1.5f), juce::dontSendNotification);
    scale200Button.setToggleState (approximatelyEqual (scale, 2.0f), juce::dontSendNotification);
}

void SettingsPanel::showDarkMode (bool dark)
{
    // Both buttons are set explicitly, because switching one member of a radio group off does not
    // light the other.
    lightButton.setToggleState (! dark, juce::dontSendNotification);
    darkButton.setToggleState (dark, juce::dontSendNotification);
}

void SettingsPanel::showTooltips (bool show)
{
    tooltipsOnButton.setToggleState (show, juce::dontSendNotification);
    tooltipsOffButton.setToggleState (! show, juce::dontSendNotification);
}

void SettingsPanel::showMatchLoudness (bool on)
{
    matchOnButton.setToggleState (on, juce::dontSendNotification);
    matchOffButton.setToggleState (! on, juce::dontSendNotification);
}

void SettingsPanel::showPlayWhenBrowsing (bool on)
{
    browsePlayOnButton.setToggleState (on, juce::dontSendNotification);
    browsePlayOffButton.setToggleState (! on, juce::dontSendNotification);
}

// Hands the current theme's colours to the controls. Call it after each theme change, and add new
// controls to the matching list here, or they keep their default colours.
void SettingsPanel::refreshThemeColours()
{
    closeButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    closeButton.setColour (juce::TextButton::textColourOffId, Colours::muted());

    for (auto* b : { &displayTab, &versionTab, &updatesTab, &helpTab, &soundTab, &scale75Button, &scale100Button,
                     &scale150Button, &scale200Button, &lightButton, &darkButton, &tooltipsOnButton, &tooltipsOffButton,
                     &matchOnButton, &matchOffButton, &browsePlayOnButton, &browsePlayOffButton })
        styleToggle (*b);

    // Not a toggle, so it needs only the colours of the off state.
    updateButton.setColour (juce::TextButton::buttonColourId, Colours::screenEdge());
    updateButton.setColour (juce::TextButton::textColourOffId, Colours::screenText());

    for (auto* heading : { &displayHeading, &versionHeading, &updatesHeading, &helpHeading, &soundHeading })
        heading->setColour (juce::Label::textColourId, Colours::screenText());
    for (auto* body : { &sizeLabel, &appearanceLabel, &tooltipsLabel, &displayFootnote, &versionBody, &currentVersionLabel, &helpBody,
                        &matchLabel, &soundFootnote, &browsePlayLabel, &browsePlayFootnote })
        body->setColour (juce::Label::textColourId, Colours::muted());
    for (auto* link : { &mailLink, &webLink, &manualLink })
        link->setColour (juce::HyperlinkButton::textColourId, Colours::accent());
}

// Serves both a click on a tab and a call from code. The buttons are set without a notification,
// so their click handlers don't lead back into this method.
void SettingsPanel::showTab (Tab tab)
{
    activeTab = tab;
    for (auto [button, t] : { std::pair { &displayTab, Tab::display }, std::pair { &versionTab, Tab::version },
                              std::pair { &updatesTab, Tab::updates }, std::pair { &helpTab, Tab::help },
                              std::pair { &soundTab, Tab::sound } })
        button->setToggleState (t == tab, juce::dontSendNotification);
    updateTabVisibility();
}

// The one place that assigns controls to pages. A control left out stays visible on every tab, as
// intended for the close button and the tabs themselves. One listed under two tabs would follow
// whichever comes last in the loop of updateTabVisibility().
std::vector<juce::Component*> SettingsPanel::pageChildren (Tab tab)
{
    switch (tab)
    {
        case Tab::display:
            return { &displayHeading, &sizeLabel, &scale75Button, &scale100Button, &scale150Button,
                     &scale200Button, &appearanceLabel, &lightButton,
                     &darkButton, &tooltipsLabel, &tooltipsOnButton, &tooltipsOffButton, &displayFootnote };
        case Tab::version: return { &versionHeading, &versionBody };
        case Tab::updates: return { &updatesHeading, &currentVersionLabel, &updateButton, &statusLabel };
        case Tab::help:    return { &helpHeading, &helpBody, &mailLink, &webLink, &manualLink };
        case Tab::sound:   return { &soundHeading, &matchLabel, &matchOnButton, &matchOffButton, &soundFootnote,
                                    &browsePlayLabel, &browsePlayOnButton, &browsePlayOffButton, &browsePlayFootnote };
    }
    // Reached only by a value outside the enumerators handled above.
    return {};
}

void SettingsPanel::updateTabVisibility()
{
    for (auto tab : { Tab::display, Tab::version, Tab::updates, Tab::help, Tab::sound })
        for (auto* c : pageChildren (tab))
            c->setVisible (tab == activeTab);
}

//==============================================================================
void SettingsPanel::refreshUpdateTab()
{
    // An update can be known without having a page to open. The tab is then highlighted and the
    // status names the version, but the button keeps its check text and the line about pressing it
    // is left out.
    const auto info = releaseInfo.getUpdateInfo();
    const bool offersPage = info.available && info.updateUrl.isNotEmpty();

    const auto buttonText = offersPage ? "GET VERSION " + info.latestVersion : juce::String (checkText);
    if (updateButton.getButtonText() != buttonText)
        updateButton.setButtonText (buttonText);

    // Only the off colour changes, so the highlight shows while another tab is active; the
    // selected tab uses its on colour.
    updatesTab.setColour (juce::TextButton::textColourOffId, info.available ? Colours::accentHot() : Colours::screenText());

    // While a check runs its own message stays; the check's end brings the page up to date.
    if (info.available && ! checking)
    {
        auto text = "Version " + info.latestVersion + " is available.";
        if (info.updateUrl.isNotEmpty())
            text << "\nPress the button to open the download page.";
        setStatus (text, Colours::accentHot());
    }
}

// Text and colour are set together so that a plain message doesn't inherit the highlight of an
// earlier announcement.
void SettingsPanel::setStatus (const juce::String& text, juce::Colour colour)
{
    statusLabel.setText (text, juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, colour);
}

void SettingsPanel::checkForUpdates()
{
    // One check at a time. The same flag keeps refreshUpdateTab() from writing over "Checking..."
    // if the panel is shown again meanwhile.
    if (checking)
        return;

    // Only a click on a button that offered a page opens one: "CHECK FOR UPDATES" finds out first.
    const auto before = releaseInfo.getUpdateInfo();
    // Recorded before the check, as the answer may change it. If the first click finds a version,
    // the button turns into "GET VERSION" and nothing opens; the second click starts with hadPage
    // true and opens the page once its check ends.
    const bool hadPage = before.available && before.updateUrl.isNotEmpty();

    checking = true;
    updateButton.setEnabled (false);
    setStatus ("Checking...", Colours::muted());

    // The panel may be deleted while the check runs; the SafePointer is then null and the result
    // is dropped. The callback touches components, so it has to arrive on the message thread.
    releaseInfo.checkForUpdatesNow ([safe = juce::Component::SafePointer<SettingsPanel> (this), hadPage] (UpdateInfo info, bool reached)
    {
        if (auto* panel = safe.getComponent())
            panel->checkFinished (info, reached, hadPage);
    });
}

void SettingsPanel::checkFinished (const UpdateInfo& info, bool reached, bool hadPage)
{
    // Cleared first, because refreshUpdateTab() leaves the status text alone while a check is
    // marked as running.
    checking = false;
    updateButton.setEnabled (true);

    if (reached)
    {
        refreshUpdateTab();
        // refreshUpdateTab() writes no status when there is no update, so "Checking..." has to be
        // replaced here.
        if (! info.available)
        {
            setStatus ("You are running the latest version.", Colours::muted());
            return;
        }
    }
    else
    {
        // Written before the refresh on purpose: if an earlier check found an update, its
        // announcement replaces this failure message; otherwise the message stays.
        setStatus ("Could not reach the update service. Check your internet connection.", Colours::muted());
        refreshUpdateTab(); // an update announced earlier is still worth telling
    }

    // Also reached after a failed check, so the user still gets the page from an earlier
    // announcement.
    if (info.available && hadPage && info.updateUrl.isNotEmpty())
    {
        if (openInBrowser)
            openInBrowser (info.updateUrl);
        // Replaces only the text, so the colour set by the refresh above is kept.
        if (! reached)
            statusLabel.setText ("Could not reach the update service. Opening the page for the version last announced.",
                                 juce::dontSendNotification);
    }
}

//==============================================================================
void SettingsPanel::visibilityChanged()
{
    // The known update may have changed while the panel was hidden, so the page is brought up to
    // date each time it is shown.
    if (isVisible())
        refreshUpdateTab();
}

void SettingsPanel::paint (juce::Graphics& g)
{
    // Dims everything behind the card: 0x8c is 140 of 255, about 55% black.
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x8c));

    const auto card = cardArea.toFloat();
    g.setColour (Colours::screen());
    g.fillRoundedRectangle (card, 10.0f);
    g.setColour (Colours::screenEdge());
    g.drawRoundedRectangle (card, 10.0f, 1.2f);

    // The strip is empty until resized() has run with enough room. The rule sits 8 pixels below
    // the tabs, inside the 18-pixel gap that resized() leaves there.
    if (tabStripArea.getWidth() > 0)
    {
        g.setColour (Colours::screenRule());
        g.fillRect (tabStripArea.getX(), tabStripArea.getBottom() + 8, tabStripArea.getWidth(), 1);
    }
}

// Lays out all five pages, hidden ones included, so a tab switch needs no new layout. Space is
// taken from the top down, so in a short panel the lowest controls shrink first. The display page
// is 338 pixels tall and fits in full from a panel height of 500.
void SettingsPanel::resized()
{
    const int w = getWidth(), h = getHeight();
    if (w <= 0 || h <= 0)
        return;

    // The card leaves 10 pixels at the sides and 14 above and below; its content is inset by
    // another 12. A panel 400 wide has a card of 380 and an inner width d of 356.
    cardArea = { 10, 14, juce::jmax (0, w - 20), juce::jmax (0, h - 28) };
    auto area = cardArea.reduced (12);
    const int d = area.getWidth();

    const auto header = take (area, 26);
    closeButton.setBounds (juce::Rectangle<int> (header.getRight() - 26, header.getY(), 26, 26).reduced (1));

    // Three tabs and two 6-pixel gaps fill the inner width; the fourth and fifth make a second row.
    tabStripArea = take (area, 66);
    {
        // Works on a copy, since paint() needs the whole strip. Its 66 pixels are two rows of 30
        // and a gap of 6.
        auto strip = tabStripArea;
        // The 56 is both card margins (20), both insets (24) and two gaps (12). At a width of 400
        // each tab is 344 / 3 = 114 wide, leaving 2 pixels over at the right from rounding down.
        const int m = juce::jmax (0, (w - 56) / 3);
        const auto firstRow = take (strip, 30);
        take (strip, 6);
        const auto secondRow = take (strip, 30);
        displayTab.setBounds (firstRow.getX(), firstRow.getY(), m, firstRow.getHeight());
        versionTab.setBounds (firstRow.getX() + (m + 6), firstRow.getY(), m, firstRow.getHeight());
        updatesTab.setBounds (firstRow.getX() + 2 * (m + 6), firstRow.getY(), m, firstRow.getHeight());
        helpTab.setBounds (secondRow.getX(), secondRow.getY(), m, secondRow.getHeight());
        soundTab.setBounds (secondRow.getX() + (m + 6), secondRow.getY(), m, secondRow.getHeight());
    }

    take (area, 18);
    // Kept constant so that each page starts from the same full area, whatever another page has
    // used.
    const auto pageArea = area;
    const int half = juce::jmax (0, (d - 10) / 2);
    const auto pair = [half] (juce::Rectangle<int> row, juce::Component& left, juce::Component& right)
    {
        left.setBounds (row.getX(), row.getY(), half, row.getHeight());
        right.setBounds (row.getX() + half + 10, row.getY(), half, row.getHeight());
    };

    // A setting's label over its two buttons.
    const auto choice = [&pair] (juce::Rectangle<int>& page, juce::Label& label, juce::Component& left, juce::Component& right)
    {
        // Takes 62 pixels of the page in all: label 20, gap 6, buttons 36.
        label.setBounds (take (page, 20));
        take (page, 6);
        pair (take (page, 36), left, right);
    };

    const auto startPage = [&pageArea] (juce::Label& heading)
    {
        // A fresh copy for each page, returned without the heading and the gap below it, 40 pixels
        // in all.
        auto page = pageArea;
        heading.setBounds (take (page, 26));
        take (page, 14);
        return page;
    };

    {
        auto page = startPage (displayHeading);
        sizeLabel.setBounds (take (page, 20));
        take (page, 6);
        {
            // Four sizes in one row, with the pairs' 10-pixel gaps.
            const auto row = take (page, 36);
            // The 30 is three gaps of 10. With d = 356 each button is 326 / 4 = 81 wide.
            const int quarter = juce::jmax (0, (d - 30) / 4);
            int x = row.getX();
            for (auto* b : { &scale75Button, &scale100Button, &scale150Button, &scale200Button })
            {
                b->setBounds (x, row.getY(), quarter, row.getHeight());
                x += quarter + 10;
            }
        }
        take (page, 18);
        choice (page, appearanceLabel, lightButton, darkButton);
        take (page, 18);
        choice (page, tooltipsLabel, tooltipsOnButton, tooltipsOffButton);
        take (page, 16);
        displayFootnote.setBounds (take (page, 60));
    }
    {
        auto page = startPage (versionHeading);
        // Takes all that remains, as nothing follows it.
        versionBody.setBounds (page);
    }
    {
        auto page = startPage (soundHeading);
        choice (page, matchLabel, matchOnButton, matchOffButton);
        take (page, 16);
        soundFootnote.setBounds (take (page, 60));
        take (page, 10);
        choice (page, browsePlayLabel, browsePlayOnButton, browsePlayOffButton);
        take (page, 16);
        browsePlayFootnote.setBounds (take (page, 44));
    }
    {
        auto page = startPage (updatesHeading);
        currentVersionLabel.setBounds (take (page, 22));
        take (page, 12);
        updateButton.setBounds (take (page, 36));
        take (page, 14);
        // The messages differ in length and may wrap, so the status gets the rest of the page.
        statusLabel.setBounds (page);
    }
    {
        auto page = startPage (helpHeading);
        // Has to come after the help text and font are set, because the height is measured from
        // them. The cap of 215 limits how far the text can push the links down.
        helpBody.setBounds (take (page, textHeight (helpBody, d, 215)));
        take (page, 8);
        mailLink.setBounds (take (page, 24));
        take (page, 6);
        webLink.setBounds (take (page, 24));
        take (page, 6);
        manualLink.setBounds (take (page, 24));
    }
}
} // namespace ozm
