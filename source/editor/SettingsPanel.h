#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ozm
{
/** The settings overlay: window size, theme, tooltips, version and updates. This holds the
    choice buttons and the hooks the editor uses; the pages around them are laid out here as
    the overlay is built. */
class SettingsPanel : public juce::Component
{
public:
    SettingsPanel();

    std::function<void()> onClose;
    std::function<void (float)> onScaleChosen;
    std::function<void (bool)> onDarkModeChosen;
    std::function<void (bool)> onTooltipsChosen;

    /** Choice states, set without notification. */
    void showScale (float scale);
    void showDarkMode (bool dark);
    void showTooltips (bool show);

    /** Re-applies the colours copied into the overlay's controls. */
    void refreshThemeColours();
    void refreshUpdateTab() {}

    juce::TextButton scale75Button { "75%" }, scale100Button { "100%" };
    juce::TextButton lightButton { "LIGHT" }, darkButton { "DARK" };
    juce::TextButton tooltipsOnButton { "ON" }, tooltipsOffButton { "OFF" };

private:
    void addChoice (juce::TextButton&, int group, std::function<void()> chosen);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPanel)
};
} // namespace ozm
