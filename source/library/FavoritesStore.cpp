#include "library/FavoritesStore.h"

#include "library/LibraryPaths.h"

namespace ozm
{
namespace
{
constexpr const char* lockName = "Quorvane_DOV_Favorites";
constexpr const char* fileName = "favorites.xml";
constexpr const char* rootTag = "DOV_FAVORITES";
constexpr const char* itemTag = "Favorite";
constexpr const char* idAttribute = "id";

juce::File favoritesFile()
{
    return paths::machineFolder().getChildFile (fileName);
}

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

    // Parsed from text so that a DOCTYPE in the file cannot make the parser open other files.
    const auto text = file.loadFileAsString();
    const auto root = juce::XmlDocument::parse (text);
    if (root == nullptr)
    {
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
    const auto backup = file.getSiblingFile ("favorites.unreadable.xml").getNonexistentSibling();
    return file.moveFileTo (backup);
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

void FavoritesStore::refresh()
{
    juce::InterProcessLock lock (lockName);
    const juce::InterProcessLock::ScopedLockType held (lock);
    ids = loadFromDiskUnlocked();
}

juce::StringArray FavoritesStore::loadFromDiskUnlocked() const
{
    return readFavorites (favoritesFile()).ids;
}

juce::String FavoritesStore::idForFile (const juce::File& file)
{
    const auto root = paths::userKicksRoot();
    if (file.isAChildOf (root))
        return file.getRelativePathFrom (root).replaceCharacter ('\\', '/');
    return file.getFileName();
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

    juce::InterProcessLock lock (lockName);
    const juce::InterProcessLock::ScopedLockType held (lock);

    const auto file = favoritesFile();
    auto onDisk = readFavorites (file);
    auto list = onDisk.ids;

    if (list.contains (id))
        list.removeString (id);
    else
        list.add (id);

    if (! onDisk.unreadable || setAsideUnreadable (file))
        writeFavorites (file, list);

    ids = list;
}
} // namespace ozm
