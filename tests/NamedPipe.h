#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testutil
{
/** A named pipe (FIFO) named like a kick. Opening it for reading waits for a writer, so code that
    does would hang: a watcher notices every reader and lets it go at once (it opens the pipe for
    writing and closes it, so the reader sees an empty file), which turns a hang into a failure. */
class NamedPipe
{
public:
    explicit NamedPipe (const juce::File& f) : file (f)
    {
        file.getParentDirectory().createDirectory();
        made = ::mkfifo (file.getFullPathName().toRawUTF8(), 0644) == 0;
        watcher = std::thread ([this] { watch(); });
    }

    ~NamedPipe()
    {
        stop = true;
        watcher.join();
        file.deleteFile();
    }

    bool isValid() const { return made; }

    /** True once anything opened the pipe for reading. */
    bool wasOpened() const { return opened.load(); }

    const juce::File file;

private:
    void watch()
    {
        const auto path = file.getFullPathName().toStdString();

        while (! stop.load())
        {
            // Opening for writing without blocking succeeds only while a reader has it open.
            const int fd = ::open (path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
            {
                opened = true;
                ::close (fd);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    bool made = false;
    std::atomic<bool> stop { false }, opened { false };
    std::thread watcher;

    JUCE_DECLARE_NON_COPYABLE (NamedPipe)
};
} // namespace testutil
