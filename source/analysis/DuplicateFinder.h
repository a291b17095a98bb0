#pragma once

#include "analysis/AnalysisStore.h"
#include "analysis/Copies.h"
#include "analysis/KickAnalysis.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace ozm
{
/** Finds the files of a library that hold one recording, from the content prints the analysis
    store holds for them as they are now, on a thread of its own: grouping ten thousand prints
    takes longer than a message may. Made, asked and answered on the message thread. */
class DuplicateFinder : private juce::Thread
{
public:
    /** Groups of two or more files each, in the order analysis::copyGroups gives. */
    using Groups = std::vector<std::vector<juce::File>>;

    /** Reads the prints through this connection (the analysis service's background one), which
        must outlive the finder. */
    explicit DuplicateFinder (AnalysisStore& store);

    /** Stops a search under way (waiting up to two seconds); its answer is not given. */
    ~DuplicateFinder() override;

    /** Finds the copies among the files. known holds prints the caller has that the store may
        not have yet (for each file, or empty). While a search runs, the next one waits and only
        the latest files are searched. */
    void find (std::vector<juce::File> files, std::vector<std::optional<analysis::ContentPrint>> known = {});

    /** Called on the message thread with each search's groups; isSearching() is false during
        the call that answers the latest search. */
    std::function<void (const Groups&)> onFound;

    /** True from find until the last search's answer has been given. */
    bool isSearching() const noexcept { return searching.load(); }

private:
    void run() override;

    AnalysisStore& store;
    std::mutex mutex;
    bool asked = false;
    std::vector<juce::File> files;
    std::vector<std::optional<analysis::ContentPrint>> known;
    std::atomic<int> unanswered { 0 };
    std::atomic<bool> searching { false };

    JUCE_DECLARE_WEAK_REFERENCEABLE (DuplicateFinder)
    JUCE_DECLARE_NON_COPYABLE (DuplicateFinder)
};
} // namespace ozm
