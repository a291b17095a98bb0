/*
 * Takes an exclusive lock on a named file in the machine folder, trying again until a deadline
 * passes. The descriptor is kept only once the lock is held, so every earlier way out leaves the
 * object unlocked.
 */
#include "library/MachineLock.h"

#include "library/LibraryPaths.h"

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/file.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace ozm
{
#if ! JUCE_WINDOWS
MachineLock::MachineLock (const juce::String& name, int waitMs)
{
    const auto folder = paths::machineFolder();
    if (! folder.createDirectory())
        return;

    // O_NONBLOCK only keeps a fifo planted under the name from blocking the open.
    const int f = ::open (folder.getChildFile (name).getFullPathName().toRawUTF8(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (f < 0)
        return;

    struct stat info;
    if (::fstat (f, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_uid != ::geteuid())
    {
        ::close (f);
        return;
    }

    const auto start = juce::Time::getMillisecondCounter();
    for (;;)
    {
        if (::flock (f, LOCK_EX | LOCK_NB) == 0)
        {
            fd = f;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;
        // Unsigned subtraction stays right when the counter wraps: from 4294967290 to 10 is 16 ms.
        // A wait of zero or less allows one try.
        if (juce::Time::getMillisecondCounter() - start >= (juce::uint32) juce::jmax (0, waitMs))
            break;
        juce::Thread::sleep (2);
    }
    ::close (f);
}

MachineLock::~MachineLock()
{
    if (fd >= 0)
        ::close (fd); // releases the lock
}
#else
// Not built here: the framework's named mutex, with the same bounded wait.
MachineLock::MachineLock (const juce::String& name, int waitMs)
{
    named = std::make_unique<juce::InterProcessLock> ("Quorvane_DOV_" + name);
    // Here fd is only the flag behind isLocked(). Dropping the mutex on failure keeps the
    // destructor from exiting a lock that was never entered.
    if (named->enter (juce::jmax (0, waitMs)))
        fd = 0;
    else
        named.reset();
}

MachineLock::~MachineLock()
{
    if (named != nullptr)
        named->exit();
}
#endif
} // namespace ozm
