#include "PluginEditor.h"

#include "DesktopScale.h"
#include "engine/FloatCompare.h"
#include "library/UiPrefs.h"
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

    // The app follows a desktop scale JUCE doesn't apply itself (Xft.dpi, GDK_SCALE) until the
    // user picks a size; JUCE scales plug-ins' windows through their hosts.
    const bool desktopDecides = p.wrapperType == juce::AudioProcessor::wrapperType_Standalone && ! p.uiScaleChosen.load();
    chosen = ozm::UiPrefs::validScale (p.uiScale.load());
    if (desktopDecides)
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            chosen = ozm::desktop::windowScaleFor (ozm::desktop::requestedScale(), display->scale);
    showScale (chosen);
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
    float s = fullScale;
    for (auto size : ozm::UiPrefs::scales)
        if (ozm::approximatelyEqual (requested, size))
            s = requested;

    // A size the desktop picked is not the user's: picking the stored one then still saves.
    const bool differs = ! ozm::approximatelyEqual (s, dovProcessor.uiScale.load()) || ! ozm::approximatelyEqual (s, chosen);
    chosen = s;
    showScale (s);

    if (differs)
    {
        dovProcessor.uiScale = s;
        dovProcessor.uiScaleChosen = true;
        dovProcessor.saveGlobalUiPref ("uiScale", (double) s);
    }
}

void DovAudioProcessorEditor::showScale (float wanted)
{
    const float fitted = ozm::desktop::fittedScale (wanted, workArea(), frameAround());
    const float s = ozm::approximatelyEqual (fitted, wanted) ? wanted : fitted;
    scale = s;
    content.setTransform (juce::AffineTransform::scale (s));
    // Through setBounds, which tells the host: JUCE's wrappers ask for the new size (LV2
    // ui:resize, VST3 resizeView).
    setBounds (getX(), getY(), juce::roundToInt ((float) DovEditorContent::baseWidth * s),
               juce::roundToInt ((float) DovEditorContent::baseHeight * s));
    content.settingsPanel.showScale (chosen);

    // The app's window follows the new size asynchronously.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<DovAudioProcessorEditor> (this)]
    {
        if (safe != nullptr)
            safe->keepWindowOnScreen();
    });
}

juce::Rectangle<int> DovAudioProcessorEditor::workArea() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* top = getTopLevelComponent();
    const auto* display = top->isOnDesktop() ? displays.getDisplayForRect (top->getScreenBounds())
                                             : displays.getPrimaryDisplay();
    // No display at all (no X server): nothing to fit.
    return display != nullptr ? display->userArea : juce::Rectangle<int> (0, 0, 1 << 15, 1 << 15);
}

juce::Component* DovAudioProcessorEditor::appWindow() const
{
    // A host's wrappers put the editor in a window embedded in the host's, made with no style
    // flags; the app's window shows on the taskbar.
    auto* top = getTopLevelComponent();
    if (top == this || ! top->isOnDesktop())
        return nullptr;
    auto* peer = top->getPeer();
    return peer != nullptr && (peer->getStyleFlags() & juce::ComponentPeer::windowAppearsOnTaskbar) != 0 ? top : nullptr;
}

juce::BorderSize<int> DovAudioProcessorEditor::frameAround() const
{
    const auto* top = appWindow();
    if (top == nullptr)
        return { unmeasuredFrameHeight, 0, 0, 0 };

    const auto inWindow = top->getLocalArea (this, getLocalBounds());
    juce::BorderSize<int> frame (inWindow.getY(), inWindow.getX(), top->getHeight() - inWindow.getBottom(),
                                 top->getWidth() - inWindow.getRight());
    if (auto* peer = top->getPeer())
        if (const auto native = peer->getFrameSizeIfPresent())
            frame = frame.addedTo (*native);
    return frame;
}

void DovAudioProcessorEditor::keepWindowOnScreen()
{
    // Embedded in a host, the host places the window.
    auto* top = appWindow();
    if (top == nullptr)
        return;

    auto native = juce::BorderSize<int>();
    if (auto* peer = top->getPeer())
        if (const auto f = peer->getFrameSizeIfPresent())
            native = *f;

    const auto area = native.subtractedFrom (workArea());
    const auto now = top->getBounds();
    const auto inside = now.constrainedWithin (area);
    if (inside.getPosition() != now.getPosition())
        top->setTopLeftPosition (inside.getPosition());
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
        tooltipWindow = ozm::popups::makeTooltipWindow (content);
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
