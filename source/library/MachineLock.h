#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace ozm
{
/** An exclusive lock shared by this user's own processes and threads, held for the life of the
    object: the read-modify-write of one of the program's files in the machine folder.

    The lock is a file in the machine folder (machineFolder() / name), created with mode 0600
    and opened without following a link; a file there that is not a plain file of this user's
    is never used. The wait is bounded: when the lock can't be had in time, isLocked() is false
    and the caller must leave the file alone. On Linux the lock is flock(), so two threads of
    one process exclude each other as two processes do. */
class MachineLock
{
public:
    /** Enough for any other instance's read-modify-write of a small file, short enough that a
        host loading a project never waits long on one that has hung. */
    static constexpr int defaultWaitMs = 2000;

    explicit MachineLock (const juce::String& name, int waitMs = defaultWaitMs);
    ~MachineLock();

    bool isLocked() const noexcept { return fd >= 0; }

private:
    int fd = -1;
   #if JUCE_WINDOWS
    std::unique_ptr<juce::InterProcessLock> named;
   #endif

    JUCE_DECLARE_NON_COPYABLE (MachineLock)
};
} // namespace ozm
