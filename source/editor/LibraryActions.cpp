#include "EditorContent.h"

#include "engine/DragOutRender.h"
#include "engine/PluginProcessor.h"
#include "analysis/Copies.h"
#include "analysis/KickScan.h"
#include "library/NewFiles.h"
#include "library/Trash.h"
#include "theme/TextFit.h"

#include <algorithm>
#include <map>

namespace
{
constexpr juce::uint32 noticeMs = 2500;

bool samePath (const juce::File& a, const juce::File& b)
{
    return a.getFullPathName().equalsIgnoreCase (b.getFullPathName());
}

/** A kick the browser may move or remove: a file below the user kicks root, not reached
    through a linked folder that leads out of it. */
bool isOwnUserKick (const juce::File& f)
{
    return DovAudioProcessor::isUserKick (f) && f.existsAsFile() && ozm::library::staysInsideUserKicks (f);
}

juce::File userRoot() { return DovAudioProcessor::userKickFolderFile ({}); }
} // namespace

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

juce::String DovEditorContent::oneCopyNotice (int added, const juce::String& copyOf)
{
    // The copy's name shortened, a word at a time, as far as the notice needs to read whole.
    const auto head = "Added " + juce::String (added) + (added == 1 ? " kick" : " kicks");
    const auto notice = [&head] (const juce::String& name) { return head + " (1 is already in your library as " + name + ")"; };
    const auto font = noticeFont();
    for (float w = font.getStringWidthFloat (copyOf); w > 0.0f; w -= 4.0f)
        if (const auto shorter = notice (ozm::text::shortened (copyOf, font, w, ozm::text::Cut::betweenWords)); noticeFitsWhole (shorter))
            return shorter;
    return head + " (1 is already in your library)";
}

juce::String DovEditorContent::importNotice (const juce::Array<juce::File>& added, const ozm::DuplicateFinder::Groups& groups) const
{
    const int n = added.size();
    const auto plain = juce::String (n) + (n == 1 ? " kick added" : " kicks added");

    // Copies of kicks already here are added all the same (as files they differ), and said so:
    // a new kick grouped with a kick that was here before is one.
    std::map<juce::String, juce::String> nameOf;
    for (const auto& e : browser.model.getEntries())
        if (! added.contains (e.file))
            nameOf[e.file.getFullPathName()] = e.name;

    int copies = 0;
    juce::String copyOf;
    for (const auto& kick : added)
        for (const auto& group : groups)
            if (std::find (group.begin(), group.end(), kick) != group.end())
            {
                const auto here = std::find_if (group.begin(), group.end(), [&nameOf] (const juce::File& f)
                                                { return nameOf.count (f.getFullPathName()) > 0; });
                if (here != group.end())
                {
                    ++copies;
                    copyOf = nameOf[here->getFullPathName()];
                }
                break;
            }

    if (copies == 0)
        return plain;
    const auto head = "Added " + juce::String (n) + (n == 1 ? " kick" : " kicks");
    if (copies == 1)
        return oneCopyNotice (n, copyOf);
    return head + " (" + juce::String (copies) + " are already in your library)";
}

void DovEditorContent::importKicks (const juce::Array<juce::File>& files, const juce::String& folder)
{
    const auto added = processor.importUserKicks (files, folder);
    refreshPresetList();

    const int n = added.size();
    if (n > 0)
    {
        processor.setLastImportFolder (files.getFirst().getParentDirectory()); // where the chooser opens next
        browser.setActiveTab (ozm::PresetBrowserPopup::Tab::user);
        const auto f = DovAudioProcessor::userKickFolderOf (added.getFirst());
        if (f.isEmpty())
            browser.openFolder ({});
        else if (browser.model.getFolders().contains (f))
            browser.openFolder (f);
        loadKick (added.getFirst());
        showNotice (importNotice (added));

        // Analysed in the background ahead of the rest of the library; the notice names their
        // copies when they are in.
        importAwaited = { added, false, statusMessage };
        processor.analysis->request ({ added.begin(), added.end() });
    }
    else
    {
        showNotice ("Nothing added");
    }
}

void DovEditorContent::addKicksWithChooser (const juce::String& folder)
{
    juce::String patterns;
    for (const auto& extension : DovAudioProcessor::supportedAudioExtensions())
        patterns << (patterns.isEmpty() ? "*" : ";*") << extension;

    // A new chooser replaces, and so closes, one still open. It opens where the last kicks came
    // from, else where kicks usually are, not the folder the host happened to start in.
    const auto music = juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    const juce::File last (processor.lastImportFolder);
    const auto start = juce::File::isAbsolutePath (processor.lastImportFolder) && last.isDirectory()
                           ? last
                           : (music.isDirectory() ? music : juce::File::getSpecialLocation (juce::File::userHomeDirectory));
    fileChooser = std::make_unique<ozm::popups::FileChooser> ("Choose kicks or folders of kicks to add to your DOV library", start, patterns, *this);
    // Folders too: a pack comes in whole, its folders as user folders of the same names.
    fileChooser->launch (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                             | juce::FileBrowserComponent::canSelectDirectories
                             | juce::FileBrowserComponent::canSelectMultipleItems,
                         [this, folder] (const juce::Array<juce::File>& chosen)
                         {
                             juce::Array<juce::File> files;
                             for (const auto& f : chosen)
                                 if (f.existsAsFile() || f.isDirectory())
                                     files.add (f);

                             if (! files.isEmpty())
                                 importKicks (files, folder);
                         });
}

void DovEditorContent::removeKick (const juce::File& file)
{
    const bool wasLoaded = samePath (file, juce::File (processor.samplePath));
    const auto id = ozm::FavoritesStore::idForFile (file);

    if (! isOwnUserKick (file))
    {
        showNotice ("Could not remove");
        return;
    }
    if (ozm::trash::moveToTrash (file) != ozm::trash::Outcome::trashed)
    {
        showNotice ("Could not move the kick to the trash"); // and the kick stays where it was
        return;
    }

    dropStarOfGoneKick (id);

    refreshPresetList();

    if (wasLoaded && ! idToFile.empty())
    {
        const auto first = idToFile.begin()->second;
        if (first.existsAsFile())
            loadKick (first);
    }

    showNotice ("Kick removed");
    refreshFavoriteState();
}

void DovEditorContent::dropStarOfGoneKick (const juce::String& id)
{
    auto& favorites = processor.favoritesStore;
    if (favorites.isFavorite (id) && ! ozm::FavoritesStore::idNamesAKick (id, processor.getPresetsFolder()))
        favorites.toggleFavorite (id);
}

void DovEditorContent::createFolder (const juce::String& path)
{
    const auto root = userRoot();
    const auto dir = DovAudioProcessor::userKickFolderFile (path);
    if (samePath (dir, root) || dir.isSymbolicLink() || ! ozm::library::staysInsideUserKicks (dir)
        || ! dir.createDirectory())
        return;

    refreshPresetList();
    browser.setActiveTab (ozm::PresetBrowserPopup::Tab::user);

    const auto name = dir.getRelativePathFrom (root).replaceCharacter ('\\', '/');
    if (browser.model.getFolders().contains (name))
        browser.openFolder (name);
}

void DovEditorContent::deleteFolder (const juce::String& path)
{
    const auto dir = DovAudioProcessor::userKickFolderFile (path);
    if (samePath (dir, userRoot()) || ! dir.isDirectory() || dir.isSymbolicLink()
        || ! ozm::library::staysInsideUserKicks (dir))
        return;

    // Removes only an empty folder: the file system refuses any other.
    if (dir.deleteFile())
        refreshPresetList();
}

void DovEditorContent::moveKick (const juce::File& file, const juce::String& folder)
{
    const bool wasLoaded = samePath (file, juce::File (processor.samplePath));
    const auto id = ozm::FavoritesStore::idForFile (file);
    auto& favorites = processor.favoritesStore;
    const bool wasFavorite = favorites.isFavorite (id);

    if (! isOwnUserKick (file))
        return;

    const auto dest = DovAudioProcessor::userKickFolderFile (folder);
    if (samePath (file.getParentDirectory(), dest))
        return;
    // Checked on the kick's new path, so that a linked folder on the way counts too.
    if (! ozm::library::staysInsideUserKicks (dest.getChildFile (file.getFileName())) || ! ozm::library::makeFolder (dest))
        return;

    // Never over another kick, not even one that another instance puts there at the same moment.
    const auto target = ozm::library::makeUnderFreeName (
        dest, file.getFileNameWithoutExtension(), file.getFileExtension(), true, [&file] (const juce::File& f)
        {
            return ozm::library::staysInsideUserKicks (f) ? ozm::library::moveToNewName (file, f)
                                                           : ozm::library::NewFileResult::failed;
        });
    if (target == juce::File())
        return; // the kick and its star stay where they were

    if (wasFavorite)
    {
        dropStarOfGoneKick (id);
        const auto targetId = ozm::FavoritesStore::idForFile (target);
        if (! favorites.isFavorite (targetId))
            favorites.toggleFavorite (targetId);
    }

    refreshPresetList();

    if (wasLoaded)
    {
        // The same kick from its new place: one undo step, and the knobs stay as they are.
        processor.pushUndoState();
        processor.loadSample (target);
        showLoadedSample();

        for (const auto& [itemId, listed] : idToFile)
        {
            if (samePath (listed, target))
            {
                kickList.setSelectedId (itemId, juce::dontSendNotification);
                kickNameLabel.setText (kickList.getItemText (kickList.indexOfItemId (itemId)), juce::dontSendNotification);
                break;
            }
        }

        browser.setCurrentFile (target);
        refreshUndoRedoEnablement();
    }

    refreshFavoriteState();
}

juce::File DovEditorContent::dragOut()
{
    auto outcome = ozm::dragout::Outcome::written;
    const auto file = ozm::dragout::writeDragFile (processor, &outcome);
    if (outcome == ozm::dragout::Outcome::folderNotPrivate)
        showNotice ("Drag folder unsafe");
    if (! file.existsAsFile())
        return {};

   #if JUCE_LINUX || JUCE_BSD
    // JUCE puts "file://" before the bare path, but a uri-list needs the spaces and the like
    // escaped; a string that already is a URL is passed on as it is.
    const auto item = juce::URL (file).toString (false);
   #else
    const auto item = file.getFullPathName();
   #endif
    juce::DragAndDropContainer::performExternalDragDropOfFiles ({ item }, false, this);
    return file;
}
