/*
 * Turns what stat reports into a stamp for regular files, with both times joined into single
 * nanosecond counts.
 */
#include "analysis/FileStamp.h"

#include <sys/stat.h>

namespace ozm
{
std::optional<FileStamp> FileStamp::of (const struct stat& info)
{
    if (! S_ISREG (info.st_mode))
        return std::nullopt;
    constexpr juce::int64 nsPerSecond = 1000000000;
    FileStamp s;
    s.size = (juce::int64) info.st_size;
    // Seconds are widened before scaling, so 2 s and 5 ns give 2000000005 without overflowing 32
    // bits.
    s.modified = (juce::int64) info.st_mtim.tv_sec * nsPerSecond + (juce::int64) info.st_mtim.tv_nsec;
    s.changed = (juce::int64) info.st_ctim.tv_sec * nsPerSecond + (juce::int64) info.st_ctim.tv_nsec;
    s.inode = (juce::uint64) info.st_ino;
    return s;
}

std::optional<FileStamp> FileStamp::of (const juce::File& file)
{
    struct stat info;
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return std::nullopt;
    return of (info);
}
} // namespace ozm
