/*
 * Keeps the kick list, the browser and the kick bar in step with the files on disk and the loaded
 * sample. refreshPresetList rebuilds the list, idToFile and the browser's entries from a fresh
 * scan, so it has to run before loadKick can find a new file. loadKick turns a file into a list id
 * and selects it; kickChosen reads that selection, loads the sample and resets the shaping
 * amounts. stepPreset goes through loadKick too, following the browser's active list. The track
 * key functions pass a chosen key to the processor and then update the display.
 */
#include "EditorContent.h"

#include "engine/ParamIDs.h"
#include "engine/PluginProcessor.h"
#include "engine/TrackKey.h"
#include "library/DisplayName.h"

juce::String DovEditorContent::displayNameFor (const juce::File& file) const
{
    if (DovAudioProcessor::isUserKick (file))
        return file.getFileNameWithoutExtension().toUpperCase();
    return ozm::makePresetDisplayName (file.getFileName());
}

void DovEditorContent::refreshPresetList()
{
    // Cleared together with idToFile, because ids are handed out afresh below and an old id could
    // otherwise lead to another file.
    kickList.clear (juce::dontSendNotification);
    idToFile.clear();

    auto files = processor.scanPresets();
    files.addArray (processor.scanUserKicks());

    // Stays empty while the sample buffer holds nothing, so no item is selected and the name label
    // keeps its text.
    const auto loadedName = processor.kickSound.buffer.getNumSamples() > 0
                                ? juce::File (processor.samplePath).getFileName()
                                : juce::String();
    int selectId = 0;
    std::vector<ozm::PresetBrowserPopup::Entry> entries;
    entries.reserve ((size_t) files.size());

    for (int i = 0; i < files.size(); ++i)
    {
        const auto& file = files.getReference (i);
        // Ids start at 1 because a ComboBox uses 0 for "nothing selected": the file at index 0
        // gets id 1.
        const int id = i + 1;
        const auto name = displayNameFor (file);
        kickList.addItem (name, id);
        idToFile[id] = file;
        if (loadedName.isNotEmpty() && file.getFileName() == loadedName)
            selectId = id; // the last match wins: user kicks come after installed ones

        entries.push_back ({ file, name, ozm::FavoritesStore::idForFile (file),
                             DovAudioProcessor::isUserKick (file), DovAudioProcessor::userKickFolderOf (file) });
    }

    if (selectId != 0)
    {
        // Silent, since the kick is already loaded and a rebuild must not load it again.
        kickList.setSelectedId (selectId, juce::dontSendNotification);
        kickNameLabel.setText (kickList.getItemText (kickList.indexOfItemId (selectId)), juce::dontSendNotification);
    }

    browser.setEntries (std::move (entries), processor.scanUserFolders());
    processor.analysis->libraryChanged(); // what was added or moved is analysed in the background
    browser.setCurrentFile (juce::File (processor.samplePath));
    refreshFavoriteState();
    // Comes after setEntries, as it reads the entries back from the browser's model.
    refreshDuplicates();
}

void DovEditorContent::refreshDuplicates()
{
    // From the store's analyses, which every instance and the tool fill, so copies show in a new
    // session too, and from what this instance analysed and may not have stored yet. Found on a
    // thread of its own: grouping a big library takes a while.
    if (duplicateFinder == nullptr)
        return;
    std::vector<juce::File> files;
    std::vector<std::optional<ozm::analysis::ContentPrint>> known;
    files.reserve (browser.model.getEntries().size());
    known.reserve (browser.model.getEntries().size());
    for (const auto& e : browser.model.getEntries())
    {
        files.push_back (e.file);
        ozm::analysis::KickAnalysis a;
        // Pushed for unanalysed and unreadable kicks as well, as an empty optional, so that
        // known[i] belongs to files[i].
        known.push_back (processor.analysis->peekAnalysis (e.file, a) && a.readable
                             ? std::optional<ozm::analysis::ContentPrint> (a.contentPrint) : std::nullopt);
    }
    duplicateFinder->find (std::move (files), std::move (known));
}

void DovEditorContent::loadKick (const juce::File& file)
{
    // A file that isn't in idToFile is ignored, without an undo step.
    for (const auto& [id, listed] : idToFile)
    {
        if (! listed.getFullPathName().equalsIgnoreCase (file.getFullPathName()))
            continue;

        // Pushed before the selection changes, so undo returns to the previous kick; choosing the
        // loaded kick again adds no step.
        if (! juce::File (processor.samplePath).getFullPathName().equalsIgnoreCase (file.getFullPathName()))
            processor.pushUndoState();

        kickList.setSelectedId (id, juce::sendNotificationSync);
        return;
    }
}

void DovEditorContent::kickChosen()
{
    const auto text = kickList.getText();
    kickNameLabel.setText (text.isEmpty() ? juce::String (chooseKickText) : text, juce::dontSendNotification);

    // With nothing selected the id is 0, which is never a key here, so the label changes and
    // nothing loads.
    const auto found = idToFile.find (kickList.getSelectedId());
    if (found == idToFile.end())
        return;

    const auto file = found->second;
    processor.loadSample (file);
    showLoadedSample();

    for (const char* id : { ozm::ParamIDs::transientAmount, ozm::ParamIDs::punchAmount,
                            ozm::ParamIDs::lengthAmount, ozm::ParamIDs::toneAmount })
    {
        if (auto* param = processor.apvts.getParameter (id))
        {
            param->beginChangeGesture();
            // Both values are on the parameter's normalised 0 to 1 scale, so no conversion is
            // needed.
            param->setValueNotifyingHost (param->getDefaultValue());
            param->endChangeGesture();
        }
    }

    // In the same undo step as the kick change: loadKick pushed it.
    if (processor.trackKey.load() != ozm::trackkey::off && ! processor.tuneToTrackKey())
        showNotice (noClearPitchNotice);

    browser.setCurrentFile (file);
    refreshFavoriteState();
}

void DovEditorContent::stepPreset (int delta)
{
    const auto list = browser.activeList();
    if (list.empty())
        return;

    const auto currentId = ozm::FavoritesStore::idForFile (juce::File (processor.samplePath));
    const int count = (int) list.size();
    // Used when the loaded kick isn't in the active list: stepping back starts at the last entry,
    // stepping forward at the first.
    int target = delta < 0 ? count - 1 : 0;

    for (int k = 0; k < count; ++k)
    {
        if (list[(size_t) k]->id == currentId)
        {
            // Overshooting lands on the opposite end whatever the distance: of 5 kicks, index 4
            // plus 1 gives 0, index 0 minus 1 gives 4, and index 3 plus 3 gives 0, not 1.
            target = k + delta;
            if (target < 0)
                target = count - 1;
            else if (target >= count)
                target = 0;
            break;
        }
    }

    const auto& file = list[(size_t) target]->file;
    if (file.getFullPathName().isNotEmpty())
        loadKick (file);
}

void DovEditorContent::refreshFavoriteState()
{
    currentIsFavorite = processor.samplePath.isNotEmpty()
                        && processor.favoritesStore.isFavorite (ozm::FavoritesStore::idForFile (juce::File (processor.samplePath)));
    repaint (kickBarArea);
}

void DovEditorContent::showTrackKeyMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&lookAndFeel);
    menu.addSectionHeader ("Tune kicks to the track's key");

    const int current = processor.trackKey.load();
    for (int k = 0; k < 12; ++k)
        menu.addItem (k + 1, ozm::trackkey::name (k), true, k == current);

    // Clear of the ids 1 to 12, which are the pitch classes plus one.
    constexpr int offItem = 100;
    menu.addSeparator();
    menu.addItem (offItem, "Off", true, current == ozm::trackkey::off);

    // Inside the panel, so it follows the window's scale and stays on top of it in any host.
    const auto options = juce::PopupMenu::Options()
                             .withParentComponent (this)
                             .withTargetScreenArea (localAreaToGlobal (keyReadoutArea))
                             .withMinimumWidth (keyReadoutArea.getWidth());

    // The menu returns at once and answers later, when the editor may be gone, hence the
    // SafePointer. A result of 0 means dismissed; 1 becomes pitch class 0 and 12 becomes 11.
    menu.showMenuAsync (options, [safe = juce::Component::SafePointer<DovEditorContent> (this)] (int result)
    {
        if (safe != nullptr && result != 0)
            safe->chooseTrackKey (result == offItem ? ozm::trackkey::off : result - 1);
    });
}

void DovEditorContent::chooseTrackKey (int pitchClass)
{
    const bool hasPitch = processor.setTrackKey (pitchClass);
    // Turning the key off needs no pitch, so it brings no notice.
    if (! hasPitch && processor.trackKey.load() != ozm::trackkey::off)
        showNotice (noClearPitchNotice);

    followTrackKey();
    refreshUndoRedoEnablement();
}

void DovEditorContent::followTrackKey()
{
    // Reads the key from the processor rather than taking it as an argument, so the display shows
    // what is really set.
    browser.setTrackKey (processor.trackKey.load());
    browser.repaint();
    repaint (kickBarArea);
}
