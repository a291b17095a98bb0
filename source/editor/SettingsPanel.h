#pragma once

#include "update/ReleaseInfoService.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace ozm
{
/** The settings overlay over the whole editor: a dimmed veil, a card with a close button, five
    tabs and their pages (DISPLAY, VERSION, UPDATES, HELP, SOUND). It applies nothing itself: display
    choices go to the editor through the callbacks, update checks to the release-information
    service. Built once with the editor and kept, with its page and texts, while hidden. */
class SettingsPanel : public juce::Component
{
public:
    enum class Tab { display, version, updates, help, sound };

    explicit SettingsPanel (ReleaseInfoService&);

    std::function<void()> onClose;
    std::function<void (float)> onScaleChosen;
    std::function<void (bool)> onDarkModeChosen;
    std::function<void (bool)> onTooltipsChosen;
    std::function<void (bool)> onMatchLoudnessChosen;
    std::function<void (bool)> onPlayWhenBrowsingChosen;
    /** Opens a page or a mail address; tests replace it to see what would have been opened. */
    std::function<void (const juce::String&)> openInBrowser = [] (const juce::String& a) { openInDefaultBrowser (a); };

    /** Choice states, set without notification. */
    void showScale (float scale);
    void showDarkMode (bool dark);
    void showTooltips (bool show);
    void showMatchLoudness (bool on);
    void showPlayWhenBrowsing (bool on);

    /** Re-applies the colours copied into the overlay's controls. */
    void refreshThemeColours();
    /** Brings the UPDATES page and its tab up to date with the stored release information. */
    void refreshUpdateTab();

    void showTab (Tab);
    Tab getActiveTab() const noexcept { return activeTab; }
    /** Exactly the active page's children are visible (and the close button and tabs). */
    void updateTabVisibility();
    bool isChecking() const noexcept { return checking; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

    juce::TextButton closeButton { "X" };
    juce::TextButton displayTab { "DISPLAY" }, versionTab { "VERSION" }, updatesTab { "UPDATES" }, helpTab { "HELP" },
                     soundTab { "SOUND" };

    juce::Label displayHeading, sizeLabel, appearanceLabel, tooltipsLabel, displayFootnote;
    juce::TextButton scale75Button { "75%" }, scale100Button { "100%" }, scale150Button { "150%" }, scale200Button { "200%" };
    juce::TextButton lightButton { "LIGHT" }, darkButton { "DARK" };
    juce::TextButton tooltipsOnButton { "ON" }, tooltipsOffButton { "OFF" };

    juce::Label versionHeading, versionBody;

    juce::Label updatesHeading, currentVersionLabel;
    juce::TextButton updateButton { checkText };
    juce::Label statusLabel;

    juce::Label helpHeading, helpBody;

    juce::Label soundHeading, matchLabel, soundFootnote, browsePlayLabel, browsePlayFootnote;
    juce::TextButton matchOnButton { "ON" }, matchOffButton { "OFF" };
    juce::TextButton browsePlayOnButton { "ON" }, browsePlayOffButton { "OFF" };
    juce::HyperlinkButton mailLink, webLink, manualLink;

    /** Laid out by resized for paint. */
    juce::Rectangle<int> cardArea, tabStripArea;

    static constexpr const char* checkText = "CHECK FOR UPDATES";

private:
    void addChoice (juce::TextButton&, int group, std::function<void()> chosen);
    void addLink (juce::HyperlinkButton&, const juce::String& text, const juce::String& address);
    std::vector<juce::Component*> pageChildren (Tab);
    void checkForUpdates();
    void checkFinished (const UpdateInfo&, bool reached, bool hadPage);
    void setStatus (const juce::String& text, juce::Colour);

    ReleaseInfoService& releaseInfo;
    Tab activeTab = Tab::display;
    bool checking = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPanel)
};
} // namespace ozm
