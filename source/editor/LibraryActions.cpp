#include "EditorContent.h"

#include "engine/PluginProcessor.h"

namespace
{
constexpr juce::uint32 noticeMs = 2500;
}

void DovEditorContent::showNotice (const juce::String& message)
{
    statusMessage = message;
    statusExpiryMs = juce::Time::getMillisecondCounter() + noticeMs;
    repaint();
}

bool DovEditorContent::isInterestedInFileDrag (const juce::StringArray& files)
{
    const auto extensions = DovAudioProcessor::supportedAudioExtensions();
    for (const auto& path : files)
    {
        const juce::File f (path);
        if (f.isDirectory() || extensions.contains (f.getFileExtension().toLowerCase()))
            return true;
    }
    return false;
}

void DovEditorContent::fileDragEnter (const juce::StringArray&, int, int)
{
    fileDragHover = true;
    repaint();
}

void DovEditorContent::fileDragExit (const juce::StringArray&)
{
    fileDragHover = false;
    repaint();
}

void DovEditorContent::filesDropped (const juce::StringArray& paths, int, int)
{
    fileDragHover = false;
    juce::Array<juce::File> files;
    for (const auto& path : paths)
        files.add (juce::File (path));
    importKicks (files, {}); // drops always go to the root, whatever folder the browser shows
}

void DovEditorContent::importKicks (const juce::Array<juce::File>& files, const juce::String& folder)
{
    const auto added = processor.importUserKicks (files, folder);
    refreshPresetList();

    const int n = added.size();
    if (n > 0)
    {
        browser.setActiveTab (ozm::PresetBrowserPopup::Tab::user);
        const auto f = DovAudioProcessor::userKickFolderOf (added.getFirst());
        if (f.isEmpty())
            browser.openFolder ({});
        else if (browser.folders.contains (f))
            browser.openFolder (f);
        loadKick (added.getFirst());
        showNotice (juce::String (n) + (n == 1 ? " kick added" : " kicks added"));
    }
    else
    {
        showNotice ("Nothing added");
    }
}

// The chooser, removal, folders, moves and the drag-out arrive with the kick browser.
void DovEditorContent::addKicksWithChooser (const juce::String&) {}
void DovEditorContent::removeKick (const juce::File&) {}
void DovEditorContent::createFolder (const juce::String&) {}
void DovEditorContent::deleteFolder (const juce::String&) {}
void DovEditorContent::moveKick (const juce::File&, const juce::String&) {}
juce::File DovEditorContent::dragOut() { return {}; }
