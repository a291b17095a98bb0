#include "library/FavoritesStore.h"

#include "library/LibraryPaths.h"
#include "library/NewFiles.h"
#include "library/SafeXml.h"

#include <memory>

#if JUCE_LINUX || JUCE_BSD
 #include <unistd.h>
#endif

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

// Serialises whole read-modify-write cycles between processes, waiting as long as needed.
// On Linux the framework keeps a named lock's file in /var/tmp, shared by every user of the
// machine; when another user created that file first, entering the lock silently holds
// nothing. A second lock of this user's own, always taken after the shared one, keeps this
// user's processes serialised in that case too.
class FavoritesLock
{
public:
    FavoritesLock()
    {
        shared.enter();
       #if JUCE_LINUX || JUCE_BSD
        own = std::make_unique<juce::InterProcessLock> (juce::String (lockName) + "_uid"
                                                        + juce::String ((juce::int64) ::getuid()));
        own->enter();
       #endif
    }

    ~FavoritesLock()
    {
        if (own != nullptr)
            own->exit();
        shared.exit();
    }

private:
    juce::InterProcessLock shared { lockName };
    std::unique_ptr<juce::InterProcessLock> own;

    JUCE_DECLARE_NON_COPYABLE (FavoritesLock)
};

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

void FavoritesStore::refresh()
{
    const FavoritesLock lock;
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
        return paths::relativePath (file, root);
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

    const FavoritesLock lock;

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
