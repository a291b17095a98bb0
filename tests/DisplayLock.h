#pragma once

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <sys/file.h>

#include <cstdlib>

namespace testutil
{
/** Keyboard focus and the system pointer are one per display, and test programs run in parallel
    on one display: a window of another program taking the focus or a click would spoil a test.
    A program that opens a window for input keeps the display to itself until it exits (a lock
    per display); programs that only render wait for nothing. */
inline void holdTheDisplay()
{
    static const int held = []
    {
        const auto display = juce::String (std::getenv ("DISPLAY")).retainCharacters ("0123456789");
        const auto path = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("dov-pointer-" + display + ".lock").getFullPathName();
        const int fd = ::open (path.toRawUTF8(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::flock (fd, LOCK_EX);
        return fd;
    }();
    (void) held;
}
} // namespace testutil
