// The browser's list without a window: tabs, folders, "Kicks like this", the key filter, and the
// order the arrows follow.
#include "library/KickBrowserModel.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace
{
// The id is the full path, so calling this again with the same name and folder gives an entry that
// matches one already in the model. An empty folder puts the file straight under /kicks, as in
// /kicks/A.wav.
ozm::BrowserEntry kick (const char* name, bool user = false, const char* folder = "")
{
    const auto file = juce::File ("/kicks").getChildFile (folder).getChildFile (juce::String (name) + ".wav");
    return { file, name, file.getFullPathName(), user, folder };
}

std::vector<juce::String> names (const std::vector<const ozm::BrowserEntry*>& list)
{
    std::vector<juce::String> out;
    for (const auto* e : list)
        out.push_back (e->name);
    return out;
}

using Names = std::vector<juce::String>;

struct KickBrowserModelTest : ::testing::Test
{
    ozm::KickBrowserModel model;
    // Holds entry ids, that is full paths, not names.
    std::set<juce::String> stars;
    // Looked up by file name without extension. A missing name means no result at all, which
    // differs from a stored KeyResult that was never marked valid.
    std::map<juce::String, ozm::KeyResult> keys;

    void SetUp() override
    {
        // Both callbacks capture the fixture and read its containers when called, so a test can
        // fill stars or keys after SetUp has run.
        model.isFavorite = [this] (const juce::String& id) { return stars.count (id) > 0; };
        model.keyOf = [this] (const juce::File& f) -> std::optional<ozm::KeyResult>
        {
            const auto it = keys.find (f.getFileNameWithoutExtension());
            return it != keys.end() ? std::optional<ozm::KeyResult> (it->second) : std::nullopt;
        };
        // The order matters: tests pick entries by index, with A at 0, B at 1, C at 2 and U1 to U3
        // at 3 to 5. Folders are passed separately, which lets Empty exist without a kick in it.
        model.setEntries ({ kick ("A"), kick ("B"), kick ("C"), kick ("U1", true), kick ("U2", true, "Techno"),
                            kick ("U3", true, "Techno/Hard") },
                          { "Techno", "Techno/Hard", "Empty" });
    }

    static ozm::KeyResult key (int note, float cents = 0.0f)
    {
        ozm::KeyResult k;
        k.valid = true;
        k.note = note;
        k.cents = cents;
        // Equal temperament with A4 = note 69 = 440 Hz. Note 33 is 36 semitones lower, three
        // octaves, so 55 Hz.
        k.hz = 440.0 * std::exp2 ((note + cents / 100.0 - 69) / 12.0);
        return k;
    }
};
} // namespace

TEST_F (KickBrowserModelTest, TabsAndFoldersListWhatTheyHold)
{
    EXPECT_EQ (names (model.activeList()), (Names { "A", "B", "C", "U1", "U2", "U3" }));

    stars = { kick ("C").id, kick ("U3", true, "Techno/Hard").id };
    model.setTab (ozm::BrowserTab::favorites);
    EXPECT_EQ (names (model.activeList()), (Names { "C", "U3" }));

    model.setTab (ozm::BrowserTab::user);
    const auto top = model.activeRows();
    // ASSERT rather than EXPECT, because the lines below index into the rows and a shorter list
    // would be read out of bounds.
    ASSERT_EQ (top.size(), 3u); // Empty, Techno, U1
    EXPECT_EQ (top[0].label, "Empty");
    EXPECT_TRUE (top[0].isEmpty);
    EXPECT_EQ (top[1].label, "Techno");
    EXPECT_FALSE (top[1].isEmpty);
    EXPECT_EQ (top[2].entry->name, "U1");

    ASSERT_TRUE (model.openFolder ("Techno"));
    const auto inside = model.activeRows();
    ASSERT_EQ (inside.size(), 3u); // back, Hard, U2
    EXPECT_EQ (inside[0].kind, ozm::BrowserRow::Kind::back);
    EXPECT_EQ (inside[1].path, "Techno/Hard");
    // U3 sits one level deeper in Techno/Hard, so it is not in this folder's list.
    EXPECT_EQ (names (model.activeList()), (Names { "U2" }));

    // A folder that went away is left.
    model.setEntries ({ kick ("A") }, {});
    EXPECT_EQ (model.getFolder(), "");
}

TEST_F (KickBrowserModelTest, LikeListRanksEveryKickLeavesTheKickOutAndTheArrowsFollowIt)
{
    model.setTab (ozm::BrowserTab::user);
    const auto reference = model.getEntries()[1]; // B
    // The ranking names B itself and a file the library does not hold; both must drop out of the
    // list.
    model.showLike (reference, { kick ("U3", true, "Techno/Hard").file, kick ("B").file, kick ("A").file,
                                 juce::File ("/elsewhere/X.wav") });
    EXPECT_EQ (model.likeHeader(), "Like: B");
    // Ranked first, then the kicks not ranked yet in list order; the whole library, whatever the tab.
    EXPECT_EQ (names (model.activeList()), (Names { "U3", "A", "C", "U1", "U2" }));
    EXPECT_EQ (model.activeRows().size(), 5u) << "no folder rows in a like-list";

    // A rescan keeps the ranking.
    auto entries = model.getEntries();
    // D is new since showLike and is expected to stay out of the open like-list, so a rescan does
    // not change what the arrows step through.
    entries.push_back (kick ("D"));
    model.setEntries (entries, model.getFolders());
    EXPECT_EQ (names (model.activeList()), (Names { "U3", "A", "C", "U1", "U2" }));

    // The tab again is the way back.
    EXPECT_TRUE (model.setTab (ozm::BrowserTab::user));
    // The user tab was already selected, so the call above returns true for closing the like-list,
    // not for a change of tab.
    EXPECT_FALSE (model.isShowingLike());
    EXPECT_EQ (model.likeHeader(), "");
}

TEST_F (KickBrowserModelTest, KeyFilterShowsKicksWithinTwoSemitonesOfTheTrackKey)
{
    // Track key G (7). G1 = 31, A1 = 33 (+2 down), A#1 = 34 (3 away), F#1 = 30 (1 up), F1 = 29 (2 up).
    keys = { { "A", key (33) }, { "B", key (34) }, { "C", key (30) }, { "U1", key (29, -10.0f) }, { "U2", ozm::KeyResult() } };
    model.setKeyFilter (true);
    EXPECT_EQ (model.activeList().size(), 6u) << "no track key: nothing filtered";

    // The track key has no octave, so distance is taken between pitch classes: A1 is 33, 33 mod 12
    // = 9, and 9 - 7 = 2 passes.
    model.setTrackKey (7);
    EXPECT_EQ (names (model.activeList()), (Names { "A", "C" })) << "F1 -10 cents needs 2.1 st; no pitch and unknown hide";

    // C is the reference and is left out, B is 3 semitones away, and the unranked U kicks fail the
    // filter too, which leaves A.
    model.showLike (model.getEntries()[2], { kick ("A").file, kick ("B").file });
    EXPECT_EQ (names (model.activeList()), (Names { "A" }));
    model.endLike();

    model.setKeyFilter (false);
    EXPECT_EQ (model.activeList().size(), 6u);
}

TEST_F (KickBrowserModelTest, CopiesAreNamedUpToThreeThenCounted)
{
    auto entries = model.getEntries();
    // Appended after U3, so indices 0 to 5 still mean the same kicks.
    for (const auto* name : { "D", "E", "F" })
        entries.push_back (kick (name));
    model.setEntries (entries, model.getFolders());
    const auto file = [] (const char* name) { return kick (name).file; };
    model.setDuplicates ({ { file ("A"), file ("B") }, { file ("C"), file ("D"), file ("E"), file ("F"), kick ("U1", true).file },
                           { file ("U2"), juce::File ("/gone.wav") } });

    const auto& e = model.getEntries();
    EXPECT_EQ (model.copiesText (e[0]), "Also in your library as B");
    // C's group has five files. Without C itself four remain: three are named and U1 becomes the
    // "1 more".
    EXPECT_EQ (model.copiesText (e[2]), "Also in your library as D, E, F and 1 more");
    EXPECT_EQ (model.copiesOf (e[3]).size(), 4);
    EXPECT_EQ (model.copiesText (e[5]), "") << "U3 has no copy";
    EXPECT_EQ (model.copiesText (e[4]), "") << "its only copy is not listed";

    // While the library is not fully analysed, what is said may be incomplete, and says so.
    struct Case
    {
        int analysed, total;
        const char* text;
    };
    // Covers no comma, one and two in the numbers, then the two cases with nothing left to
    // analyse, where 0 of 0 counts as finished.
    for (const auto& c : { Case { 1240, 3000, "Analysing 1,240 of 3,000 kicks" }, Case { 0, 1234567, "Analysing 0 of 1,234,567 kicks" },
                           Case { 999, 1000, "Analysing 999 of 1,000 kicks" }, Case { 3000, 3000, "" }, Case { 0, 0, "" } })
    {
        model.setAnalysisProgress ({ c.analysed, c.total });
        EXPECT_EQ (model.analysingText(), c.text);
        // The progress line is expected only when the text is not empty, for example "Also in your
        // library as B", a line break, then "Analysing 999 of 1,000 kicks: there may be more".
        EXPECT_EQ (model.copiesText (e[0]), juce::String ("Also in your library as B") + (*c.text != 0 ? juce::String ("\n") + c.text + ": there may be more" : ""));
        EXPECT_EQ (model.copiesText (e[5]), "") << "no mark, no tooltip";
    }
}
