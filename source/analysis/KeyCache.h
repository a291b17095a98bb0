#pragma once

#include "keys/KeyDetector.h"
#include "analysis/AnalysisStore.h"
#include "analysis/KickAnalysis.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace ozm
{
/** Keys and the other figures of library kicks (analysis::analyseFile), kept in the machine's
    analysis store (AnalysisStore) that every instance, app and the dov-kicks tool share, and
    validated against each file's size and modification time.

    Kicks not yet analysed are analysed by background workers (cores - 1, at least one, low
    priority), started at the first look-up that misses; their results reach the store in
    short batched transactions. Look-ups, load, takeNotice and the onResultsChanged callback
    belong to the message thread; a look-up reads one row of the store at most, and this
    instance keeps only the kicks it was asked about. */
class KeyCache
{
public:
    struct Entry
    {
        FileStamp stamp;                // the file as it was when analysed
        juce::uint32 lastCheckedMs = 0; // millisecond counter at the last check
        bool full = false;              // every figure and both prints, not only the key
        analysis::KickAnalysis analysis;
    };

    /** The store's file name inside the machine folder. */
    static constexpr const char* fileName = AnalysisStore::fileName;

    /** The file the key cache used to be kept in, imported once beside the store. */
    static constexpr const char* legacyFileName = "keycache.xml";

    /** At most one batch of results per this interval reaches the store while busy. */
    static constexpr int commitIntervalMs = 100;

    /** With `workers` analysing at once, numWorkers() unless told otherwise. */
    explicit KeyCache (int workers = numWorkers());

    /** Stops the workers (waiting up to two seconds); what they computed is committed. */
    ~KeyCache();

    /** Uses the store in this file (created when needed; nothing is read here) and imports
        keycache.xml beside it once, on a worker. */
    void load (const juce::File& databaseFile);

    /** True with out set when a current result is known (it may itself be not valid). False
        means the file is queued for analysis (or gone) and out is untouched. */
    bool lookup (const juce::File& file, KeyResult& out);

    /** The same for every figure of the kick, prints included. */
    bool lookupAnalysis (const juce::File& file, analysis::KickAnalysis& out);

    /** Every figure of the kick when this instance already holds them; asks for nothing. */
    bool peekAnalysis (const juce::File& file, analysis::KickAnalysis& out) const;
    /** What this instance holds for the kick, prints or not (a key-only row has no loudness):
        from memory alone, touching no file and queueing nothing. */
    bool peekKnown (const juce::File& file, analysis::KickAnalysis& out) const;

    /** Files waiting for analysis, including the ones being analysed. */
    int getNumPending() const;

    /** A message for the status box when the store had to be set aside and rebuilt: once per
        machine, empty otherwise. Cheap to ask often. */
    juce::String takeNotice();

    /** Called on the message thread after new results were stored: the window's, and the
        owner's (the processor, which needs no window to hear of them). */
    std::function<void()> onResultsChanged, onResultsChangedForOwner;

    /** The message thread's connection to the store (it never waits on a lock), for the
        window's own reads; nullptr before load. */
    AnalysisStore* messageThreadStore() const noexcept { return lookupStore.get(); }

    /** The number of workers analysing at once: cores - 1, at least one. */
    static int numWorkers();

private:
    class Worker;

    struct Job
    {
        juce::File file;
        bool full = false; // asked for every figure; a key-only row does not answer it
    };

    bool find (const juce::File& file, bool full, Entry& out);
    void queue (const juce::File& file, bool full, const FileStamp& stamp);
    void startWorkers();
    void work (Worker& worker);
    void commit (bool wait);
    void postNotification();

    mutable juce::CriticalSection lock;
    std::map<juce::String, Entry> entries;
    std::deque<Job> waiting;
    std::map<juce::String, Job*> waitingByPath;  // the jobs in waiting (pushed at the back and popped at the front, they stay put)
    std::set<juce::String> analysing;            // taken off the queue, not yet in entries
    std::vector<AnalysisStore::Row> uncommitted; // in entries, not yet in the store
    std::atomic<juce::uint32> lastCommitMs { 0 };

    juce::File databaseFile;
    std::unique_ptr<AnalysisStore> lookupStore; // the message thread's connection
    std::unique_ptr<AnalysisStore> workStore;   // the workers'
    std::mutex commitMutex;
    std::atomic<bool> importPending { false };

    const int workerCount;
    juce::OwnedArray<Worker> workers;
    std::atomic<bool> notifyPending { false };
    std::atomic<juce::uint32> lastNotifyMs { 0 };

    JUCE_DECLARE_WEAK_REFERENCEABLE (KeyCache)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyCache)
};
} // namespace ozm
