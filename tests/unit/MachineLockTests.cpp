// The locks between this user's instances: held in the user's own machine folder, never waited
// on for long, and what could not be written under them is written at the next chance.
#include "engine/PluginProcessor.h"
#include "library/FavoritesStore.h"
#include "library/LibraryPaths.h"
#include "library/MachineLock.h"
#include "library/UiPrefs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace
{
/** A separate process that takes locks on files and holds them until it is killed: another
    user's, or a hung instance of this user's. Only system calls run in the forked child. */
class LockHolder
{
public:
    enum class Kind
    {
        record, // fcntl, as the framework's named lock takes it
        whole   // flock, as MachineLock takes it
    };

    LockHolder (const std::vector<std::string>& paths, Kind kind)
    {
        int ready[2];
        if (::pipe (ready) != 0)
            return;

        pid = ::fork();
        if (pid == 0)
        {
            for (const auto& path : paths)
            {
                const int fd = ::open (path.c_str(), O_RDWR | O_CREAT, 0666);
                struct flock region {};
                region.l_type = F_WRLCK;
                region.l_whence = SEEK_SET;
                if (fd < 0)
                    ::_exit (1);
                // A shared file some other process holds already is held all the same.
                if (kind == Kind::record ? ::fcntl (fd, F_SETLK, &region) != 0 && errno != EAGAIN && errno != EACCES
                                         : ::flock (fd, LOCK_EX | LOCK_NB) != 0)
                    ::_exit (1);
            }
            [[maybe_unused]] const auto n = ::write (ready[1], "1", 1);
            for (;;)
                ::pause();
        }

        ::close (ready[1]);
        char c = 0;
        holding = pid > 0 && ::read (ready[0], &c, 1) == 1;
        ::close (ready[0]);
    }

    ~LockHolder() { release(); }

    void release()
    {
        if (pid <= 0)
            return;
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
        pid = -1;
    }

    bool holding = false;

private:
    pid_t pid = -1;
};

/** Runs f on a thread of its own; false when it has not finished within the time given. The
    thread is waited for anyway once the caller has released what blocks it. */
template <typename F>
bool finishesWithin (std::future<void>& done, int ms, F&& f)
{
    done = std::async (std::launch::async, std::forward<F> (f));
    return done.wait_for (std::chrono::milliseconds (ms)) == std::future_status::ready;
}

juce::File machineFile (const char* name) { return ozm::paths::machineFolder().getChildFile (name); }

struct MachineLockTest : ::testing::Test
{
    void SetUp() override { clean(); }
    void TearDown() override { clean(); }

    static void clean()
    {
        for (const auto* name : { "favorites.xml", "favorites.lock", "ui.xml", "ui.lock", "elsewhere" })
            machineFile (name).deleteFile();
    }

    // The bound, plus ample room for a loaded machine and a sanitizer: the fault this guards
    // against is a wait without end.
    static constexpr int patienceMs = ozm::MachineLock::defaultWaitMs + 30000;
};
} // namespace

TEST_F (MachineLockTest, AHeldLockDelaysNoInstanceBeyondTheBoundAndTheChangeIsWrittenLater)
{
    // Where earlier versions kept their locks: a shared folder any user can create files in.
    const std::string shared = juce::File ("/var/tmp").isDirectory() ? "/var/tmp/" : "/tmp/";
    const std::vector<std::string> sharedLocks { shared + "Quorvane_DOV_Favorites",
                                                 shared + "Quorvane_DOV_Favorites_uid" + std::to_string (::getuid()) };
    std::vector<std::string> madeHere;
    for (const auto& path : sharedLocks)
        if (::access (path.c_str(), F_OK) != 0)
            madeHere.push_back (path);

    ASSERT_TRUE (ozm::paths::machineFolder().createDirectory());
    const auto ownLock = machineFile ("favorites.lock").getFullPathName().toStdString();

    struct Case
    {
        const char* name;
        std::vector<std::string> held;
        LockHolder::Kind kind;
        bool writtenAtOnce; // the lock was free after all
    };
    const Case cases[] = {
        { "another user holds the shared lock files", sharedLocks, LockHolder::Kind::record, true },
        { "a hung instance of this user holds the lock", { ownLock }, LockHolder::Kind::whole, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        clean();
        LockHolder holder (c.held, c.kind);
        ASSERT_TRUE (holder.holding);

        // What the processor's constructor does with the favourites, then a star, each on a
        // thread of its own so that a wait without end fails the test instead of hanging it.
        ozm::FavoritesStore store;
        std::future<void> refresh, toggle;
        const bool refreshed = finishesWithin (refresh, patienceMs, [&] { store.refresh(); });
        EXPECT_TRUE (refreshed) << "loading the favourites waits on the lock";
        if (refreshed)
        {
            const bool toggled = finishesWithin (toggle, patienceMs, [&] { store.toggleFavorite ("Kick 01.wav"); });
            EXPECT_TRUE (toggled) << "a toggle waits on the lock";
            if (toggled)
            {
                EXPECT_TRUE (store.isFavorite ("Kick 01.wav")) << "memory keeps the change";
                EXPECT_EQ (store.loadFromDiskUnlocked().contains ("Kick 01.wav"), c.writtenAtOnce);

                const auto start = juce::Time::getMillisecondCounter();
                const DovAudioProcessor processor;
                EXPECT_LT (juce::Time::getMillisecondCounter() - start, (juce::uint32) patienceMs) << "the constructor";
                EXPECT_EQ (processor.favoritesStore.isFavorite ("Kick 01.wav"), c.writtenAtOnce);
            }
        }

        holder.release(); // lets any waiting thread finish, and the next refresh write
        if (refresh.valid())
            refresh.wait();
        if (toggle.valid())
            toggle.wait();

        store.refresh();
        EXPECT_TRUE (store.isFavorite ("Kick 01.wav"));
        EXPECT_EQ (store.loadFromDiskUnlocked(), juce::StringArray ({ "Kick 01.wav" })) << "written at the next chance";
    }

    for (const auto& path : madeHere)
        ::unlink (path.c_str());
}

TEST_F (MachineLockTest, TheLockIsAPrivateFileAndNeverALink)
{
    ozm::FavoritesStore store;
    store.toggleFavorite ("a.wav");

    struct stat info;
    ASSERT_EQ (::lstat (machineFile ("favorites.lock").getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISREG (info.st_mode));
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    // A link where the lock belongs is not followed: the change waits in memory.
    ASSERT_TRUE (machineFile ("favorites.lock").deleteFile());
    ASSERT_TRUE (machineFile ("elsewhere").createSymbolicLink (machineFile ("favorites.lock"), true));
    store.toggleFavorite ("b.wav");
    EXPECT_TRUE (store.isFavorite ("b.wav"));
    EXPECT_FALSE (machineFile ("elsewhere").exists());
    EXPECT_EQ (store.loadFromDiskUnlocked(), juce::StringArray ({ "a.wav" }));

    ASSERT_TRUE (machineFile ("favorites.lock").deleteFile());
    store.refresh();
    EXPECT_EQ (store.loadFromDiskUnlocked(), juce::StringArray ({ "a.wav", "b.wav" }));
}

#ifdef DOV_FAVORITES_TOGGLER
TEST_F (MachineLockTest, ProcessesSavingDifferentUiSettingsAtOnceLoseNone)
{
    const juce::File toggler (DOV_FAVORITES_TOGGLER);
    ASSERT_TRUE (toggler.existsAsFile()) << toggler.getFullPathName();

    constexpr int numChildren = 4;
    constexpr int savesEach = 25;
    const auto startAt = juce::Time::currentTimeMillis() + 1000;

    std::vector<std::unique_ptr<juce::ChildProcess>> children;
    for (int c = 0; c < numChildren; ++c)
    {
        children.push_back (std::make_unique<juce::ChildProcess>());
        const juce::StringArray args { toggler.getFullPathName(), "--ui", "c" + juce::String (c) + "k",
                                       juce::String (savesEach), juce::String (startAt) };
        ASSERT_TRUE (children.back()->start (args, 0));
    }
    for (auto& child : children)
    {
        if (! child->waitForProcessToFinish (120000))
        {
            for (auto& other : children)
                other->kill();
            FAIL() << "a saving process did not finish";
        }
        EXPECT_EQ (child->getExitCode(), 0u);
    }

    const auto xml = juce::XmlDocument::parse (ozm::UiPrefs::file());
    ASSERT_NE (xml, nullptr);
    int missing = 0;
    for (int c = 0; c < numChildren; ++c)
        for (int i = 0; i < savesEach; ++i)
            missing += xml->hasAttribute ("c" + juce::String (c) + "k" + juce::String (i).paddedLeft ('0', 2)) ? 0 : 1;
    EXPECT_EQ (missing, 0);
}
#endif
