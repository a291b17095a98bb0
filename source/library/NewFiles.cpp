/*
 * Copies, writes and moves files to names that must still be free, and tells a taken name apart
 * from other failures. That difference drives makeUnderFreeName, which runs a caller's operation
 * on one candidate name after another for as long as the answer is nameTaken. With the POSIX
 * calls, creating the target is itself the test that the name is free, and a target left
 * incomplete is unlinked again. A move tries a rename first, then a hard link, then a copy
 * followed by removing the old name.
 */
#include "library/NewFiles.h"

#include <cstring>
#include <limits>

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <cstdio>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace ozm::library
{
namespace
{
constexpr size_t copyChunk = 65536;
}

#if ! JUCE_WINDOWS
namespace
{
// Points into the File's own string, so it is good only while that File lives unchanged.
const char* path (const juce::File& f) { return f.getFullPathName().toRawUTF8(); }

/** Closes on every way out. */
struct Descriptor
{
    int fd = -1;
    explicit Descriptor (int d) : fd (d) {}
    ~Descriptor() { closeNow(); }
    // Reports whether the close worked, because a write error may show only then. Clearing fd
    // keeps the destructor from closing the same number twice.
    bool closeNow()
    {
        const bool ok = fd < 0 || ::close (fd) == 0;
        fd = -1;
        return ok;
    }
    JUCE_DECLARE_NON_COPYABLE (Descriptor)
};

/** Opens the target for writing only when nothing at all is at its path. */
int createExclusively (const juce::File& target, NewFileResult& whyNot)
{
    // O_EXCL makes the test and the creation one step, so of two processes only one gets the name.
    // A dangling link at the path counts as taken too.
    const int fd = ::open (path (target), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        whyNot = errno == EEXIST ? NewFileResult::nameTaken : NewFileResult::failed;
    return fd;
}

bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        // A write may take only part: if 40000 of 65536 bytes go out, the next round sends the
        // other 25536.
        const auto n = ::write (fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure, or the loop could spin without getting anywhere.
        if (n <= 0)
            return false;
        data += n;
        size -= (size_t) n;
    }
    return true;
}

// May return fewer bytes than asked for, 0 at the end and a negative number on an error other than
// an interruption.
juce::int64 readSome (int fd, char* buffer, size_t size)
{
    for (;;)
    {
        const auto n = ::read (fd, buffer, size);
        if (n >= 0 || errno != EINTR)
            return (juce::int64) n;
    }
}

bool sameVersion (const struct stat& a, const struct stat& b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

/** The source's bytes as they were when it was opened, or false. */
bool copyOpened (int in, const struct stat& before, int out)
{
    juce::HeapBlock<char> buffer (copyChunk);
    // Counts down from the size at opening: 150000 bytes go as 65536, 65536 and 18928. An empty
    // source skips the loop but still has to pass the checks at the end.
    for (auto left = (juce::int64) before.st_size; left > 0;)
    {
        const auto n = readSome (in, buffer, (size_t) juce::jmin (left, (juce::int64) copyChunk));
        if (n <= 0 || ! writeAll (out, buffer, (size_t) n))
            return false; // cut short, unreadable, or the disk is full
        left -= n;
    }

    struct stat after;
    return readSome (in, buffer, 1) == 0 // nothing was added
           && ::fstat (in, &after) == 0 && sameVersion (before, after);
}
} // namespace

NewFileResult copyToNewFile (const juce::File& source, const juce::File& target, juce::int64 maxBytes, bool syncToDisk)
{
    // Not blocking: a pipe put in the kick's place must not hold the caller up.
    Descriptor in (::open (path (source), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat before;
    // The source is checked before the target is created, so an unfit one leaves nothing behind.
    if (in.fd < 0 || ::fstat (in.fd, &before) != 0 || ! S_ISREG (before.st_mode) || before.st_size > maxBytes)
        return NewFileResult::failed;

    auto result = NewFileResult::done;
    // On failure result already holds the reason, nameTaken or failed.
    Descriptor out (createExclusively (target, result));
    if (out.fd < 0)
        return result;

    const bool copied = copyOpened (in.fd, before, out.fd) && (! syncToDisk || ::fsync (out.fd) == 0);
    // closeNow() comes first so that it runs even when the copy failed; the other way round, &&
    // would skip it.
    if (out.closeNow() && copied)
        return NewFileResult::done;

    ::unlink (path (target));
    return NewFileResult::failed;
}

// Empty data gives an empty file, since writeAll then has nothing to do and succeeds.
NewFileResult writeNewFile (const juce::File& target, const juce::MemoryBlock& data)
{
    auto result = NewFileResult::done;
    Descriptor out (createExclusively (target, result));
    if (out.fd < 0)
        return result;

    const bool written = writeAll (out.fd, static_cast<const char*> (data.getData()), data.getSize());
    if (out.closeNow() && written)
        return NewFileResult::done;

    ::unlink (path (target));
    return NewFileResult::failed;
}

NewFileResult moveToNewName (const juce::File& file, const juce::File& target)
{
    const auto from = file.getFullPathName(), to = target.getFullPathName();
    int error = 0;

   #ifdef RENAME_NOREPLACE
    if (::renameat2 (AT_FDCWD, from.toRawUTF8(), AT_FDCWD, to.toRawUTF8(), RENAME_NOREPLACE) == 0)
        return NewFileResult::done;
    error = errno;
   #else
    // Leads into the hard-link branch, as a file system that refuses the flag does.
    error = EINVAL;
   #endif

    // A file system without the no-replace rename: a hard link claims the name just as surely.
    if (error == EINVAL || error == ENOSYS)
    {
        if (::link (from.toRawUTF8(), to.toRawUTF8()) == 0)
        {
            // For a moment the file has both names. If the old one can't be removed, the new one
            // is taken away again, so a failed move leaves the file where it was.
            if (::unlink (from.toRawUTF8()) == 0)
                return NewFileResult::done;
            ::unlink (to.toRawUTF8());
            return NewFileResult::failed;
        }
        error = errno;
        if (error == EPERM || error == EOPNOTSUPP)
            error = EXDEV; // no hard links here: copy as across file systems
    }

    if (error == EEXIST)
        return NewFileResult::nameTaken;
    if (error != EXDEV)
        return NewFileResult::failed;

    struct stat info;
    // lstat looks at the entry itself, so a link is made again as a link and not replaced by a
    // copy of what it points to.
    if (::lstat (from.toRawUTF8(), &info) != 0)
        return NewFileResult::failed;

    if (S_ISLNK (info.st_mode))
    {
        const auto linkTarget = file.getNativeLinkedTarget();
        if (linkTarget.isEmpty() || ::symlink (linkTarget.toRawUTF8(), to.toRawUTF8()) != 0)
            return errno == EEXIST ? NewFileResult::nameTaken : NewFileResult::failed;
    }
    else if (const auto copied = copyToNewFile (file, target, std::numeric_limits<juce::int64>::max(), true);
             copied != NewFileResult::done)
    {
        return copied;
    }
    else
    {
        ::chmod (to.toRawUTF8(), info.st_mode & 07777); // as a move keeps it
    }

    // The old name goes only once the new entry is complete; the copy above was synced to disk for
    // this reason.
    if (::unlink (from.toRawUTF8()) == 0)
        return NewFileResult::done;

    ::unlink (to.toRawUTF8());
    return NewFileResult::failed;
}
#else
// Without exclusive creation at hand: the same checks, with a short window between them.
NewFileResult copyToNewFile (const juce::File& source, const juce::File& target, juce::int64 maxBytes, bool)
{
    juce::FileInputStream in (source);
    if (! in.openedOk() || in.getTotalLength() > maxBytes)
        return NewFileResult::failed;
    if (target.exists())
        return NewFileResult::nameTaken;

    const auto size = in.getTotalLength();
    bool copied = false;
    {
        // The inner scope closes the stream before deleteFile() below, as Windows won't normally
        // delete a file that is still open.
        juce::FileOutputStream out (target);
        if (! out.openedOk())
            return NewFileResult::failed;
        // Both a short copy and a source with bytes left over count as failure.
        copied = out.writeFromInputStream (in, size) == size && in.isExhausted();
        out.flush();
        copied = copied && out.getStatus().wasOk();
    }

    if (copied)
        return NewFileResult::done;
    target.deleteFile();
    return NewFileResult::failed;
}

NewFileResult writeNewFile (const juce::File& target, const juce::MemoryBlock& data)
{
    if (target.exists())
        return NewFileResult::nameTaken;
    if (target.replaceWithData (data.getData(), data.getSize()))
        return NewFileResult::done;
    target.deleteFile();
    return NewFileResult::failed;
}

NewFileResult moveToNewName (const juce::File& file, const juce::File& target)
{
    // Has to come before moveFileTo(), which would replace an existing target.
    if (target.exists())
        return NewFileResult::nameTaken;
    return file.moveFileTo (target) ? NewFileResult::done : NewFileResult::failed;
}
#endif

// Returns the file made, or an empty File when make fails or 100 candidates were all taken. If
// "Kick.wav" is claimed between the choice of name and make, the next round sees it and offers
// "Kick (2).wav" when numbers go in brackets.
juce::File makeUnderFreeName (const juce::File& folder, const juce::String& stem, const juce::String& extension,
                              bool numbersInBrackets, const std::function<NewFileResult (const juce::File&)>& make)
{
    juce::File previous;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto candidate = folder.getNonexistentChildFile (stem, extension, numbersInBrackets);
        // The same name again: what holds it is invisible to the framework (a dangling link).
        if (candidate == previous)
            return {};

        switch (make (candidate))
        {
            case NewFileResult::done:      return candidate;
            case NewFileResult::nameTaken: previous = candidate; break;
            case NewFileResult::failed:    return {};
        }
    }
    return {};
}

// The isDirectory() test accepts a folder that another process made just as our own attempt
// failed.
bool makeFolder (const juce::File& folder)
{
    // Each round gets at least one level further when another process is making the same path.
    for (int attempt = 0; attempt < 8; ++attempt)
        if (folder.createDirectory().wasOk() || folder.isDirectory())
            return true;
    return false;
}

// Files of different length are told apart without reading them; two empty files are equal. A file
// that can't be opened equals nothing, not even itself.
bool sameContents (const juce::File& a, const juce::File& b)
{
    juce::FileInputStream first (a), second (b);
    if (! first.openedOk() || ! second.openedOk() || first.getTotalLength() != second.getTotalLength())
        return false;

    juce::HeapBlock<char> x (copyChunk), y (copyChunk);
    for (;;)
    {
        // Both files are read in equal steps, so differing counts mean that one was cut short or
        // failed.
        const int n = first.read (x, (int) copyChunk);
        if (n != second.read (y, (int) copyChunk) || n < 0)
            return false;
        if (n == 0)
            return true;
        if (std::memcmp (x, y, (size_t) n) != 0)
            return false;
    }
}
} // namespace ozm::library
