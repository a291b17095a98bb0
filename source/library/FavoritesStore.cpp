#include "library/FavoritesStore.h"

#include "library/LibraryPaths.h"

#include <cstring>
#include <limits>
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
// The framework's XML parser recurses once per nesting level and expands entities declared in
// a DOCTYPE recursively, so a corrupt or hostile file can overflow the stack of the thread that
// reads it (a host's message thread). Text must pass this check before it reaches the parser:
// valid UTF-8, no DOCTYPE or other declarations, entity references the parser reads exactly
// as written, and elements nested no deeper than a favourites file could need. Everything the
// framework's writer produces passes; anything else counts as unreadable.
constexpr int maxNestingDepth = 32;

bool isNameChar (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || c == '_' || c == '-' || c == ':' || c == '.';
}

bool isSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void skipSpace (const char*& p)
{
    while (isSpace (*p))
        ++p;
}

// p is at '&'; moves past the reference's ';'.
bool skipEntity (const char*& p)
{
    const char* q = p + 1;
    int digits = 0;

    if (*q == '#')
    {
        ++q;
        const bool hex = (*q == 'x' || *q == 'X');
        if (hex)
            ++q;
        while (hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *q) >= 0
                   : (*q >= '0' && *q <= '9'))
        {
            ++q;
            ++digits;
        }
        if (digits == 0 || digits > (hex ? 8 : 12))
            return false;
    }
    else
    {
        while (isNameChar (*q))
        {
            ++q;
            ++digits;
        }
        if (digits == 0)
            return false;
    }

    if (*q != ';')
        return false;
    p = q + 1;
    return true;
}

// p is at the opening text; moves past the next occurrence of `close`.
bool skipPast (const char*& p, size_t openLength, const char* close)
{
    const char* end = std::strstr (p + openLength, close);
    if (end == nullptr)
        return false;
    p = end + std::strlen (close);
    return true;
}

// p is just after the '<' of a start tag; moves past its '>' or "/>".
bool skipStartTag (const char*& p, int& depth)
{
    if (! isNameChar (*p))
        return false; // also refuses "<!DOCTYPE" and any other declaration

    while (isNameChar (*p))
        ++p;

    for (;;)
    {
        skipSpace (p);
        if (p[0] == '/' && p[1] == '>')
        {
            p += 2;
            return true;
        }
        if (*p == '>')
        {
            ++p;
            return ++depth <= maxNestingDepth;
        }

        if (! isNameChar (*p))
            return false;
        while (isNameChar (*p))
            ++p;
        skipSpace (p);
        if (*p++ != '=')
            return false;
        skipSpace (p);

        const char quote = *p;
        if (quote != '"' && quote != '\'')
            return false;
        ++p;
        while (*p != quote)
        {
            if (*p == 0)
                return false;
            if (*p != '&')
                ++p;
            else if (! skipEntity (p))
                return false;
        }
        ++p;
    }
}

bool isSafeToParse (const juce::String& text)
{
    const char* p = text.toRawUTF8();
    if (! juce::CharPointer_UTF8::isValidString (p, std::numeric_limits<int>::max()))
        return false;

    int depth = 0;
    while (*p != 0)
    {
        bool ok = true;
        if (*p == '&')
            ok = skipEntity (p);
        else if (*p != '<')
            ++p;
        else if (std::strncmp (p, "<!--", 4) == 0)
            ok = skipPast (p, 4, "-->");
        else if (std::strncmp (p, "<![CDATA[", 9) == 0)
            ok = skipPast (p, 9, "]]>");
        else if (p[1] == '?')
            ok = skipPast (p, 2, "?>");
        else if (p[1] == '/')
            ok = --depth >= 0 && skipPast (p, 2, ">");
        else
            ok = skipStartTag (++p, depth); // past the '<'

        if (! ok)
            return false;
    }
    return true;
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

    // Parsed from text, never from the file, so the parser cannot be pointed at other files.
    const auto text = file.loadFileAsString();
    const auto root = isSafeToParse (text) ? juce::XmlDocument::parse (text) : nullptr;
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
