#pragma once

#include "analysis/AnalysisStore.h"
#include "analysis/Broadcaster.h"
#include "analysis/KickAnalysis.h"
#include "analysis/Progress.h"
#include "keys/KeyDetector.h"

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
/** The analysis of library kicks (analysis::analyseFile: key, loudness, prints), one per process
    and shared by every plug-in instance in it (AnalysisService::Shared), kept in the machine's
    analysis store, which every process and the dov-kicks tool share.

    It owns the workers (cores - 1, at least one, below the normal priority), the queue, both
    connections to the store and the notices. Kicks the window asks about come first; behind
    them every kick of the library that the store does not hold current is analysed in the
    background (setLibrary), and getProgress says how far that is. Between processes the work is
    shared through claims in the store (AnalysisStore::claim: a kick is analysed by the process
    that holds it, for a lease a killed process gives up), so a library is analysed once per
    machine however many instances are open.

    Look-ups, takeNotice and the listeners belong to the message thread; a look-up reads one
    row of the store at most. */
class AnalysisService
{
public:
    struct Entry
    {
        FileStamp stamp;                // the file as it was when analysed
        juce::uint32 lastCheckedMs = 0; // millisecond counter at the last check
        bool full = false;              // every figure and both prints, not only the key
        analysis::KickAnalysis analysis;
    };

    /** The file the key cache used to be kept in, imported once beside the store. */
    static constexpr const char* legacyFileName = "keycache.xml";

    /** At most one batch of results per this interval reaches the store while busy. */
    static constexpr int commitIntervalMs = 100;

    /** How long a claim on kicks holds before another process may take them over: far longer
        than a batch takes, short enough that a killed process's kicks are soon done elsewhere. */
    static constexpr int defaultClaimLeaseMs = 20000;

    /** How soon kicks claimed by another process are looked at again. */
    static constexpr int heldElsewhereRetryMs = 250;

    /** How long after setLibrary the library is first listed. */
    static constexpr int firstListingDelayMs = 300;

    /** How often the library is listed again, to find kicks added from outside the window. */
    static constexpr int relistIntervalMs = 30000;

    /** The process's service: SharedResourcePointer<AnalysisService> makes it with the machine's
        store (AnalysisStore::defaultFile) and numWorkers() workers. */
    AnalysisService();

    /** A service of its own (tests, benchmarks, several in one process as several processes). */
    explicit AnalysisService (const juce::File& databaseFile, int workers = numWorkers(), int claimLeaseMs = defaultClaimLeaseMs);

    /** Stops the workers (waiting up to two seconds); what they computed is committed. */
    ~AnalysisService();

    /** What every instance of a process shares: the first to ask makes it, the last to go ends it. */
    using Shared = juce::SharedResourcePointer<AnalysisService>;

    const juce::File& getDatabaseFile() const noexcept { return databaseFile; }

    /** True with out set when a current result is known (it may itself be not valid). False
        means the file is queued for analysis, ahead of the library (or gone), and out is untouched. */
    bool lookup (const juce::File& file, KeyResult& out);

    /** The same for every figure of the kick, prints included. */
    bool lookupAnalysis (const juce::File& file, analysis::KickAnalysis& out);

    /** Every figure of the kick when this process already holds them; asks for nothing. */
    bool peekAnalysis (const juce::File& file, analysis::KickAnalysis& out) const;

    /** Queues every figure of these kicks ahead of the library, for callers that want the store
        to hold them soon (a drop: the import notice's copies search reads them there). */
    void request (const std::vector<juce::File>& files);

    /** Files waiting for analysis, including the ones being analysed. */
    int getNumPending() const;

    /** Kicks this service analysed itself (not found in the store), since it was made. */
    int getNumAnalysedHere() const noexcept { return analysedHere.load(); }

    /** Lists the library's kicks (installed and the user's), on the service's own thread. */
    using LibraryLister = std::function<std::vector<juce::File>()>;

    /** The library whose every kick is to be analysed; lists it at once and then again after
        libraryChanged and every relistIntervalMs. Every instance gives the same; the last given counts. */
    void setLibrary (LibraryLister lister);

    /** Kicks were added or moved (an import, a new folder): the library is listed again soon. */
    void libraryChanged();

    /** How much of the library the store holds current analyses for (0 of 0 before it is listed). */
    analysis::Progress getProgress() const;

    /** A message for the status box when the store had to be set aside and rebuilt (once per
        machine), or when results cannot be stored (busy, read-only, newer or full; once per
        service); empty otherwise. Cheap to ask often. */
    juce::String takeNotice();

    /** Called on the message thread after new results were stored (at most about every 150 ms
        during a batch, and once when the queue runs dry), for as long as the subscription lives. */
    [[nodiscard]] Broadcaster::Subscription onResults (std::function<void()> listener)
    {
        return resultsChanged.subscribe (std::move (listener));
    }

    /** The message thread's connection to the store (it never waits on a lock), for the
        window's own reads. */
    AnalysisStore& messageThreadStore() const noexcept { return *lookupStore; }

    /** The workers' connection, for other background readers of this process (the copies
        search): it may wait behind a commit, never the message thread. */
    AnalysisStore& backgroundStore() const noexcept { return *workStore; }

    /** The number of workers analysing at once: cores - 1, at least one. */
    static int numWorkers();

private:
    class Worker;
    class Lister;

    struct Job
    {
        juce::File file;
        bool full = false;  // asked for every figure; a key-only row does not answer it
        bool asked = false; // by a look-up or a request, not only for being in the library
    };

    struct Taken
    {
        Job job;
        juce::String path;
        StoredAnalysis row;
        bool stored = false;
    };

    bool find (const juce::File& file, bool full, Entry& out);
    void queue (const juce::File& file, bool full, const FileStamp& stamp);
    void wakeWorkers();
    void work (Worker& worker);
    std::vector<Job> takeJobs();
    void analyse (std::vector<Taken>& taken);
    size_t commit (bool wait); // the number of rows written
    void postNotification();
    void listLibrary (Lister& lister);

    const juce::File databaseFile;
    const std::unique_ptr<AnalysisStore> lookupStore; // the message thread's connection
    const std::unique_ptr<AnalysisStore> workStore;   // the workers' and the lister's

    mutable juce::CriticalSection lock;
    std::map<juce::String, Entry> entries;       // what this process was asked about
    std::deque<Job> waiting;                     // asked for, first come first served
    std::map<juce::String, Job*> waitingByPath;  // the jobs in waiting (pushed at the back and popped at the front, they stay put)
    std::deque<juce::File> libraryQueue;         // the library's kicks not current in the store, behind waiting
    std::set<juce::String> libraryPending;       // of those, not yet stored by anyone
    int libraryTotal = 0;
    std::vector<Job> heldElsewhere;              // claimed by another process: looked at again later
    juce::uint32 heldSinceMs = 0;
    std::set<juce::String> analysing;            // taken off the queues, being analysed
    std::set<juce::String> unstored;             // analysed, in uncommitted
    std::set<juce::String> wantedWhileBusy;      // asked for while being analysed for the library
    std::vector<AnalysisStore::Row> uncommitted; // analysed, not yet in the store
    std::atomic<juce::uint32> lastCommitMs { 0 };
    std::mutex commitMutex;
    std::atomic<bool> importPending { true };

    LibraryLister libraryLister;
    std::atomic<bool> relistAsked { false };
    bool listing = false;                        // the lister is reading the store
    std::set<juce::String> committedWhileListing;
    std::atomic<bool> stopping { false };

    Broadcaster resultsChanged;
    const int workerCount;
    const int claimLeaseMs;
    juce::OwnedArray<Worker> workers;
    std::unique_ptr<Lister> lister;
    std::atomic<int> analysedHere { 0 };
    std::atomic<bool> notifyPending { false };
    std::atomic<juce::uint32> lastNotifyMs { 0 };

    JUCE_DECLARE_WEAK_REFERENCEABLE (AnalysisService)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnalysisService)
};
} // namespace ozm
