/*
 * Chooses, creates, recognises and tidies the folder that dragged-out files pass through. root()
 * picks the path, openInstanceFolder() makes it together with a subfolder named by an instance id,
 * and removeOldDrags() later works on a root that was found ready. contains() is separate: it
 * compares names and parent folders and changes nothing. Nothing is remembered between calls, so
 * the UUID form of a folder's name is what marks it as one to tidy. The POSIX branch checks
 * ownership and modes itself and tidies through descriptors, while the Windows branch relies on
 * the framework.
 */
#include "library/DragFolder.h"

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <climits>
 #include <cstdlib>
 #include <dirent.h>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

#include <limits>
#include <string>
#include <vector>

namespace ozm::dragfolder
{
namespace
{
constexpr const char* folderName = "DOV Drag";
constexpr juce::int64 ownFilesMs = 5 * 60 * 1000;
constexpr juce::int64 goneInstanceMs = 24 * 60 * 60 * 1000;
// The lowest value there is, so "age > anyAge" also holds for a file dated after now, whose age is
// negative. With 0 such a file would stay and keep its folder from being removed.
constexpr juce::int64 anyAge = std::numeric_limits<juce::int64>::min();

juce::File temporaryFolder()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory);
}

// Takes any user's number, not just this one's: "DOV Drag-1000" passes, "DOV Drag-" and "DOV
// Drag-me" do not.
bool isDragFolderName (const juce::String& name)
{
    const auto perUser = juce::String (folderName) + "-";
    if (name == folderName)
        return true;
    const auto uid = name.substring (perUser.length());
    return name.startsWith (perUser) && uid.isNotEmpty() && uid.containsOnly ("0123456789");
}

// Works on raw bytes so that directory entries can be tested without conversion. The 36 characters
// are 32 hex digits and dashes at 8, 13, 18 and 23; upper-case hex is refused.
bool isInstanceId (const std::string& name)
{
    if (name.size() != 36)
        return false;
    for (size_t i = 0; i < name.size(); ++i)
    {
        const char c = name[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : ! ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

#if ! JUCE_WINDOWS
/** A real folder, not a link, owned by this user, that no one else may write to. */
bool isPrivateFolder (const struct stat& info)
{
    // Expects info from lstat, fstat or a no-follow fstatat, since a plain stat would describe a
    // link's target. Read access for others is accepted: mode 0755 passes, 0775 does not.
    return S_ISDIR (info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// An empty File means "not usable" and makes root() fall back to the temporary folder.
juce::File runtimeFolder()
{
    const char* dir = std::getenv ("XDG_RUNTIME_DIR");
    if (dir == nullptr || ! juce::File::isAbsolutePath (juce::String::fromUTF8 (dir)))
        return {};

    const juce::File folder (juce::String::fromUTF8 (dir));
    struct stat info;
    if (::lstat (folder.getFullPathName().toRawUTF8(), &info) != 0 || ! isPrivateFolder (info))
        return {};
    return folder;
}

/** The path with every link resolved, or empty when it can't be resolved. */
juce::String resolvedPath (const juce::File& f)
{
    char buffer[PATH_MAX];
    // Fails when part of the path does not exist, so a file not yet written has no resolved path.
    if (::realpath (f.getFullPathName().toRawUTF8(), buffer) == nullptr)
        return {};
    return juce::String::fromUTF8 (buffer);
}

/** mkdir never follows a link in its last component: what is already there is judged as it is. */
Access makePrivateFolder (const juce::File& dir)
{
    const auto* path = dir.getFullPathName().toRawUTF8();
    // EEXIST is not a failure here: the lstat below decides whether what is already there will do.
    if (::mkdir (path, 0700) != 0 && errno != EEXIST)
        return Access::unavailable;

    struct stat info;
    if (::lstat (path, &info) != 0)
        return Access::unavailable;
    return isPrivateFolder (info) ? Access::ready : Access::notPrivate;
}

/** Names in an open folder, as the raw bytes the file system holds. */
std::vector<std::string> entryNames (int dirFd)
{
    std::vector<std::string> names;
    // closedir() closes the descriptor it was given, and callers still need dirFd, so a duplicate
    // is listed. The two share one read position, so a second listing through the same dirFd would
    // start where the first ended.
    const int listFd = ::dup (dirFd);
    if (listFd < 0)
        return names;

    DIR* dir = ::fdopendir (listFd);
    if (dir == nullptr)
    {
        ::close (listFd);
        return names;
    }

    // Names are collected before anything is deleted, so the folder does not change under readdir.
    while (const auto* entry = ::readdir (dir))
    {
        const std::string name (entry->d_name);
        if (name != "." && name != "..")
            names.push_back (name);
    }
    ::closedir (dir);
    return names;
}

juce::int64 ageMs (const struct stat& info, juce::Time now)
{
    // Negative for a file dated after now. The file's time counts in whole seconds, so the age can
    // come out up to 999 ms too high.
    return now.toMilliseconds() - (juce::int64) info.st_mtime * 1000;
}

/** Deletes the plain ".wav" files of one instance folder that are older than minAgeMs. */
void removeWavFiles (int dirFd, juce::int64 minAgeMs, juce::Time now)
{
    static const std::string wav = ".wav";
    for (const auto& name : entryNames (dirFd))
    {
        // The match is case-sensitive, and a file named just ".wav" is left alone.
        if (name.size() <= wav.size() || name.compare (name.size() - wav.size(), wav.size(), wav) != 0)
            continue;

        struct stat info;
        if (::fstatat (dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (info.st_mode)
            && info.st_uid == ::geteuid() && ageMs (info, now) > minAgeMs)
            ::unlinkat (dirFd, name.c_str(), 0);
    }
}
#endif
} // namespace

bool isInstanceId (const juce::String& id)
{
    return isInstanceId (id.toStdString());
}

#if ! JUCE_WINDOWS
juce::File root()
{
    const auto runtime = runtimeFolder();
    if (runtime != juce::File())
        return runtime.getChildFile (folderName);
    // The temporary folder may be shared between users, so the user id keeps their roots apart, as
    // in "DOV Drag-1000". The runtime folder was already checked to be this user's.
    return temporaryFolder().getChildFile (juce::String (folderName) + "-" + juce::String ((juce::int64) ::geteuid()));
}

InstanceFolder openInstanceFolder (const juce::String& instanceId)
{
    InstanceFolder result;
    // Tested before anything is created: an empty id would name the root itself, and one with ".."
    // could lead out of it.
    if (! isInstanceId (instanceId))
        return result;

    const auto dir = root();
    // The root must pass before anything is made inside it, because whoever can write to it could
    // replace the instance folder.
    result.access = makePrivateFolder (dir);
    if (result.access != Access::ready)
        return result;

    const auto folder = dir.getChildFile (instanceId);
    result.access = makePrivateFolder (folder);
    if (result.access == Access::ready)
    {
        result.root = dir;
        result.folder = folder;
    }
    return result;
}

bool contains (const juce::File& file)
{
    // The folders a drag folder sits in, as given and as resolved.
    juce::StringArray places;
    // Both spellings are kept because either may turn up in a path: where /tmp is a link to
    // /private/tmp, both are listed.
    const auto addPlace = [&places] (const juce::File& f)
    {
        places.addIfNotAlreadyThere (f.getFullPathName());
        const auto resolved = resolvedPath (f);
        if (resolved.isNotEmpty())
            places.addIfNotAlreadyThere (resolved);
    };
    addPlace (temporaryFolder());
    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"))
        if (juce::File::isAbsolutePath (juce::String::fromUTF8 (runtime)))
            addPlace (juce::File (juce::String::fromUTF8 (runtime)));

    const auto below = [&places] (juce::File f)
    {
        // Climbs from the file itself to the top, where a folder is its own parent. For /tmp/DOV
        // Drag-1000/<id>/kick.wav the third step finds the drag folder with /tmp as its parent. A
        // "DOV Drag" folder elsewhere, say among the user's music, does not count.
        for (auto parent = f.getParentDirectory(); parent != f; f = parent, parent = f.getParentDirectory())
            if (isDragFolderName (f.getFileName()) && places.contains (parent.getFullPathName()))
                return true;
        return false;
    };

    if (below (file))
        return true;
    // Second try with links followed, for a path that reaches a drag folder through a link
    // somewhere else.
    const auto resolved = resolvedPath (file);
    return resolved.isNotEmpty() && below (juce::File (resolved));
}

void removeOldDrags (const juce::File& readyRoot, const juce::String& instanceId, juce::Time now)
{
    const int rootFd = ::open (readyRoot.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (rootFd < 0)
        return;

    struct stat rootInfo;
    // Checked again on the open descriptor, as the path may have come to name another folder since
    // openInstanceFolder() looked.
    if (::fstat (rootFd, &rootInfo) == 0 && isPrivateFolder (rootInfo))
    {
        const auto own = instanceId.toStdString();
        for (const auto& name : entryNames (rootFd))
        {
            if (! isInstanceId (name))
                continue;

            struct stat info;
            if (::fstatat (rootFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || ! S_ISDIR (info.st_mode)
                || info.st_uid != ::geteuid())
                continue;

            const bool isOwn = name == own;
            // The own folder is entered at any age. Adding or removing a file renews a folder's
            // time, so another instance that still does so stays under the 24 hours.
            if (! isOwn && ageMs (info, now) <= goneInstanceMs)
                continue;

            // Opened by descriptor, so that a folder swapped for a link meanwhile is not entered.
            const int dirFd = ::openat (rootFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (dirFd < 0)
                continue;
            // In the own folder a file 6 minutes old goes and one 4 minutes old stays, as a drop
            // may still be reading it.
            removeWavFiles (dirFd, isOwn ? ownFilesMs : anyAge, now);
            ::close (dirFd);

            if (! isOwn)
                ::unlinkat (rootFd, name.c_str(), AT_REMOVEDIR); // fails, harmlessly, unless empty
        }
    }
    ::close (rootFd);
}
#else
// The temporary folder is the user's own here; the framework's calls suffice.
juce::File root()
{
    return temporaryFolder().getChildFile (folderName);
}

InstanceFolder openInstanceFolder (const juce::String& instanceId)
{
    InstanceFolder result;
    const auto folder = root().getChildFile (instanceId);
    // The id is tested first, so a bad one creates nothing. createDirectory() also makes the
    // missing root. This branch reports ready or unavailable, not notPrivate.
    if (isInstanceId (instanceId) && folder.createDirectory())
        result = { Access::ready, root(), folder };
    return result;
}

bool contains (const juce::File& file)
{
    return file == root() || file.isAChildOf (root());
}

void removeOldDrags (const juce::File& readyRoot, const juce::String& instanceId, juce::Time now)
{
    for (const auto& d : readyRoot.findChildFiles (juce::File::findDirectories, false, "*"))
    {
        const bool isOwn = d.getFileName() == instanceId;
        // The direct subfolders are judged as in the POSIX branch: by name, not a link, and over
        // 24 hours old unless it is the own one.
        if (! isInstanceId (d.getFileName()) || d.isSymbolicLink()
            || (! isOwn && (now - d.getLastModificationTime()).inMilliseconds() <= goneInstanceMs))
            continue;
        for (const auto& f : d.findChildFiles (juce::File::findFiles, false, "*.wav"))
            if (! f.isSymbolicLink() && (now - f.getLastModificationTime()).inMilliseconds() > (isOwn ? ownFilesMs : anyAge))
                f.deleteFile();
        // Does not delete recursively, so a folder that still holds something stays.
        if (! isOwn)
            d.deleteFile();
    }
}
#endif
} // namespace ozm::dragfolder
