#include "analysis/KeyCache.h"

#include "library/AudioFileOpener.h"
#include "analysis/BackgroundPriority.h"
#include "analysis/KickScan.h"

#include <algorithm>

namespace ozm
{
namespace
{
constexpr int freshForMs = 2000;       // a result checked this recently is trusted without touching the disk
constexpr int notifyIntervalMs = 150;  // at most one repaint request per interval during a batch
constexpr int stopTimeoutMs = 2000;
constexpr int importPollMs = 5;        // how often the other workers look whether the old cache is in
constexpr size_t maxBatchRows = 512;   // a commit this large is made before the interval is up

juce::uint32 nowMs() noexcept { return juce::Time::getMillisecondCounter(); }

// Unsigned 32-bit difference, so the counter wrapping round does not matter.
juce::uint32 elapsedSince (juce::uint32 then, juce::uint32 now) noexcept { return now - then; }

/** A row holding every figure: the current analysis, with its prints unless the file is unreadable. */
bool isFull (const StoredAnalysis& row)
{
    return row.version == analysis::analysisVersion && (row.hasPrints || ! row.analysis.readable);
}
} // namespace

class KeyCache::Worker : public juce::Thread
{
public:
    Worker (KeyCache& c, int i) : juce::Thread ("DOV analysis " + juce::String (i)), cache (c), index (i) {}
    void run() override
    {
        lowerThisThreadsPriority();
        cache.work (*this);
    }

    KeyCache& cache;
    const int index;
};

int KeyCache::numWorkers()
{
    return juce::jmax (1, scan::usableCores() - 1);
}

KeyCache::KeyCache (int workers) : workerCount (juce::jmax (1, workers))
{
    // Create the weak reference's shared pointer here, before a worker can race to do it.
    juce::WeakReference<KeyCache> self (this);
    juce::ignoreUnused (self);
}

KeyCache::~KeyCache()
{
    for (auto* w : workers)
    {
        w->signalThreadShouldExit();
        w->notify();
    }
    for (auto* w : workers)
        w->stopThread (stopTimeoutMs);

    commit (true);
    masterReference.clear();
}

void KeyCache::load (const juce::File& file)
{
    const juce::ScopedLock sl (lock);
    databaseFile = file;

    // The message thread's connection never waits on a lock; the workers' may.
    AnalysisStore::Options forMessageThread;
    forMessageThread.mayWait = false;
    lookupStore = std::make_unique<AnalysisStore> (file, forMessageThread);
    workStore = std::make_unique<AnalysisStore> (file);
    importPending = true;
}

bool KeyCache::lookup (const juce::File& file, KeyResult& out)
{
    Entry entry;
    if (! find (file, false, entry))
        return false;
    out = entry.analysis.key;
    return true;
}

bool KeyCache::lookupAnalysis (const juce::File& file, analysis::KickAnalysis& out)
{
    Entry entry;
    if (! find (file, true, entry))
        return false;
    out = entry.analysis;
    return true;
}

bool KeyCache::peekAnalysis (const juce::File& file, analysis::KickAnalysis& out) const
{
    const juce::ScopedLock sl (lock);
    const auto it = entries.find (file.getFullPathName());
    if (it == entries.end() || ! it->second.full)
        return false;
    out = it->second.analysis;
    return true;
}

bool KeyCache::peekKnown (const juce::File& file, analysis::KickAnalysis& out) const
{
    const juce::ScopedLock sl (lock);
    const auto it = entries.find (file.getFullPathName());
    if (it == entries.end())
        return false;
    out = it->second.analysis;
    return true;
}

bool KeyCache::find (const juce::File& file, bool full, Entry& out)
{
    const auto now = nowMs();
    const auto key = file.getFullPathName();

    {
        const juce::ScopedLock sl (lock);
        const auto it = entries.find (key);
        if (it != entries.end() && (it->second.full || ! full)
            && elapsedSince (it->second.lastCheckedMs, now) < (juce::uint32) freshForMs)
        {
            out = it->second;
            return true;
        }
    }

    // Gone, a folder, or a pipe or device named like a kick: nothing, and nothing for the workers.
    const auto found = FileStamp::of (file);
    if (! found.has_value())
    {
        const juce::ScopedLock sl (lock);
        entries.erase (key);
        return false;
    }
    const auto& stamp = *found;

    {
        const juce::ScopedLock sl (lock);
        const auto it = entries.find (key);
        if (it != entries.end() && it->second.stamp == stamp && (it->second.full || ! full))
        {
            it->second.lastCheckedMs = now;
            out = it->second;
            return true;
        }
    }

    // Another instance, process or the tool may have analysed it already.
    if (lookupStore != nullptr)
    {
        StoredAnalysis row;
        if (lookupStore->read (key, row, full ? AnalysisStore::Prints::all : AnalysisStore::Prints::none)
            && row.isCurrentFor (stamp, full ? analysis::analysisVersion : AnalysisStore::keyOnlyVersion) && (! full || isFull (row)))
        {
            const Entry fromStore { stamp, now, full, row.analysis };
            const juce::ScopedLock sl (lock);
            auto& stored = entries[key];
            if (! (stored.full && stored.stamp == stamp))
                stored = fromStore;
            out = fromStore;
            return true;
        }
    }

    queue (file, full, stamp);
    return false;
}

void KeyCache::queue (const juce::File& file, bool full, const FileStamp& stamp)
{
    {
        const juce::ScopedLock sl (lock);
        const auto key = file.getFullPathName();

        // A stale entry stays until its replacement is stored. A file being analysed counts as
        // queued: the browser repaints while it works, and queueing it again would analyse it
        // twice; so does one a worker finished since this look-up found nothing.
        const auto done = entries.find (key);
        const bool current = done != entries.end() && done->second.stamp == stamp && (done->second.full || ! full);
        if (! current && analysing.count (key) == 0)
        {
            // Found by path, not by a walk along the queue: a browser asks for thousands at once.
            if (const auto queued = waitingByPath.find (key); queued != waitingByPath.end())
                queued->second->full = queued->second->full || full;
            else
                waitingByPath[key] = &waiting.emplace_back (Job { file, full });
        }
    }

    startWorkers();
    for (auto* w : workers)
        w->notify();
}

void KeyCache::startWorkers()
{
    if (! workers.isEmpty())
        return;

    for (int i = 0; i < workerCount; ++i)
        workers.add (new Worker (*this, i))->startThread (juce::Thread::Priority::low);
}

int KeyCache::getNumPending() const
{
    const juce::ScopedLock sl (lock);
    return (int) (waiting.size() + analysing.size());
}

juce::String KeyCache::takeNotice()
{
    // The message thread's own connection: it finds a notice the workers (or anyone) left.
    if (lookupStore != nullptr && lookupStore->takeNotice().isNotEmpty())
        return "Kick analyses rebuilt";
    return {};
}

void KeyCache::work (Worker& worker)
{
    AnalysisStore* store = nullptr;
    juce::File legacy;
    {
        const juce::ScopedLock sl (lock);
        store = workStore.get();
        legacy = databaseFile.getSiblingFile (legacyFileName);
    }

    // The old cache's keys, once per machine: the look-ups waiting now may find them there.
    if (store != nullptr && worker.index == 0 && importPending)
    {
        store->importKeyCacheOnce (legacy, [&worker] { return worker.threadShouldExit(); });
        importPending = false;
        postNotification();
    }

    // The others wait for it, or they would analyse kicks whose keys it is about to bring.
    while (store != nullptr && importPending && ! worker.threadShouldExit())
        worker.wait (importPollMs);

    while (! worker.threadShouldExit())
    {
        // A few kicks at a time, analysed side by side, but never more than a fair share of the
        // queue: the other workers get some, and the rows asked for first come first.
        std::vector<Job> jobs;
        {
            const juce::ScopedLock sl (lock);
            const auto share = juce::jlimit ((size_t) 1, (size_t) KeyDetector::kicksSideBySide,
                                             waiting.size() / (size_t) workerCount);
            while (! waiting.empty() && jobs.size() < share)
            {
                jobs.push_back (waiting.front());
                waitingByPath.erase (jobs.back().file.getFullPathName());
                waiting.pop_front();
                analysing.insert (jobs.back().file.getFullPathName());
            }
        }

        if (jobs.empty())
        {
            commit (true);
            worker.wait (-1);
            continue;
        }

        struct Taken
        {
            juce::String path;
            StoredAnalysis row;
            bool stored = false;
        };

        std::vector<Taken> taken;
        std::vector<juce::File> toAnalyse;

        for (const auto& job : jobs)
        {
            Taken t;
            t.path = job.file.getFullPathName();

            // Read before analysing, so a change made meanwhile makes the entry stale.
            const auto stamp = FileStamp::of (job.file).value_or (FileStamp {});

            // Someone else may have analysed it since it was queued.
            t.stored = store != nullptr && store->read (t.path, t.row, AnalysisStore::Prints::all)
                    && t.row.isCurrentFor (stamp, job.full ? analysis::analysisVersion : AnalysisStore::keyOnlyVersion)
                    && (isFull (t.row) || ! job.full);
            if (! t.stored)
            {
                t.row = {};
                t.row.stamp = stamp;
                t.row.version = analysis::analysisVersion;
                t.row.hasPrints = true;
                toAnalyse.push_back (job.file);
            }
            taken.push_back (std::move (t));
        }

        auto analysed = analysis::analyseFiles (toAnalyse);
        for (size_t i = 0, next = 0; i < taken.size(); ++i)
            if (! taken[i].stored)
                taken[i].row.analysis = std::move (analysed[next++]);

        size_t remaining = 0, batch = 0;
        {
            const juce::ScopedLock sl (lock);
            for (const auto& t : taken)
            {
                entries[t.path] = Entry { t.row.stamp, nowMs(), isFull (t.row), t.row.analysis };
                analysing.erase (t.path);
                if (! t.stored)
                    uncommitted.emplace_back (t.path, t.row);
            }
            remaining = waiting.size() + analysing.size();
            batch = uncommitted.size();
        }

        const auto now = nowMs();
        if (remaining == 0 || batch >= maxBatchRows || elapsedSince (lastCommitMs, now) >= (juce::uint32) commitIntervalMs)
            commit (remaining == 0);

        if (remaining == 0 || elapsedSince (lastNotifyMs, now) >= (juce::uint32) notifyIntervalMs)
        {
            lastNotifyMs = now;
            postNotification();
        }
    }

    commit (true);
}

void KeyCache::commit (bool wait)
{
    // One worker commits at a time; the others go on analysing rather than queue up behind it.
    std::unique_lock<std::mutex> committing (commitMutex, std::defer_lock);
    if (wait)
        committing.lock();
    else if (! committing.try_lock())
        return;

    std::vector<AnalysisStore::Row> batch;
    AnalysisStore* store = nullptr;
    {
        const juce::ScopedLock sl (lock);
        batch.swap (uncommitted);
        lastCommitMs = nowMs();
        store = workStore.get();
    }

    // A failed write is not retried: the results stay in memory here, and a store can be rebuilt.
    if (store != nullptr && ! batch.empty())
        store->write (batch);
}

void KeyCache::postNotification()
{
    bool expected = false;
    if (! notifyPending.compare_exchange_strong (expected, true))
        return;

    juce::WeakReference<KeyCache> weak (this);
    const bool posted = juce::MessageManager::callAsync ([weak]
    {
        auto* cache = weak.get();
        if (cache == nullptr)
            return;

        cache->notifyPending = false;

        // Copies, so a callback may clear or replace itself.
        if (auto owner = cache->onResultsChangedForOwner)
            owner();
        if (auto callback = cache->onResultsChanged)
            callback();
    });

    // Without a message loop nothing would ever clear the flag and notifications would stop for good.
    if (! posted)
        notifyPending = false;
}
} // namespace ozm
