// The browser's list without a window: tabs, folders, "Kicks like this", the key filter, and the
// order the arrows follow.
#include "library/KickBrowserModel.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace
{
ozm::BrowserEntry kick (const char* name, bool user = false, const char* folder = "")
{
    const auto text = juce::String::fromUTF8 (name);
    const auto file = juce::File (user ? "/kicks" : "/installed").getChildFile (juce::String::fromUTF8 (folder)).getChildFile (text + ".wav");
    return { file, text, file.getFullPathName(), user, juce::String::fromUTF8 (folder) };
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
    std::set<juce::String> stars;
    std::map<juce::String, ozm::KeyResult> keys;
    std::map<juce::String, float> loudness, lengths;
    int asked = 0; // how often the facts were asked

    void SetUp() override
    {
        model.isFavorite = [this] (const juce::String& id) { return stars.count (id) > 0; };
        model.factsOf = [this] (const juce::File& f)
        {
            ++asked;
            ozm::KickFacts facts;
            if (const auto it = keys.find (f.getFileNameWithoutExtension()); it != keys.end())
                facts.key = it->second;
            if (const auto it = loudness.find (f.getFileNameWithoutExtension()); it != loudness.end())
                facts.loudnessLufs = it->second;
            if (const auto it = lengths.find (f.getFileNameWithoutExtension()); it != lengths.end())
                facts.lengthSeconds = it->second;
            return facts;
        };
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
    EXPECT_EQ (names (model.activeList()), (Names { "U2" }));

    // A folder that went away is left.
    model.setEntries ({ kick ("A") }, {});
    EXPECT_EQ (model.getFolder(), "");
}

TEST_F (KickBrowserModelTest, LikeListRanksEveryKickLeavesTheKickOutAndTheArrowsFollowIt)
{
    model.setTab (ozm::BrowserTab::user);
    const auto reference = model.getEntries()[1]; // B
    model.showLike (reference, { kick ("U3", true, "Techno/Hard").file, kick ("B").file, kick ("A").file,
                                 juce::File ("/elsewhere/X.wav") });
    EXPECT_EQ (model.likeHeader(), "Like: B");
    // Ranked first, then the kicks not ranked yet in list order; the whole library, whatever the tab.
    EXPECT_EQ (names (model.activeList()), (Names { "U3", "A", "C", "U1", "U2" }));
    EXPECT_EQ (model.activeRows().size(), 5u) << "no folder rows in a like-list";

    // A rescan keeps the ranking.
    auto entries = model.getEntries();
    entries.push_back (kick ("D"));
    model.setEntries (entries, model.getFolders());
    EXPECT_EQ (names (model.activeList()), (Names { "U3", "A", "C", "U1", "U2" }));

    // The tab again is the way back.
    EXPECT_TRUE (model.setTab (ozm::BrowserTab::user));
    EXPECT_FALSE (model.isShowingLike());
    EXPECT_EQ (model.likeHeader(), "");
}

TEST_F (KickBrowserModelTest, KeyFilterShowsKicksWithinTwoSemitonesOfTheTrackKey)
{
    // Track key G (7). G1 = 31, A1 = 33 (+2 down), A#1 = 34 (3 away), F#1 = 30 (1 up), F1 = 29 (2 up).
    keys = { { "A", key (33) }, { "B", key (34) }, { "C", key (30) }, { "U1", key (29, -10.0f) }, { "U2", ozm::KeyResult() } };
    model.setKeyFilter (true);
    EXPECT_EQ (model.activeList().size(), 6u) << "no track key: nothing filtered";

    model.setTrackKey (7);
    EXPECT_EQ (names (model.activeList()), (Names { "A", "C" })) << "F1 -10 cents needs 2.1 st; no pitch and unknown hide";

    model.showLike (model.getEntries()[2], { kick ("A").file, kick ("B").file });
    EXPECT_EQ (names (model.activeList()), (Names { "A" }));
    model.endLike();

    model.setKeyFilter (false);
    EXPECT_EQ (model.activeList().size(), 6u);
}

TEST_F (KickBrowserModelTest, CopiesAreNamedUpToThreeThenCounted)
{
    auto entries = model.getEntries();
    for (const auto* name : { "D", "E", "F" })
        entries.push_back (kick (name));
    model.setEntries (entries, model.getFolders());
    const auto file = [] (const char* name) { return kick (name).file; };
    model.setDuplicates ({ { file ("A"), file ("B") }, { file ("C"), file ("D"), file ("E"), file ("F"), kick ("U1", true).file },
                           { file ("U2"), juce::File ("/gone.wav") } });

    const auto& e = model.getEntries();
    EXPECT_EQ (model.copiesText (e[0]), "Also in your library as B");
    EXPECT_EQ (model.copiesText (e[2]), "Also in your library as D, E, F and 1 more");
    EXPECT_EQ (model.copiesOf (e[3]).size(), 4u);
    EXPECT_EQ (model.copiesText (e[5]), "") << "U3 has no copy";
    EXPECT_EQ (model.copiesText (e[4]), "") << "its only copy is not listed";

    // While the library is not fully analysed, what is said may be incomplete, and says so.
    struct Case
    {
        int analysed, total;
        const char* text;
    };
    for (const auto& c : { Case { 1240, 3000, "Analysing 1,240 of 3,000 kicks" }, Case { 0, 1234567, "Analysing 0 of 1,234,567 kicks" },
                           Case { 999, 1000, "Analysing 999 of 1,000 kicks" }, Case { 3000, 3000, "" }, Case { 0, 0, "" } })
    {
        model.setAnalysisProgress ({ c.analysed, c.total });
        EXPECT_EQ (model.analysingText(), c.text);
        EXPECT_EQ (model.copiesText (e[0]), juce::String ("Also in your library as B") + (*c.text != 0 ? juce::String ("\n") + c.text + ": there may be more" : ""));
        EXPECT_EQ (model.copiesText (e[5]), "") << "no mark, no tooltip";
    }
}

// The rows are a cache: reading them again asks nothing, and each input rebuilds them once.
TEST_F (KickBrowserModelTest, RowsAreBuiltOnceAndAgainOnlyWhenAnInputChanges)
{
    keys = { { "A", key (33) } };
    model.setTrackKey (7);
    model.activeRows();
    const int built = model.buildCount();
    const int askedOnce = asked;
    EXPECT_EQ (askedOnce, 6) << "each kick's facts asked once";
    for (int i = 0; i < 100; ++i)
        model.activeRows(), model.activeList();
    EXPECT_EQ (model.buildCount(), built);
    EXPECT_EQ (asked, askedOnce);

    const auto b = model.getEntries()[1];
    const std::vector<std::pair<const char*, std::function<void()>>> inputs = {
        { "tab", [&] { model.setTab (ozm::BrowserTab::user); } },
        { "folder", [&] { model.openFolder ("Techno"); } },
        { "search", [&] { model.setSearch ("u"); } },
        { "sort", [&] { model.setSort (ozm::BrowserSort::name); } },
        { "key filter", [&] { model.setKeyFilter (true); } },
        { "track key", [&] { model.setTrackKey (2); } },
        { "like-list", [&] { model.showLike (b, {}); } },
        { "like scope", [&] { model.setLikeScope (ozm::LikeScope::userKicks); } },
        { "favourites", [&] { model.favoritesChanged(); } },
        { "analyses", [&] { model.analysesChanged(); } },
        { "entries", [&] { model.setEntries (model.getEntries(), model.getFolders()); } },
    };
    for (const auto& [what, change] : inputs)
    {
        const int before = model.buildCount();
        change();
        model.activeRows();
        model.activeRows();
        EXPECT_EQ (model.buildCount(), before + 1) << what;
    }

    // The same value again is no change.
    const int before = model.buildCount();
    model.setSearch ("u");
    model.setSort (ozm::BrowserSort::name);
    model.setKeyFilter (true);
    model.setTrackKey (2);
    model.activeRows();
    EXPECT_EQ (model.buildCount(), before);

    // A keystroke or a sort reuses the facts; new analyses ask again for what was not known.
    model.endLike();
    model.activeRows();
    const int askedBefore = asked;
    model.setSearch ("a");
    model.setSort (ozm::BrowserSort::key);
    model.activeRows();
    EXPECT_EQ (asked, askedBefore);
    model.analysesChanged();
    model.activeRows();
    EXPECT_GT (asked, askedBefore);
}

TEST_F (KickBrowserModelTest, SearchFindsNameAndFolderIgnoringCaseAndAccents)
{
    auto entries = model.getEntries();
    entries.push_back (kick ("CAFÉ KICK", true, "Ünder"));
    model.setEntries (entries, { "Techno", "Techno/Hard", "Empty", juce::String::fromUTF8 ("Ünder") });

    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        { "u2", { "U2" } },
        { "techno", { "U2", "U3" } },       // by folder
        { "HARD", { "U3" } },
        { "cafe", { "CAFÉ KICK" } },        // accents on the kick's side
        { "ÜNDER", { "CAFÉ KICK" } },       // and on the search's
        { "  b  ", { "B" } },               // surrounding spaces ignored
        { "zzz", {} },
        { "", { "A", "B", "C", "U1", "U2", "U3", "CAFÉ KICK" } },
    };
    for (const auto& [text, expected] : cases)
    {
        model.setSearch (juce::String::fromUTF8 (text));
        Names wanted;
        for (const auto& n : expected)
            wanted.push_back (juce::String::fromUTF8 (n.c_str()));
        EXPECT_EQ (names (model.activeList()), wanted) << text;
    }

    // On the user tab a search looks below the open folder and lists no folder rows.
    model.setTab (ozm::BrowserTab::user);
    model.openFolder ("Techno");
    model.setSearch ("u");
    EXPECT_EQ (names (model.activeList()), (Names { "U2", "U3" }));
    EXPECT_EQ (model.activeRows().size(), 2u);
    model.setSearch ("");
    EXPECT_EQ (model.activeRows().size(), 3u) << "back, Hard, U2";
}

TEST_F (KickBrowserModelTest, SortsPutKicksWithoutTheFigureLast)
{
    keys = { { "A", key (40) }, { "B", key (31) }, { "C", key (36, 20.0f) }, { "U1", ozm::KeyResult() } };
    loudness = { { "A", -12.0f }, { "B", -6.0f }, { "U2", -9.0f } };
    lengths = { { "A", 0.4f }, { "C", 0.2f }, { "U3", 0.9f } };

    const std::vector<std::tuple<ozm::BrowserSort, int, Names>> cases = {
        { ozm::BrowserSort::listed, -1, { "A", "B", "C", "U1", "U2", "U3" } },
        { ozm::BrowserSort::name, -1, { "A", "B", "C", "U1", "U2", "U3" } },
        // E (4), G (7), C (0) + 20 cents: up from C without a track key.
        { ozm::BrowserSort::key, -1, { "C", "A", "B", "U1", "U2", "U3" } },
        // Track key G: B needs 0, A (E) 3 st, C (C) 5 st.
        { ozm::BrowserSort::key, 7, { "B", "A", "C", "U1", "U2", "U3" } },
        { ozm::BrowserSort::loudness, -1, { "B", "U2", "A", "C", "U1", "U3" } },
        { ozm::BrowserSort::length, -1, { "C", "A", "U3", "B", "U1", "U2" } },
    };
    for (const auto& [sort, trackKey, expected] : cases)
    {
        model.setSort (sort);
        model.setTrackKey (trackKey);
        EXPECT_EQ (names (model.activeList()), expected) << (int) sort << " track key " << trackKey;
    }

    // Names sort naturally; a like-list keeps its ranking whatever the sort.
    model.setEntries ({ kick ("BD 10"), kick ("bd 2"), kick ("Alpha") }, {});
    model.setSort (ozm::BrowserSort::name);
    EXPECT_EQ (names (model.activeList()), (Names { "Alpha", "bd 2", "BD 10" }));
    model.showLike (model.getEntries()[2], { kick ("BD 10").file, kick ("bd 2").file });
    EXPECT_EQ (names (model.activeList()), (Names { "BD 10", "bd 2" }));
}

TEST_F (KickBrowserModelTest, LikeListScopeKeepsToUserKicksOrTheKicksFolder)
{
    auto entries = model.getEntries();
    entries.push_back (kick ("U4", true, "Techno"));
    model.setEntries (entries, model.getFolders());
    const auto u2 = model.getEntries()[4];
    model.showLike (u2, {});

    const std::vector<std::pair<ozm::LikeScope, Names>> cases = {
        { ozm::LikeScope::library, { "A", "B", "C", "U1", "U3", "U4" } },
        { ozm::LikeScope::userKicks, { "U1", "U3", "U4" } },
        { ozm::LikeScope::sameFolder, { "U4" } },
    };
    for (const auto& [scope, expected] : cases)
    {
        model.setLikeScope (scope);
        EXPECT_EQ (names (model.activeList()), expected) << (int) scope;
    }

    // An installed kick's folder is the installed kicks; the scope outlives the like-list.
    model.endLike();
    model.showLike (model.getEntries()[0], {});
    EXPECT_EQ (names (model.activeList()), (Names { "B", "C" }));
}

TEST_F (KickBrowserModelTest, SameNamedKicksSayWhereTheyAreFrom)
{
    model.setEntries ({ kick ("BD_03"), kick ("BD_03", true, "Millo/Drums"), kick ("BD_03", true), kick ("BD_01", true, "Pack") }, { "Millo", "Millo/Drums", "Pack" });
    const auto& rows = model.activeRows();
    ASSERT_EQ (rows.size(), 4u);
    EXPECT_TRUE (rows[0].nameShared);
    EXPECT_FALSE (rows[3].nameShared);

    const auto& e = model.getEntries();
    EXPECT_EQ (ozm::KickBrowserModel::whereText (e[1]), "Millo / Drums");
    EXPECT_EQ (ozm::KickBrowserModel::whereText (e[2]), "your kicks");
    EXPECT_EQ (ozm::KickBrowserModel::whereText (e[0]), "DOV");

    model.setDuplicates ({ { e[0].file, e[1].file, e[2].file, e[3].file } });
    EXPECT_EQ (model.copiesText (e[0]), "Also in your library as BD_03 (Millo / Drums), BD_03 (your kicks) and BD_01");

    // On the user tab at the top, only one BD_03 is in view: its name is enough there.
    model.setTab (ozm::BrowserTab::user);
    const auto& top = model.activeRows();
    ASSERT_EQ (top.size(), 3u); // Millo, Pack, BD_03
    EXPECT_FALSE (top[2].nameShared);
}

TEST_F (KickBrowserModelTest, TypingJumpsToTheNextNameStartingWithTheLetters)
{
    model.setEntries ({ kick ("Bass"), kick ("Boom"), kick ("Clap"), kick ("Ébène") }, {});
    EXPECT_EQ (model.nextRowStartingWith ("b", -1), 0);
    EXPECT_EQ (model.nextRowStartingWith ("b", 0), 1);
    EXPECT_EQ (model.nextRowStartingWith ("b", 1), 0) << "wraps";
    EXPECT_EQ (model.nextRowStartingWith ("bo", 1), 1) << "the row itself when nothing else starts so";
    EXPECT_EQ (model.nextRowStartingWith ("eb", 0), 3);
    EXPECT_EQ (model.nextRowStartingWith ("x", 0), -1);
}

// What is known already is read first; new analyses are read from it too (no file asked), and
// only for the kicks whose facts were incomplete.
TEST_F (KickBrowserModelTest, NewAnalysesReadOnlyTheIncompleteFactsFromWhatIsKnown)
{
    loudness = { { "A", -9.0f } };
    lengths = { { "A", 0.3f } };
    keys = { { "A", key (33) } };
    int known = 0;
    std::map<juce::String, ozm::KickFacts> memory;
    model.knownFactsOf = [&] (const juce::File& f) -> std::optional<ozm::KickFacts>
    {
        ++known;
        const auto it = memory.find (f.getFileNameWithoutExtension());
        return it != memory.end() ? std::optional<ozm::KickFacts> (it->second) : std::nullopt;
    };
    model.activeRows();
    const int askedFirst = asked;
    EXPECT_EQ (known, 6) << "what is known is asked first";
    EXPECT_EQ (askedFirst, 6) << "and looked up when nothing is";
    known = 0;

    ozm::KickFacts b;
    b.key = key (36);
    b.loudnessLufs = -11.0f;
    b.lengthSeconds = 0.2f;
    memory["B"] = b;
    model.analysesChanged();
    model.setSort (ozm::BrowserSort::loudness);
    EXPECT_EQ (names (model.activeList()), (Names { "A", "B", "C", "U1", "U2", "U3" }));
    EXPECT_EQ (asked, askedFirst) << "no look-up that may touch files";
    EXPECT_EQ (known, 5) << "A was complete; the other five were asked";
    EXPECT_TRUE (model.factsFor (model.getEntries()[1]).key.has_value());
}
