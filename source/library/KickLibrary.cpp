#include "library/KickLibrary.h"

#include "library/AudioFileOpener.h"
#include "library/DragFolder.h"
#include "library/LibraryPaths.h"
#include "library/NewFiles.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#if ! JUCE_WINDOWS
 #include <climits>
 #include <cstdlib>
#endif

namespace ozm::library
{
namespace
{
const char* const kSortHistoryFolder = "DOV Sort History";

/** No kick file is larger: the longest kick in 64-bit samples, with as much again for metadata. */
constexpr juce::int64 largestKickBytes = AudioFileLimits::maxSamples * (juce::int64) sizeof (double) * 2;

juce::String relativeToRoot (const juce::File& f, const juce::File& root)
{
    return ozm::paths::relativePath (f, root);
}

bool hasSupportedExtension (const juce::File& f, const juce::StringArray& extensions)
{
    return extensions.contains (f.getFileExtension().toLowerCase());
}

/** A kick is a regular file with an audio extension; a pipe or device named like one is not. */
bool isKickFile (const juce::File& f, const juce::StringArray& extensions)
{
    return hasSupportedExtension (f, extensions) && isRegularFile (f);
}

/** Everything below a folder, without entering linked folders: a link back up would make the
    walk endless, and one to elsewhere would pull the whole disk in. Linked files still count. */
juce::Array<juce::File> filesBelow (const juce::File& folder, int whatToLookFor,
                                   const juce::StringArray* kickExtensions = nullptr)
{
    // The standard walk takes each entry's type from the directory listing itself; JUCE's
    // iterator asks the file system twice per entry, which a library of thousands of kicks
    // feels on every refresh. Unreadable folders are skipped; an entry that vanishes mid-walk
    // does not end it. With kickExtensions, only kicks are kept (see isKickFile), and a plain
    // file's type needs no further question.
    namespace fs = std::filesystem;
    juce::Array<juce::File> found;
    std::error_code error;
    fs::recursive_directory_iterator it (folder.getFullPathName().toStdString(),
                                         fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; ! error && it != end; it.increment (error))
    {
        std::error_code typeError;
        const bool isDirectory = it->is_directory (typeError); // a link counts as what it points to
        if (isDirectory ? (whatToLookFor & juce::File::findDirectories) == 0
                        : (whatToLookFor & juce::File::findFiles) == 0)
            continue;

        const juce::File file (juce::String::fromUTF8 (it->path().c_str()));
        if (kickExtensions != nullptr
            && (isDirectory || ! hasSupportedExtension (file, *kickExtensions) || ! it->is_regular_file (typeError)))
            continue;
        found.add (file);
    }
    return found;
}

/** The path with every link on the way resolved, as far as it exists; the rest as written. */
juce::File resolvedPath (const juce::File& f)
{
   #if JUCE_WINDOWS
    return f;
   #else
    // A dangling link counts as there, so that realpath refuses it rather than it being skipped.
    const auto isThere = [] (const juce::File& e) { return e.exists() || e.isSymbolicLink(); };
    auto existing = f;
    juce::String rest;
    while (! isThere (existing) && existing.getParentDirectory() != existing)
    {
        rest = existing.getFileName() + (rest.isEmpty() ? juce::String() : "/" + rest);
        existing = existing.getParentDirectory();
    }

    char buffer[PATH_MAX];
    if (::realpath (existing.getFullPathName().toRawUTF8(), buffer) == nullptr)
        return {};

    const juce::File real (juce::String::fromUTF8 (buffer));
    return rest.isEmpty() ? real : real.getChildFile (rest);
   #endif
}

/** The kick is in the folder already, with the same bytes: under its own name, or its name
    with a number, as an earlier import of it got while another kick had the name. Sizes are
    compared first, so most files are never read. */
bool alreadyIn (const juce::File& folder, const juce::File& kick)
{
    const auto stem = kick.getFileNameWithoutExtension(), extension = kick.getFileExtension();
    // The numbers as getNonexistentChildFile adds them: "Kick2", or "Kick 1_2" after a digit.
    const auto numbered = juce::CharacterFunctions::isDigit (stem.getLastCharacter()) ? stem + "_" : stem;
    const auto size = kick.getSize();

    for (int n = 1; n < 1000; ++n)
    {
        const auto f = folder.getChildFile (n == 1 ? stem + extension : numbered + juce::String (n) + extension);
        if (! f.exists())
            return false;
        if (f.getSize() == size && isRegularFile (f) && sameContents (f, kick))
            return true;
    }
    return false;
}

/** Sorts files by a key with the framework's natural, case-insensitive comparison. Keys are
    worked out once per file, not once per comparison. */
template <typename KeyFn>
void sortNatural (juce::Array<juce::File>& files, KeyFn key)
{
    std::vector<std::pair<juce::String, juce::File>> keyed;
    keyed.reserve ((size_t) files.size());
    for (const auto& f : files)
        keyed.emplace_back (key (f), f);

    std::sort (keyed.begin(), keyed.end(), [] (const auto& a, const auto& b)
               { return a.first.compareNatural (b.first) < 0; });

    files.clearQuick();
    for (auto& [k, f] : keyed)
        files.add (f);
}
} // namespace

namespace
{
/** The plug-in bundle holding a binary (a folder named *.vst3, *.component, *.vst or *.lv2 up to
    eight levels above it), or none for an application. */
juce::File findBundle (const juce::File& app)
{
    auto entry = app;
    for (int i = 0; i < 8 && entry.exists(); ++i)
    {
        if (entry.isDirectory())
        {
            const auto name = entry.getFileName();
            if (name.endsWithIgnoreCase (".vst3") || name.endsWithIgnoreCase (".component")
                || name.endsWithIgnoreCase (".vst") || name.endsWithIgnoreCase (".lv2"))
                return entry;
        }
        entry = entry.getParentDirectory();
    }
    return {};
}
} // namespace

juce::File findPresetsFolder (const juce::File& app)
{
    static const juce::String kPresetsFolderName ("DOV Presets");

    const auto bundle = findBundle (app);

    // LV2 hosts take every folder beside a bundle for another bundle, so an LV2's kicks live inside it.
    const auto candidate = bundle.getFileName().endsWithIgnoreCase (".lv2")
                               ? bundle.getChildFile (kPresetsFolderName)
                               : (bundle != juce::File() ? bundle : app).getParentDirectory().getChildFile (kPresetsFolderName);

    if (candidate.isDirectory())
        return candidate;

    const auto systemWide = juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory)
                                .getChildFile ("Application Support")
                                .getChildFile ("Quorvane")
                                .getChildFile ("DOV")
                                .getChildFile ("Presets");
    if (systemWide.isDirectory())
        return systemWide;

    return candidate;
}

juce::File findInstalledManual (const juce::File& app)
{
    const auto bundle = findBundle (app);
    const auto folder = (bundle != juce::File() ? bundle : app).getParentDirectory();
    const auto lib = folder.getParentDirectory();

    // Only the layout an install gives: P/lib/dov, P/lib/vst3 or P/lib/lv2.
    if (! juce::StringArray { "dov", "vst3", "lv2" }.contains (folder.getFileName()) || lib.getFileName() != "lib")
        return {};

    const auto manual = lib.getParentDirectory().getChildFile ("share/doc/dov/DOV-User-Manual.pdf");
    return manual.existsAsFile() ? manual : juce::File();
}

juce::StringArray supportedAudioExtensions()
{
    static const juce::StringArray cached = []
    {
        juce::StringArray result;
        for (auto* format : basicAudioFormats())
        {
            for (auto ext : format->getFileExtensions())
            {
                ext = ext.trim().toLowerCase();
                if (ext.isEmpty())
                    continue;
                if (! ext.startsWith ("."))
                    ext = "." + ext;
                result.addIfNotAlreadyThere (ext);
            }
        }

        if (result.isEmpty())
            result = { ".wav", ".aif", ".aiff" };

        return result;
    }();

    return cached;
}

juce::File presetsFolder()
{
    return findPresetsFolder (juce::File::getSpecialLocation (juce::File::currentApplicationFile));
}

juce::Array<juce::File> scanInstalledKicks (const juce::File& folder)
{
    if (! folder.isDirectory())
        return {};

    const auto extensions = supportedAudioExtensions();
    juce::Array<juce::File> result;

    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (isKickFile (f, extensions))
            result.add (f);

    sortNatural (result, [] (const juce::File& f) { return f.getFileName(); });
    return result;
}

std::vector<juce::File> allKicks()
{
    auto files = scanInstalledKicks (presetsFolder());
    files.addArray (scanUserKicks());
    return { files.begin(), files.end() };
}

bool isUserKick (const juce::File& f)
{
    return f.isAChildOf (ozm::paths::userKicksRoot());
}

bool staysInsideUserKicks (const juce::File& f)
{
    const auto root = ozm::paths::userKicksRoot();
    if (! f.isAChildOf (root))
        return false;

    // The entry itself is not resolved: a linked kick is moved or trashed as the link.
    const auto parent = resolvedPath (f.getParentDirectory());
    const auto realRoot = resolvedPath (root);
    return parent != juce::File() && realRoot != juce::File() && (parent == realRoot || parent.isAChildOf (realRoot));
}

juce::String userKickFolderOf (const juce::File& f)
{
    const auto root = ozm::paths::userKicksRoot();
    if (f == root || ! f.isAChildOf (root))
        return {};

    const auto rel = relativeToRoot (f, root);
    const int slash = rel.lastIndexOfChar ('/');
    return slash > 0 ? rel.substring (0, slash) : juce::String();
}

juce::File userKickFolderFile (const juce::String& folder)
{
    const auto root = ozm::paths::userKicksRoot();
    if (folder.isEmpty())
        return root;

    // Resolve "." and ".." ourselves: JUCE leaves a trailing ".." in place, and a name that
    // climbs out of the library (or is absolute) must fall back to the root.
    if (juce::File::isAbsolutePath (folder))
        return root;

    juce::StringArray parts;
    for (const auto& part : juce::StringArray::fromTokens (folder.replaceCharacter ('\\', '/'), "/", {}))
    {
        if (part.isEmpty() || part == ".")
            continue;

        if (part == "..")
        {
            if (parts.isEmpty())
                return root;
            parts.remove (parts.size() - 1);
            continue;
        }

        parts.add (part);
    }

    const auto candidate = root.getChildFile (parts.joinIntoString ("/"));
    return candidate.isAChildOf (root) ? candidate : root;
}

juce::Array<juce::File> scanUserKicks()
{
    const auto root = ozm::paths::userKicksRoot();
    if (! root.isDirectory())
        return {};

    const auto extensions = supportedAudioExtensions();
    const auto sortHistory = root.getChildFile (kSortHistoryFolder);
    juce::Array<juce::File> result;

    for (const auto& f : filesBelow (root, juce::File::findFiles, &extensions))
        if (! f.isAChildOf (sortHistory))
            result.add (f);

    sortNatural (result, [&root] (const juce::File& f) { return relativeToRoot (f, root); });
    return result;
}

juce::StringArray scanUserFolders()
{
    const auto root = ozm::paths::userKicksRoot();
    if (! root.isDirectory())
        return {};

    juce::StringArray result;

    for (const auto& d : filesBelow (root, juce::File::findDirectories))
    {
        if (d.isSymbolicLink())
            continue; // never entered by the scans, so it would always look empty

        const auto name = relativeToRoot (d, root);

        if (name.isEmpty() || name == kSortHistoryFolder || name.startsWith (juce::String (kSortHistoryFolder) + "/"))
            continue;

        bool hidden = false;
        for (const auto& part : juce::StringArray::fromTokens (name, "/", {}))
            hidden = hidden || part.startsWithChar ('.');

        if (! hidden)
            result.add (name);
    }

    result.sortNatural();
    return result;
}

juce::Array<juce::File> importUserKicks (const juce::Array<juce::File>& files, const juce::String& folder)
{
    juce::Array<juce::File> imported;
    const auto root = ozm::paths::userKicksRoot();
    const auto destination = userKickFolderFile (folder);

    if (! makeFolder (destination))
        return imported;

    struct Pending
    {
        juce::File file;
        juce::String subfolder;
    };

    std::vector<Pending> pending;

    for (const auto& input : files)
    {
        if (input.isDirectory())
        {
            // A library folder, or a folder holding the library, is never imported into itself.
            if (input == root || root.isAChildOf (input) || input.isAChildOf (root))
                continue;

            const auto name = input.getFileName();
            for (const auto& f : filesBelow (input, juce::File::findFiles))
            {
                const auto parent = f.getParentDirectory();
                const auto sub = parent == input
                                     ? name
                                     : name + "/" + parent.getRelativePathFrom (input).replaceCharacter ('\\', '/');
                pending.push_back ({ f, sub });
            }
        }
        else
        {
            pending.push_back ({ input, {} });
        }
    }

    const auto extensions = supportedAudioExtensions();

    for (const auto& p : pending)
    {
        const auto& source = p.file;

        if (! isKickFile (source, extensions) || ozm::dragfolder::contains (source))
            continue;

        // Only what loadSample would take: a kick that can't be loaded has no place in the library.
        if (openWholeAudioFile (basicAudioFormats(), source).reader == nullptr)
            continue;

        const auto target = p.subfolder.isEmpty() ? destination : destination.getChildFile (p.subfolder);

        // Checked on the file itself, so that a linked folder on the way counts too.
        if (! staysInsideUserKicks (target.getChildFile (source.getFileName())) || ! makeFolder (target))
            continue;

        if (alreadyIn (target, source))
            continue;

        const auto dest = makeUnderFreeName (target, source.getFileNameWithoutExtension(), source.getFileExtension(), false,
                                             [&source] (const juce::File& f)
                                             { return copyToNewFile (source, f, largestKickBytes); });
        if (dest == juce::File())
            continue;

        // The source may have changed between the check and the copy (a file still being
        // written): only a copy that is a kick itself stays.
        if (openWholeAudioFile (basicAudioFormats(), dest).reader == nullptr)
        {
            dest.deleteFile();
            continue;
        }

        imported.add (dest);
    }

    return imported;
}
} // namespace ozm::library
