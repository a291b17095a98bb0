/*
 * Reduces a file to its size and modification time, then judges a stored row current when both
 * figures and its analysis version match.
 */
#include "analysis/CurrentRow.h"

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace ozm::analysis
{
std::optional<Stamp> stampOf (const juce::File& file)
{
   #if JUCE_WINDOWS
    if (! file.existsAsFile())
        return std::nullopt;
    return Stamp { file.getSize(), file.getLastModificationTime().toMilliseconds() };
   #else
    // One stat, following links; whole seconds, as juce::File gives the time.
    const auto path = file.getFullPathName();
    struct stat info;
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return std::nullopt;
    return Stamp { (juce::int64) info.st_size, (juce::int64) info.st_mtime * 1000 };
   #endif
}

bool isCurrent (const StoredAnalysis& row, const Stamp& now, bool keyOnly) noexcept
{
    // A key-only row is passed on under the current version, so the version test accepts it while
    // size and time must still match.
    const bool acceptedKeyOnly = keyOnly && row.version == AnalysisStore::keyOnlyVersion;
    return isCurrent ({ row.size, row.modified }, acceptedKeyOnly ? analysisVersion : row.version, now);
}

bool isCurrent (const Stamp& made, int version, const Stamp& now) noexcept
{
    return made.size == now.size && made.modified == now.modified && version == analysisVersion;
}

bool isComplete (const StoredAnalysis& row, const Stamp& now) noexcept
{
    // An unreadable file has no prints to wait for, so its row is complete without them.
    return isCurrent (row, now) && (row.hasPrints || ! row.analysis.readable);
}
} // namespace ozm::analysis
