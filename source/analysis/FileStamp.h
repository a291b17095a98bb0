#pragma once

#include <juce_core/juce_core.h>

#include <optional>

struct stat;

namespace ozm
{
/** What tells, without reading a file, whether it is still the file an analysis was made of. The
    size and modification time alone miss a kick replaced by another of the same size within the
    clock's step, or copied with its time kept (cp -p, rsync -a, touch -r): either gives the path
    a new inode or a new change time, which no program can set. */
struct FileStamp
{
    juce::int64 size = 0;
    juce::int64 modified = 0; // modification time, ns since 1970
    juce::int64 changed = 0;  // status change time, ns since 1970
    juce::uint64 inode = 0;

    /** The stamp of a regular file (a link is followed to it); nothing for anything else, or
        when the file cannot be looked at. */
    static std::optional<FileStamp> of (const juce::File& file);

    /** The same from what stat() gave. */
    static std::optional<FileStamp> of (const struct stat& info);

    bool operator== (const FileStamp& other) const noexcept
    {
        return size == other.size && modified == other.modified && changed == other.changed && inode == other.inode;
    }
    bool operator!= (const FileStamp& other) const noexcept { return ! operator== (other); }
};
} // namespace ozm
