#pragma once

#include "analysis/AnalysisStore.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace ozm::analysis
{
/** What a file is now, as far as a stored row's currency goes. */
struct Stamp
{
    juce::int64 size = 0;
    juce::int64 modified = 0; // ms since 1970, as juce::File gives it
};

/** The stamp of a regular file; nothing for one that is gone, a folder, a pipe or a device. */
std::optional<Stamp> stampOf (const juce::File& file);

/** The one rule for "does this stored row answer for the file as it is now": made for this
    stamp by the current analysis. keyOnly also takes a row imported from the old key cache,
    which holds only a key. Every reader of the store (the service, the window's scans, the
    tool) asks this and nothing else. */
bool isCurrent (const StoredAnalysis& row, const Stamp& now, bool keyOnly = false) noexcept;

/** The same rule for a scan that keeps only a row's stamp and version. */
bool isCurrent (const Stamp& made, int version, const Stamp& now) noexcept;

/** A current row that holds every figure: both prints, unless the file is unreadable. */
bool isComplete (const StoredAnalysis& row, const Stamp& now) noexcept;
} // namespace ozm::analysis
