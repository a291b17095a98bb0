#include "PluginEditor.h"

#include "engine/FloatCompare.h"
#include "engine/PluginProcessor.h"
#include "theme/Colours.h"

namespace
{
/** Everything is built in the stored theme, so the flag is set before any component exists. */
DovAudioProcessor& withStoredTheme (DovAudioProcessor& p)
{
    ozm::Colours::detail::darkModeFlag() = p.uiDarkMode.load();
    return p;
}
} // namespace

DovAudioProcessorEditor::DovAudioProcessorEditor (DovAudioProcessor& p)
    : juce::AudioProcessorEditor (p), dovProcessor (withStoredTheme (p)), content (p)
{
    addAndMakeVisible (content);
    content.onScaleChange = [this] (float s) { applyScale (s); };
    content.onDarkModeChange = [this] (bool dark) { setDarkMode (dark); };
    content.onTooltipsChange = [this] (bool show) { setTooltipsShown (show); };

    addMouseListener (this, true); // enter and exit anywhere in the window

    applyScale (dovProcessor.uiScale.load());
    content.settingsPanel.showDarkMode (dovProcessor.uiDarkMode.load());
    setTooltipsShown (dovProcessor.showTooltips.load());
    dovProcessor.releaseInfo.addChangeListener (this);
}

DovAudioProcessorEditor::~DovAudioProcessorEditor()
{
    dovProcessor.releaseInfo.removeChangeListener (this);
    tooltipWindow.reset(); // it draws with the panel's look-and-feel, which goes with the panel
}

void DovAudioProcessorEditor::applyScale (float requested)
{
    const bool known = ozm::approximatelyEqual (requested, smallScale) || ozm::approximatelyEqual (requested, fullScale);
    const float s = known ? requested : fullScale;

    scale = s;
    content.setTransform (juce::AffineTransform::scale (s));
    setBounds (getX(), getY(), juce::roundToInt ((float) DovEditorContent::baseWidth * s),
               juce::roundToInt ((float) DovEditorContent::baseHeight * s));
    content.settingsPanel.showScale (s);

    if (! ozm::approximatelyEqual (s, dovProcessor.uiScale.load()))
    {
        dovProcessor.uiScale = s;
        dovProcessor.saveGlobalUiPref ("uiScale", (double) s);
    }
}

void DovAudioProcessorEditor::setDarkMode (bool dark)
{
    ozm::Colours::detail::darkModeFlag() = dark;
    content.lookAndFeel.refreshThemeColours();
    content.applyThemeColours();
    content.browser.refreshThemeColours();

    content.settingsPanel.repaint();
    content.repaint();
    for (auto* child : content.getChildren())
        child->repaint();

    content.settingsPanel.showDarkMode (dark);

    if (dark != dovProcessor.uiDarkMode.load())
    {
        dovProcessor.uiDarkMode = dark;
        dovProcessor.saveGlobalUiPref ("uiDarkMode", dark);
    }
}

void DovAudioProcessorEditor::setTooltipsShown (bool show)
{
    tooltipsWanted = show;
    updateTooltipWindow();

    content.settingsPanel.showTooltips (show);
    dovProcessor.setShowTooltips (show);
}

void DovAudioProcessorEditor::updateTooltipWindow()
{
    // JUCE's tooltip window polls the pointer several times a second for as long as it exists,
    // so it exists only while the pointer is over the window.
    const bool wanted = tooltipsWanted && pointerInside;

    if (wanted && tooltipWindow == nullptr)
    {
        tooltipWindow = std::make_unique<juce::TooltipWindow> (this);
        tooltipWindow->setLookAndFeel (&content.lookAndFeel);
    }
    else if (! wanted)
    {
        tooltipWindow.reset();
    }
}

void DovAudioProcessorEditor::mouseEnter (const juce::MouseEvent&)
{
    pointerInside = true;
    updateTooltipWindow();
}

void DovAudioProcessorEditor::mouseExit (const juce::MouseEvent& e)
{
    // Leaving one part of the window for another is no exit: by now the pointer's source names
    // where it went.
    auto* now = e.source.getComponentUnderMouse();
    pointerInside = now == this || isParentOf (now);
    updateTooltipWindow();
}

void DovAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    content.settingsPanel.refreshUpdateTab();
}

void DovAudioProcessorEditor::resized()
{
    content.setBounds (0, 0, DovEditorContent::baseWidth, DovEditorContent::baseHeight);
}
