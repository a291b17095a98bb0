#include "library/Trash.h"

#include "library/NewFiles.h"

#if JUCE_LINUX || JUCE_BSD
 #include <cerrno>
 #include <cstdlib>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

#include <cstring>
#include <string>

namespace ozm::trash
{
juce::String encodeTrashPath (const juce::String& path)
{
    static const std::string unreserved = "-_.!~*'()/";
    static const char* const hex = "0123456789ABCDEF";
    std::string out;

    for (const char* p = path.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = (unsigned char) *p;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                           || unreserved.find ((char) c) != std::string::npos;
        if (plain)
        {
            out += (char) c;
        }
        else
        {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }

    return juce::String (out);
}

juce::File homeTrashFolder()
{
    // The base directory spec ignores a relative XDG_DATA_HOME.
    const char* dataHome = std::getenv ("XDG_DATA_HOME");
    if (dataHome != nullptr && juce::File::isAbsolutePath (dataHome))
        return juce::File (juce::String::fromUTF8 (dataHome)).getChildFile ("Trash");

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share/Trash");
}

#if JUCE_LINUX || JUCE_BSD
namespace
{
bool isThere (const juce::File& f)
{
    struct stat info;
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0;
}

/** The trash and its two folders are private to the user. */
bool makeFolder (const juce::File& dir)
{
    if (dir.isDirectory())
        return true;
    if (isThere (dir) || ! dir.getParentDirectory().createDirectory())
        return false;
    return ::mkdir (dir.getFullPathName().toRawUTF8(), 0700) == 0 || dir.isDirectory();
}

bool writeAll (int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        const auto n = ::write (fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t) n;
    }
    return true;
}

/** The longest name, in bytes, the folder's file system takes. */
size_t longestName (const juce::File& folder)
{
    const auto limit = ::pathconf (folder.getFullPathName().toRawUTF8(), _PC_NAME_MAX);
    return limit > 0 ? (size_t) limit : 255;
}

/** The leading characters of the text that fit in the given number of UTF-8 bytes. */
juce::String cutToBytes (const juce::String& text, size_t bytes)
{
    size_t used = 0;
    int characters = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p, ++characters)
    {
        used += juce::CharPointer_UTF8::getBytesRequiredFor (*p);
        if (used > bytes)
            break;
    }
    return text.substring (0, characters);
}

/** The n-th name to try for a file in the trash: its own, then with ".2", ".3"... before the
    extension. A name too long for its info entry (the name and ".trashinfo") is cut short
    before the number and extension, as desktop trashes accept: the real name stays in Path=. */
juce::String trashName (const juce::File& file, int n, size_t longest)
{
    const auto number = n == 1 ? juce::String() : "." + juce::String (n);
    auto stem = file.getFileNameWithoutExtension(), extension = file.getFileExtension();
    if (extension.getNumBytesAsUTF8() > longest / 2) // not an extension to keep
    {
        stem = file.getFileName();
        extension = {};
    }

    const auto tail = number + extension;
    return cutToBytes (stem, longest - juce::jmin (longest, tail.getNumBytesAsUTF8())) + tail;
}

bool moveIntoTrash (const juce::File& file, const juce::File& trash)
{
    const auto files = trash.getChildFile ("files"), info = trash.getChildFile ("info");
    if (! makeFolder (trash) || ! makeFolder (files) || ! makeFolder (info))
        return false;

    const auto entry = (juce::String ("[Trash Info]\nPath=") + encodeTrashPath (file.getFullPathName())
                        + "\nDeletionDate=" + juce::Time::getCurrentTime().formatted ("%Y-%m-%dT%H:%M:%S") + "\n")
                           .toStdString();
    const size_t entrySuffix = std::strlen (".trashinfo");
    const auto longest = juce::jmin (longestName (info) - juce::jmin (longestName (info), entrySuffix), longestName (files));

    for (int n = 1; n <= 10000; ++n)
    {
        const auto candidate = trashName (file, n, longest);
        const auto infoFile = info.getChildFile (candidate + ".trashinfo");
        const auto target = files.getChildFile (candidate);

        // The info entry, created exclusively, is what reserves a name in the trash.
        const int fd = ::open (infoFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            return false;
        }

        if (isThere (target)) // left behind without its entry
        {
            ::close (fd);
            ::unlink (infoFile.getFullPathName().toRawUTF8());
            continue;
        }

        const bool written = writeAll (fd, entry);
        const bool closed = ::close (fd) == 0;

        // Never over a file that appeared meanwhile; to another file system, a checked copy.
        const auto moved = written && closed ? library::moveToNewName (file, target) : library::NewFileResult::failed;
        if (moved == library::NewFileResult::done)
            return true;

        ::unlink (infoFile.getFullPathName().toRawUTF8());
        if (moved != library::NewFileResult::nameTaken)
            return false;
    }

    return false;
}
} // namespace

Outcome moveToTrash (const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || ! isThere (file))
        return Outcome::failed;

    // A kick no trash takes stays where it is: it is never deleted for good instead.
    return moveIntoTrash (file, homeTrashFolder()) ? Outcome::trashed : Outcome::failed;
}
#else
Outcome moveToTrash (const juce::File& file)
{
    if (! file.exists())
        return Outcome::failed;

    return file.moveToTrash() && ! file.exists() ? Outcome::trashed : Outcome::failed;
}
#endif
} // namespace ozm::trash
