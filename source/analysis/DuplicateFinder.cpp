/*
 * Hands lists of files from the message thread to one worker, which looks up their prints, groups
 * the copies and posts the groups back. The mutex guards the pending request, and the asked flag
 * and the count of unanswered searches together decide when searching ends.
 */
#include "analysis/DuplicateFinder.h"

#include "analysis/BackgroundPriority.h"
#include "analysis/KickScan.h"

namespace ozm
{
DuplicateFinder::DuplicateFinder (AnalysisStore& s) : juce::Thread ("DOV copies"), store (s)
{
    // The weak reference's shared pointer is made here, before the thread could race to make it.
    juce::WeakReference<DuplicateFinder> self (this);
    juce::ignoreUnused (self);
}

DuplicateFinder::~DuplicateFinder()
{
    signalThreadShouldExit();
    notify();
    stopThread (2000);
    // Cleared after stopThread, so an answer still queued on the message thread finds no finder
    // and is dropped.
    masterReference.clear();
}

void DuplicateFinder::find (std::vector<juce::File> newFiles, std::vector<std::optional<analysis::ContentPrint>> newKnown)
{
    {
        const std::lock_guard<std::mutex> guard (mutex);
        files = std::move (newFiles);
        known = std::move (newKnown);
        asked = true;
        searching = true;
    }
    if (! isThreadRunning())
        startThread (juce::Thread::Priority::low);
    notify();
}

void DuplicateFinder::run()
{
    lowerThisThreadsPriority();

    while (! threadShouldExit())
    {
        bool took = false;
        std::vector<juce::File> searched;
        std::vector<std::optional<analysis::ContentPrint>> given;
        {
            const std::lock_guard<std::mutex> guard (mutex);
            if (asked)
            {
                searched.swap (files);
                given.swap (known);
                asked = false;
                took = true;
                ++unanswered;
            }
        }
        if (! took)
        {
            // A notify sent before this wait is kept by the thread's event, so a request made just
            // now still wakes it.
            wait (-1);
            continue;
        }

        auto stored = scan::contentPrints (searched, store);
        std::vector<analysis::ContentPrint> prints;
        std::vector<size_t> fileOf;
        for (size_t i = 0; i < searched.size(); ++i)
        {
            // The store's print wins; the caller's fills a gap, and given may be shorter than the
            // list.
            const auto& print = stored[i].has_value() ? stored[i] : (i < given.size() ? given[i] : std::nullopt);
            if (print.has_value())
            {
                prints.push_back (*print);
                // copyGroups numbers only the files with prints: if files 0 and 2 have them, its
                // member 1 is file 2.
                fileOf.push_back (i);
            }
        }
        if (threadShouldExit())
            break;

        Groups groups;
        for (const auto& group : analysis::copyGroups (prints))
        {
            auto& named = groups.emplace_back();
            for (const int member : group)
                named.push_back (searched[fileOf[(size_t) member]]);
        }

        juce::MessageManager::callAsync ([weak = juce::WeakReference<DuplicateFinder> (this), groups = std::move (groups)]
        {
            auto* self = weak.get();
            if (self == nullptr)
                return;
            {
                const std::lock_guard<std::mutex> guard (self->mutex);
                // When a newer request is still waiting as this answer arrives, the count reaches
                // 0 but asked keeps searching true.
                if (--self->unanswered == 0 && ! self->asked)
                    self->searching = false;
            }
            if (self->onFound != nullptr)
                self->onFound (groups);
        });
    }
}
} // namespace ozm
