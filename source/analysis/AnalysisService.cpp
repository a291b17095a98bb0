#include "analysis/AnalysisService.h"

#include "analysis/BackgroundPriority.h"
#include "analysis/KickScan.h"
#include "library/AudioFileOpener.h"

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
bool hasEveryFigure (const StoredAnalysis& row)
{
    return row.version == analysis::analysisVersion && (row.hasPrints || ! row.analysis.readable);
}

/** A row answering a look-up (the store's one rule), holding every figure when every figure is asked for. */
bool answers (const StoredAnalysis& row, const FileStamp& now, bool full)
{
    return row.isCurrentFor (now, full ? analysis::analysisVersion : AnalysisStore::keyOnlyVersion) && (! full || hasEveryFigure (row));
}

AnalysisStore::Options neverWaiting()
{
    AnalysisStore::Options o;
    o.mayWait = false;
    return o;
}
} // namespace

class AnalysisService::Worker : public juce::Thread
{
public:
    Worker (AnalysisService& s, int i) : juce::Thread ("DOV analysis " + juce::String (i)), service (s), index (i) {}
    void run() override
    {
        lowerThisThreadsPriority();
        service.work (*this);
    }

    AnalysisService& service;
    const int index;
};

class AnalysisService::Lister : public juce::Thread
{
public:
    explicit Lister (AnalysisService& s) : juce::Thread ("DOV library"), service (s) {}
    void run() override
    {
        lowerThisThreadsPriority();
        service.listLibrary (*this);
    }

    AnalysisService& service;
};

int AnalysisService::numWorkers()
{
    return juce::jmax (1, scan::usableCores() - 1);
}

AnalysisService::AnalysisService() : AnalysisService (AnalysisStore::defaultFile(), numWorkers()) {}

AnalysisService::AnalysisService (const juce::File& file, int workers, int leaseMs)
    : databaseFile (file),
      // The message thread's connection never waits on a lock; the workers' may.
      lookupStore (std::make_unique<AnalysisStore> (file, neverWaiting())),
      workStore (std::make_unique<AnalysisStore> (file)),
      workerCount (juce::jmax (1, workers)),
      claimLeaseMs (juce::jmax (1, leaseMs))
{
    // Create the weak reference's shared pointer here, before a worker can race to do it.
    juce::WeakReference<AnalysisService> self (this);
    juce::ignoreUnused (self);
}

AnalysisService::~AnalysisService()
{
    // The lister first: it may start the workers, which from now on nothing does.
    stopping = true;
    if (lister != nullptr)
    {
        lister->signalThreadShouldExit();
        lister->notify();
        lister->stopThread (stopTimeoutMs);
    }
    for (auto* w : workers)
        w->signalThreadShouldExit();
    for (auto* w : workers)
        w->notify();
    for (auto* w : workers)
        w->stopThread (stopTimeoutMs);

    commit (true);
    masterReference.clear();
}

bool AnalysisService::lookup (const juce::File& file, KeyResult& out)
{
    Entry entry;
    if (! find (file, false, entry))
        return false;
    out = entry.analysis.key;
    return true;
}

bool AnalysisService::lookupAnalysis (const juce::File& file, analysis::KickAnalysis& out)
{
    Entry entry;
    if (! find (file, true, entry))
        return false;
    out = entry.analysis;
    return true;
}

bool AnalysisService::peekAnalysis (const juce::File& file, analysis::KickAnalysis& out) const
{
    const juce::ScopedLock sl (lock);
    const auto it = entries.find (file.getFullPathName());
    if (it == entries.end() || ! it->second.full)
        return false;
    out = it->second.analysis;
    return true;
}

void AnalysisService::request (const std::vector<juce::File>& files)
{
    Entry ignored;
    for (const auto& f : files)
        find (f, true, ignored);
}

bool AnalysisService::find (const juce::File& file, bool full, Entry& out)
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
    const auto stamp = FileStamp::of (file);
    if (! stamp)
    {
        const juce::ScopedLock sl (lock);
        entries.erase (key);
        return false;
    }

    {
        const juce::ScopedLock sl (lock);
        const auto it = entries.find (key);
        if (it != entries.end() && it->second.stamp == *stamp && (it->second.full || ! full))
        {
            it->second.lastCheckedMs = now;
            out = it->second;
            return true;
        }
    }

    // Another instance, process or the tool may have analysed it already.
    StoredAnalysis row;
    if (lookupStore->read (key, row, full ? AnalysisStore::Prints::all : AnalysisStore::Prints::none)
        && answers (row, *stamp, full))
    {
        const Entry found { *stamp, now, full, row.analysis };
        const juce::ScopedLock sl (lock);
        auto& stored = entries[key];
        if (! (stored.full && stored.stamp == *stamp))
            stored = found;
        out = found;
        return true;
    }

    queue (file, full, *stamp);
    return false;
}

void AnalysisService::queue (const juce::File& file, bool full, const FileStamp& stamp)
{
    {
        const juce::ScopedLock sl (lock);
        const auto key = file.getFullPathName();

        // A stale entry stays until its replacement is stored. A file being analysed counts as
        // queued: the browser repaints while it works, and queueing it again would analyse it
        // twice; so does one a worker finished since this look-up found nothing.
        const auto done = entries.find (key);
        const bool current = done != entries.end() && done->second.stamp == stamp && (done->second.full || ! full);
        if (! current && analysing.count (key) > 0)
        {
            wantedWhileBusy.insert (key); // kept here when done, even if it is the library's job
        }
        else if (! current && unstored.count (key) > 0)
        {
            // Done a moment ago for the library, not in the store yet: kept here from now on.
            for (const auto& [path, row] : uncommitted)
                if (path == key)
                    entries[key] = Entry { row.stamp, nowMs(), hasEveryFigure (row), row.analysis };
        }
        else if (! current)
        {
            // Found by path, not by a walk along the queue: a browser asks for thousands at once.
            if (const auto queued = waitingByPath.find (key); queued != waitingByPath.end())
                queued->second->full = queued->second->full || full;
            else
                waitingByPath[key] = &waiting.emplace_back (Job { file, full, true });
        }
    }

    wakeWorkers();
}

void AnalysisService::wakeWorkers()
{
    {
        const juce::ScopedLock sl (lock);
        if (workers.isEmpty() && ! stopping)
            for (int i = 0; i < workerCount; ++i)
                workers.add (new Worker (*this, i))->startThread (juce::Thread::Priority::low);
    }

    for (auto* w : workers)
        w->notify();
}

int AnalysisService::getNumPending() const
{
    const juce::ScopedLock sl (lock);
    return (int) (waiting.size() + analysing.size() + libraryQueue.size() + heldElsewhere.size());
}

analysis::Progress AnalysisService::getProgress() const
{
    const juce::ScopedLock sl (lock);
    return { libraryTotal - (int) libraryPending.size(), libraryTotal };
}

void AnalysisService::setLibrary (LibraryLister newLister)
{
    {
        const juce::ScopedLock sl (lock);
        libraryLister = std::move (newLister);
        if (lister == nullptr)
        {
            lister = std::make_unique<Lister> (*this);
            lister->startThread (juce::Thread::Priority::low);
        }
    }
    libraryChanged();
}

void AnalysisService::libraryChanged()
{
    relistAsked = true;
    const juce::ScopedLock sl (lock);
    if (lister != nullptr)
        lister->notify();
}

void AnalysisService::listLibrary (Lister& thread)
{
    // Hosts make and drop instances in quick succession when they scan plug-ins: the library is
    // not read for one that is gone at once.
    thread.wait (firstListingDelayMs);

    while (! thread.threadShouldExit())
    {
        if (! relistAsked.exchange (false))
        {
            thread.wait (relistIntervalMs);
            if (thread.threadShouldExit())
                break;
            relistAsked = false;
        }

        LibraryLister list;
        {
            const juce::ScopedLock sl (lock);
            list = libraryLister;
        }
        if (! list)
            continue;

        const auto files = list();
        if (thread.threadShouldExit())
            break;

        // What the store holds for them, one statement per folder; a row counts only when the
        // one rule finds it current for the file as it is now. What is committed while this
        // reads is noted, or it would count as missing and the progress go back.
        {
            const juce::ScopedLock sl (lock);
            listing = true;
            committedWhileListing.clear();
        }
        std::map<juce::String, StoredAnalysis> stored;
        for (const auto& folder : scan::coveringFolders (files))
            workStore->readUnder (juce::File (folder), AnalysisStore::Prints::none,
                                  [&stored] (const juce::String& path, const StoredAnalysis& row) { stored[path] = row; });

        std::vector<juce::File> missing;
        for (const auto& f : files)
        {
            if (thread.threadShouldExit())
                break;
            const auto stamp = FileStamp::of (f);
            if (! stamp)
                continue;
            const auto it = stored.find (f.getFullPathName());
            if (it == stored.end() || ! it->second.isCurrentFor (*stamp, analysis::analysisVersion))
                missing.push_back (f);
        }
        stored.clear();

        // Each process starts its part of the library at a place of its own, so that processes
        // analysing one library together seldom reach for the same kicks.
        if (! missing.empty())
            std::rotate (missing.begin(), missing.begin() + juce::Random().nextInt ((int) missing.size()), missing.end());

        bool changed = false;
        {
            const juce::ScopedLock sl (lock);
            changed = libraryTotal != (int) files.size() || libraryPending.size() != missing.size();
            libraryTotal = (int) files.size();
            libraryPending.clear();
            libraryQueue.clear();
            for (const auto& f : missing)
            {
                if (committedWhileListing.count (f.getFullPathName()) > 0)
                    continue;
                libraryPending.insert (f.getFullPathName());
                libraryQueue.push_back (f);
            }
            listing = false;
            committedWhileListing.clear();
        }
        // Listed again with nothing new: no one needs to hear of it (a window looks for copies
        // whenever it hears of results).
        if (changed)
            postNotification();
        if (! missing.empty())
            wakeWorkers();
    }
}

juce::String AnalysisService::takeNotice()
{
    // The message thread's own connection: it finds a notice the workers (or anyone) left.
    if (lookupStore->takeNotice().isNotEmpty())
        return "Kick analyses rebuilt";
    // The workers' store, which waits for locks: what it could not store is told once.
    if (workStore->takeTrouble() != AnalysisStore::Trouble::none)
        return "Kick analyses are not being saved";
    return {};
}

std::vector<AnalysisService::Job> AnalysisService::takeJobs()
{
    const juce::ScopedLock sl (lock);

    // Kicks another process held come back once it has had time to store them.
    if (! heldElsewhere.empty() && elapsedSince (heldSinceMs, nowMs()) >= (juce::uint32) heldElsewhereRetryMs)
    {
        for (auto& job : heldElsewhere)
        {
            const auto path = job.file.getFullPathName();
            if (! job.asked)
                libraryQueue.push_back (std::move (job.file));
            else if (waitingByPath.count (path) == 0 && analysing.count (path) == 0 && unstored.count (path) == 0)
                waitingByPath[path] = &waiting.emplace_back (std::move (job));
        }
        heldElsewhere.clear();
    }

    // A few kicks at a time, analysed side by side, but never more than a fair share of the
    // queue: the other workers get some, and the rows asked for first come first.
    std::vector<Job> jobs;
    const auto queued = waiting.size() + libraryQueue.size();
    const auto share = juce::jlimit ((size_t) 1, (size_t) KeyDetector::kicksSideBySide, queued / (size_t) workerCount);
    while (! waiting.empty() && jobs.size() < share)
    {
        jobs.push_back (waiting.front());
        waitingByPath.erase (jobs.back().file.getFullPathName());
        waiting.pop_front();
        analysing.insert (jobs.back().file.getFullPathName());
    }
    while (! libraryQueue.empty() && jobs.size() < share)
    {
        auto file = std::move (libraryQueue.front());
        libraryQueue.pop_front();
        const auto path = file.getFullPathName();
        // Asked for meanwhile, being analysed or stored already: not again (whoever has it takes
        // it off the pending kicks when it is stored).
        if (waitingByPath.count (path) == 0 && analysing.count (path) == 0 && unstored.count (path) == 0
            && libraryPending.count (path) > 0)
        {
            analysing.insert (path);
            jobs.push_back ({ std::move (file), true, false });
        }
    }
    return jobs;
}

void AnalysisService::work (Worker& worker)
{
    const auto legacy = databaseFile.getSiblingFile (legacyFileName);

    // The old cache's keys, once per machine: the look-ups waiting now may find them there.
    if (worker.index == 0 && importPending)
    {
        workStore->importKeyCacheOnce (legacy, [&worker] { return worker.threadShouldExit(); });
        importPending = false;
        postNotification();
    }

    // The others wait for it, or they would analyse kicks whose keys it is about to bring.
    while (importPending && ! worker.threadShouldExit())
        worker.wait (importPollMs);

    while (! worker.threadShouldExit())
    {
        auto jobs = takeJobs();
        if (jobs.empty())
        {
            if (commit (true) > 0)
                postNotification();
            bool held = false;
            {
                const juce::ScopedLock sl (lock);
                held = ! heldElsewhere.empty();
            }
            worker.wait (held ? heldElsewhereRetryMs : -1);
            continue;
        }

        std::vector<Taken> taken;
        for (auto& job : jobs)
        {
            Taken t;
            t.path = job.file.getFullPathName();

            // Read before analysing, so a change made meanwhile makes the entry stale.
            const auto stamp = FileStamp::of (job.file).value_or (FileStamp {});

            // Someone else may have analysed it since it was queued.
            t.stored = workStore->read (t.path, t.row, AnalysisStore::Prints::all) && answers (t.row, stamp, job.full);
            if (! t.stored)
            {
                t.row = {};
                t.row.stamp = stamp;
                t.row.version = analysis::analysisVersion;
                t.row.hasPrints = true;
            }
            t.job = std::move (job);
            taken.push_back (std::move (t));
        }

        analyse (taken);

        size_t remaining = 0, batch = 0;
        {
            const juce::ScopedLock sl (lock);
            remaining = waiting.size() + analysing.size() + libraryQueue.size() + heldElsewhere.size();
            batch = uncommitted.size();
        }

        const auto now = nowMs();
        if (remaining == 0 || batch >= maxBatchRows || elapsedSince (lastCommitMs, now) >= (juce::uint32) commitIntervalMs)
            commit (remaining == 0);

        // Notified once what was analysed is in the store, where the window's scans read it.

        if (remaining == 0 || elapsedSince (lastNotifyMs, now) >= (juce::uint32) notifyIntervalMs)
        {
            lastNotifyMs = now;
            postNotification();
        }
    }

    commit (true);
}

void AnalysisService::analyse (std::vector<Taken>& taken)
{
    // Only the kicks this process now holds are analysed here; the rest another process is
    // analysing (or has just stored), and they are looked at again shortly.
    std::vector<juce::String> wanted;
    for (const auto& t : taken)
        if (! t.stored)
            wanted.push_back (t.path);
    const auto granted = wanted.empty() ? wanted : workStore->claim (wanted, claimLeaseMs);
    const std::set<juce::String> mine (granted.begin(), granted.end());

    std::vector<juce::File> toAnalyse;
    for (const auto& t : taken)
        if (! t.stored && mine.count (t.path) > 0)
            toAnalyse.push_back (t.job.file);

    auto analysed = analysis::analyseFiles (toAnalyse);
    analysedHere += (int) analysed.size();

    const juce::ScopedLock sl (lock);

    // Library kicks another process stored meanwhile: it is working just ahead, so this one
    // goes on elsewhere rather than keep reaching for the kicks it is about to take.
    if (std::any_of (taken.begin(), taken.end(), [] (const Taken& t) { return t.stored && ! t.job.asked; }) && libraryQueue.size() > 1)
        std::rotate (libraryQueue.begin(), libraryQueue.begin() + juce::Random().nextInt ((int) libraryQueue.size()), libraryQueue.end());

    size_t next = 0;
    for (auto& t : taken)
    {
        analysing.erase (t.path);
        if (! t.stored && mine.count (t.path) == 0)
        {
            if (heldElsewhere.empty())
                heldSinceMs = nowMs();
            heldElsewhere.push_back (std::move (t.job));
            continue;
        }

        if (t.stored)
        {
            libraryPending.erase (t.path);
        }
        else
        {
            t.row.analysis = std::move (analysed[next++]);
            uncommitted.emplace_back (t.path, t.row);
            unstored.insert (t.path); // off the pending kicks once committed
        }

        // What the window asked about is kept here; the rest of the library is read from the
        // store when it is wanted, so a big library costs no memory per process.
        if (t.job.asked || entries.count (t.path) > 0 || wantedWhileBusy.erase (t.path) > 0)
            entries[t.path] = Entry { t.row.stamp, nowMs(), hasEveryFigure (t.row), t.row.analysis };
    }
}

size_t AnalysisService::commit (bool wait)
{
    // One worker commits at a time; the others go on analysing rather than queue up behind it.
    std::unique_lock<std::mutex> committing (commitMutex, std::defer_lock);
    if (wait)
        committing.lock();
    else if (! committing.try_lock())
        return 0;

    std::vector<AnalysisStore::Row> batch;
    {
        const juce::ScopedLock sl (lock);
        batch.swap (uncommitted);
        lastCommitMs = nowMs();
    }
    if (batch.empty())
        return 0;

    // A failed write is not retried: what was asked about stays in memory here, and a store can
    // be rebuilt; the library's kicks count as done either way, or progress would never end.
    // Writing a row gives up this store's claim on its kick.
    workStore->write (batch);

    {
        const juce::ScopedLock sl (lock);
        for (const auto& row : batch)
        {
            unstored.erase (row.first);
            libraryPending.erase (row.first);
            if (listing)
                committedWhileListing.insert (row.first);
        }
    }
    return batch.size();
}

void AnalysisService::postNotification()
{
    bool expected = false;
    if (! notifyPending.compare_exchange_strong (expected, true))
        return;

    juce::WeakReference<AnalysisService> weak (this);
    const bool posted = juce::MessageManager::callAsync ([weak]
    {
        auto* service = weak.get();
        if (service == nullptr)
            return;

        service->notifyPending = false;
        service->resultsChanged.notify();
    });

    // Without a message loop nothing would ever clear the flag and notifications would stop for good.
    if (! posted)
        notifyPending = false;
}
} // namespace ozm
