#pragma once

#include <juce_core/juce_core.h>

#if JUCE_LINUX
 #include <sys/resource.h>
 #include <unistd.h>
#endif

namespace ozm
{
/** Puts the calling thread below the normal priority, so that the host's threads and the window
    come first. JUCE leaves every thread that is not real-time at the normal priority on Linux,
    whatever it was started with, so the thread's own nice value does it. */
inline void lowerThisThreadsPriority() noexcept
{
   #if JUCE_LINUX
    constexpr int backgroundNice = 10;
    setpriority (PRIO_PROCESS, (id_t) gettid(), backgroundNice);
   #endif
}
} // namespace ozm
