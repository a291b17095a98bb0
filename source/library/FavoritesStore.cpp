/*
 * Keeps the set of starred ids in an XML file in the machine folder, with a copy in memory that
 * isFavorite() answers from. A change reads the file, alters the list and writes it back whole,
 * all under one named lock, so that holders of the lock do not overwrite each other's stars. When
 * the lock can't be had, the change waits in unwritten and is laid over later reads until
 * refresh(), the next toggle or the destructor gets the lock. Changes made elsewhere show here
 * after a refresh() or a toggle.
 */
#include "library/FavoritesStore.h"

#include "library/LibraryPaths.h"
#include "library/MachineLock.h"
#include "library/NewFiles.h"
#include "library/SafeXml.h"

namespace ozm
{
namespace
{
constexpr const char* lockName = "favorites.lock";
constexpr const char* fileName = "favorites.xml";
constexpr const char* rootTag = "DOV_FAVORITES";
constexpr const char* itemTag = "Favorite";
constexpr const char* idAttribute = "id";

juce::File favoritesFile()
{
    return paths::machineFolder().getChildFile (fileName);
}

//==============================================================================
struct DiskList
{
    juce::StringArray ids;
    bool unreadable = false; // a regular, non-empty file that could not be read or parsed
};

DiskList readFavorites (const juce::File& file)
{
    DiskList result;
    if (! file.existsAsFile())
        return result;

    const auto root = parseXmlFileSafely (file);
    if (root == nullptr)
    {
        // An empty file has nothing to rescue and may simply be overwritten. A missing one is not
        // unreadable either.
        result.unreadable = file.getSize() > 0;
        return result;
    }

    for (auto* item : root->getChildIterator())
    {
        if (! item->getTagName().equalsIgnoreCase (itemTag))
            continue;

        const auto id = item->getStringAttribute (idAttribute);
        if (id.isNotEmpty())
            result.ids.addIfNotAlreadyThere (id);
    }
    return result;
}

// Moves a file we cannot read out of the way instead of overwriting it, so whatever the user
// had in it can still be recovered by hand.
bool setAsideUnreadable (const juce::File& file)
{
    // False when the move failed. Callers then skip the write, so the unreadable file stays where
    // it is.
    return library::makeUnderFreeName (file.getParentDirectory(), "favorites.unreadable", ".xml", true,
                                       [&file] (const juce::File& backup) { return library::moveToNewName (file, backup); })
           != juce::File();
}

bool writeFavorites (const juce::File& file, const juce::StringArray& ids)
{
    juce::XmlElement root (rootTag);
    for (const auto& id : ids)
        root.createNewChildElement (itemTag)->setAttribute (idAttribute, id);

    if (! file.getParentDirectory().createDirectory())
        return false;
    return root.writeTo (file);
}
} // namespace

// Changes still waiting for the lock get one more try.
FavoritesStore::~FavoritesStore()
{
    if (! unwritten.empty())
        refresh();
}

void FavoritesStore::refresh()
{
    // Taken before the read and held to the end, so no other holder can write between our read and
    // our write.
    const MachineLock lock (lockName);
    const auto file = favoritesFile();
    const auto onDisk = readFavorites (file);
    auto list = onDisk.ids;

    if (! unwritten.empty())
    {
        // Done even without the lock, so that the user's own changes stay visible in memory.
        applyUnwritten (list);
        if (lock.isLocked())
        {
            if (! onDisk.unreadable || setAsideUnreadable (file))
                writeFavorites (file, list);
            unwritten.clear();
        }
    }

    ids = list;
}

// Replayed in the order made, so a star followed by an unstar ends up absent. Replaying a change
// the list already has does nothing.
void FavoritesStore::applyUnwritten (juce::StringArray& list) const
{
    for (const auto& change : unwritten)
    {
        if (change.starred)
            list.addIfNotAlreadyThere (change.id);
        else
            list.removeString (change.id);
    }
}

// Takes no lock and leaves out the changes in unwritten.
juce::StringArray FavoritesStore::loadFromDiskUnlocked() const
{
    return readFavorites (favoritesFile()).ids;
}

// Below the user's root the relative path tells apart files of the same name in different
// subfolders. Elsewhere the bare name is the id, so equal names share one star.
juce::String FavoritesStore::idForFile (const juce::File& file)
{
    const auto root = paths::userKicksRoot();
    if (file.isAChildOf (root))
        return paths::relativePath (file, root);
    return file.getFileName();
}

bool FavoritesStore::idNamesAKick (const juce::String& id, const juce::File& installedFolder)
{
    if (id.isEmpty())
        return false;

    const auto root = paths::userKicksRoot();
    const auto user = root.getChildFile (id);
    // An id that leads out of the root, such as "../x.wav", is refused, and so is one spelled
    // differently from what idForFile() gives for the same file.
    if (user.isAChildOf (root) && idForFile (user) == id && user.existsAsFile())
        return true;

    // Ids of installed kicks are bare file names, so one with a separator can't be theirs.
    return ! id.containsAnyOf ("/\\") && installedFolder.isDirectory() && installedFolder.getChildFile (id).existsAsFile();
}

bool FavoritesStore::isFavorite (const juce::String& id) const
{
    return ids.contains (id);
}

void FavoritesStore::toggleFavorite (const juce::String& id)
{
    // An empty id can never be read back from the file, so starring it would only make
    // memory and disk disagree.
    if (id.isEmpty())
        return;

    const MachineLock lock (lockName);

    const auto file = favoritesFile();
    auto onDisk = readFavorites (file);
    auto list = onDisk.ids;
    applyUnwritten (list);

    // The new state is the opposite of the file plus waiting changes, not of ids, which may be out
    // of date.
    const bool starred = ! list.contains (id);
    if (starred)
        list.add (id);
    else
        list.removeString (id);

    if (! lock.isLocked())
    {
        // Stores the resulting state rather than "flip", so a later replay gives the same result
        // whatever others wrote meanwhile.
        unwritten.push_back ({ id, starred });
        ids = list;
        return;
    }

    if (! onDisk.unreadable || setAsideUnreadable (file))
        writeFavorites (file, list);
    unwritten.clear();

    ids = list;
}
} // namespace ozm
