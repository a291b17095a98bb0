#include "SettingsPanel.h"

#include "engine/FloatCompare.h"
#include "theme/Colours.h"

namespace ozm
{
SettingsPanel::SettingsPanel()
{
    addChoice (scale75Button, 1, [this] { if (onScaleChosen) onScaleChosen (0.75f); });
    addChoice (scale100Button, 1, [this] { if (onScaleChosen) onScaleChosen (1.0f); });
    addChoice (lightButton, 2, [this] { if (onDarkModeChosen) onDarkModeChosen (false); });
    addChoice (darkButton, 2, [this] { if (onDarkModeChosen) onDarkModeChosen (true); });
    addChoice (tooltipsOnButton, 3, [this] { if (onTooltipsChosen) onTooltipsChosen (true); });
    addChoice (tooltipsOffButton, 3, [this] { if (onTooltipsChosen) onTooltipsChosen (false); });
    refreshThemeColours();
}

void SettingsPanel::addChoice (juce::TextButton& button, int group, std::function<void()> chosen)
{
    button.setClickingTogglesState (true);
    button.setRadioGroupId (group, juce::dontSendNotification);
    button.setWantsKeyboardFocus (false);
    button.onClick = std::move (chosen);
    addAndMakeVisible (button);
}

void SettingsPanel::showScale (float scale)
{
    scale75Button.setToggleState (ozm::approximatelyEqual (scale, 0.75f), juce::dontSendNotification);
    scale100Button.setToggleState (ozm::approximatelyEqual (scale, 1.0f), juce::dontSendNotification);
}

void SettingsPanel::showDarkMode (bool dark)
{
    lightButton.setToggleState (! dark, juce::dontSendNotification);
    darkButton.setToggleState (dark, juce::dontSendNotification);
}

void SettingsPanel::showTooltips (bool show)
{
    tooltipsOnButton.setToggleState (show, juce::dontSendNotification);
    tooltipsOffButton.setToggleState (! show, juce::dontSendNotification);
}

void SettingsPanel::refreshThemeColours()
{
    for (auto* b : { &scale75Button, &scale100Button, &lightButton, &darkButton, &tooltipsOnButton, &tooltipsOffButton })
    {
        b->setColour (juce::TextButton::buttonColourId, Colours::screenEdge());
        b->setColour (juce::TextButton::buttonOnColourId, Colours::accent());
        b->setColour (juce::TextButton::textColourOffId, Colours::screenText());
        b->setColour (juce::TextButton::textColourOnId, Colours::onAccent());
    }
}
} // namespace ozm
