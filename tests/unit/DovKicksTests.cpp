/*
 * Runs the dov-kicks command line tool as a separate process and checks its exit status, its
 * standard output and its error lines. Each test builds a folder of generated kicks in a temporary
 * directory, runs the tool on it and compares the JSON or the plain text with expected values or
 * with what the app's own analysis classes give in this process. The tool and the classes meet in
 * one analysis database at the default location, so in several tests a run of the tool fills the
 * store that the next step reads. Later tests cover names of arbitrary bytes, files that cannot be
 * read and damaged audio, using system calls where juce::File cannot express the case.
 */
#include <gtest/gtest.h>

#include "RunTool.h"
#include "TestUtils.h"
#include "analysis/AnalysisStore.h"
#include "analysis/DuplicateFinder.h"
#include "analysis/KickAnalysis.h"
#include "analysis/KickScan.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Run = testutil::ToolRun;

// For arguments that are ordinary text. Names that may not be valid UTF-8 go through the variant
// below.
Run runTool (const juce::StringArray& args)
{
    return testutil::runProgram (DOV_KICKS_TOOL, args);
}

// Arguments are passed as raw bytes and the result is read from outBytes and errBytes. With a user
// id the tool runs as that user, otherwise as the current one.
Run runToolWithBytes (const std::vector<std::string>& args, std::optional<uid_t> asUser = {})
{
    return testutil::runProgramWithBytes (DOV_KICKS_TOOL, args, asUser);
}

std::string bytesOf (const juce::File& f)
{
    return f.getFullPathName().toStdString();
}

/** A copy of a file under a name of the system's bytes, which juce::File cannot always hold. */
bool copyAs (const juce::File& from, const std::string& to)
{
    juce::MemoryBlock data;
    if (! from.loadFileAsData (data))
        return false;
    const int fd = ::open (to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    // A short write counts as a failure; it is not continued.
    const bool written = ::write (fd, data.getData(), data.getSize()) == (ssize_t) data.getSize();
    // The close comes first in the condition, so the descriptor is released even when the write
    // failed, and an error reported only on closing is noticed too.
    return ::close (fd) == 0 && written;
}

// With exceptions off, malformed text gives a discarded value for which is_array() is false.
// Callers check that first and can then print the raw output.
nlohmann::json parseJson (const juce::String& text)
{
    return nlohmann::json::parse (text.toStdString(), nullptr, false);
}

// Comparing the whole set catches a key too many as well as one missing.
std::set<std::string> keysOf (const nlohmann::json& object)
{
    std::set<std::string> keys;
    for (const auto& [k, v] : object.items())
        keys.insert (k);
    return keys;
}

/** Every line of the text is an error naming a path (what stderr may carry). */
bool onlyErrorLines (const juce::String& text)
{
    // Empty text gives no lines and passes, so callers check separately for the errors they
    // expect.
    juce::StringArray lines;
    lines.addLines (text.trimEnd());
    for (const auto& l : lines)
        if (! l.startsWith ("dov-kicks: "))
            return false;
    return true;
}

// The temporary folder has to be declared before the kicks folder, which is derived from it during
// initialisation.
struct DovKicksTest : ::testing::Test
{
    testutil::TempDir tmp;
    juce::File kicks = tmp["kicks"];

    // The name may contain a subfolder. A failed write is recorded but does not end the test,
    // since a function that returns a value cannot use the ASSERT macros. Writing an existing name
    // again replaces that kick.
    juce::File kick (const juce::String& name, double seconds, double endHz, int channels = 1, double startHz = 150.0)
    {
        const auto f = kicks.getChildFile (name);
        EXPECT_TRUE (testutil::writeWav (f, testutil::makeKick (44100.0, seconds, startHz, endHz, channels), 44100.0));
        return f;
    }
};

// Wrong usage is told apart from unreadable input by the exit status: 1 here, 2 in the tests
// below.
TEST_F (DovKicksTest, BadArgumentsExitOneWithAUsageLine)
{
    // A real kick, so that where a case names a file, the arguments alone are to blame for the
    // failure.
    const auto k = kick ("k.wav", 0.4, 50.0).getFullPathName();
    const std::vector<juce::StringArray> cases {
        {},
        { "frobnicate", k },
        { "analyse" },
        { "--json" },
        { "analyse", "--bogus", k },
        { "similar", k },
        { "similar", "-n", "0", k, k },
        { "similar", "-n", "three", k, k },
        { "similar", "-n", "-2", k, k },
        { "similar", k, k, "-n" },
        { "duplicates", "-n", "3", k },
    };

    for (const auto& args : cases)
    {
        SCOPED_TRACE (args.joinIntoString (" ").toStdString());
        const auto run = runTool (args);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.out.isEmpty());
        EXPECT_TRUE (run.err.startsWith ("usage: dov-kicks ")) << run.err;
    }
}

// The folder mixes two good kicks, one broken file, two kicks hidden by a leading dot and a text
// file. The results are checked against an analysis made in this process.
TEST_F (DovKicksTest, AnalyseListsEveryKickWithAnErrorForWhatCannotBeRead)
{
    const auto mono = kick ("a mono.wav", 0.5, 50.0);
    const auto stereo = kick ("sub/b stereo.wav", 0.8, 44.0, 2);
    kick (".hidden/c.wav", 0.5, 50.0);
    kick ("._d.wav", 0.5, 50.0);
    ASSERT_TRUE (kicks.getChildFile ("notes.txt").replaceWithText ("not a kick"));
    const auto broken = kicks.getChildFile ("broken.wav");
    // It has the right extension, so it is found as a kick and gets an object with an error. The
    // missing path below was never found and appears only among the error lines.
    ASSERT_TRUE (broken.replaceWithText ("RIFF but not really a wav file"));
    const auto missing = tmp["nowhere"].getFullPathName();

    const auto run = runTool ({ "analyse", "--json", "--no-cache", kicks.getFullPathName(), missing });
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_TRUE (onlyErrorLines (run.err)) << run.err;
    EXPECT_TRUE (run.err.contains (broken.getFullPathName()));
    EXPECT_TRUE (run.err.contains (missing));

    // One object per kick, in path order, hidden files and other extensions left out.
    const auto json = parseJson (run.out);
    ASSERT_TRUE (json.is_array()) << run.out;
    // The three are "a mono.wav", "broken.wav" and "sub/b stereo.wav" in that order; the hidden
    // kicks and the text file must not add to them.
    ASSERT_EQ (json.size(), 3u);
    EXPECT_EQ (json[0]["path"], mono.getFullPathName().toStdString());
    EXPECT_EQ (json[1]["path"], broken.getFullPathName().toStdString());
    EXPECT_EQ (json[2]["path"], stereo.getFullPathName().toStdString());

    const std::set<std::string> figures { "path", "key", "cents", "pitch_hz", "loudness_lufs", "true_peak_dbtp",
                                          "length_s", "sample_rate", "channels" };
    EXPECT_EQ (keysOf (json[1]), (std::set<std::string> { "path", "error" }));
    EXPECT_TRUE (json[1]["error"].is_string() && ! json[1]["error"].get<std::string>().empty());

    // The index is the place in the JSON array, where the broken file sits between the two at 1.
    for (const auto& [file, index, channels] : { std::tuple { mono, 0, 1 }, std::tuple { stereo, 2, 2 } })
    {
        SCOPED_TRACE (file.getFileName());
        const auto& o = json[(size_t) index];
        EXPECT_EQ (keysOf (o), figures);
        EXPECT_EQ (o["sample_rate"], 44100.0);
        EXPECT_EQ (o["channels"], channels);
        EXPECT_GT (o["length_s"].get<double>(), 0.0);

        // The figures the app's own analysis gives, the key spelled as the app spells it.
        const auto a = ozm::analysis::analyseFile (file);
        ASSERT_TRUE (a.readable);
        // A kick may have no clear pitch. The tool then has to write null for all three pitch
        // figures and not leave the keys out, as the check of the key set above requires them.
        if (a.key.valid)
        {
            EXPECT_EQ (o["key"], a.key.noteName().toStdString());
            EXPECT_NEAR (o["pitch_hz"].get<double>(), a.key.hz, 0.01);
            EXPECT_NEAR (o["cents"].get<double>(), a.key.cents, 0.1);
        }
        else
        {
            EXPECT_TRUE (o["key"].is_null() && o["cents"].is_null() && o["pitch_hz"].is_null());
        }
        EXPECT_NEAR (o["loudness_lufs"].get<double>(), a.loudnessLufs, 0.01);
        EXPECT_NEAR (o["true_peak_dbtp"].get<double>(), a.truePeakDbtp, 0.01);
    }

    // The table: a header and a line per kick, the paths in one column.
    const auto text = runTool ({ "analyse", "--no-cache", kicks.getFullPathName() });
    // The broken file alone is enough for status 2, now that the missing path is no longer given.
    EXPECT_EQ (text.exitCode, 2);
    juce::StringArray lines;
    lines.addLines (text.out.trimEnd());
    // A header and three rows: the broken file has its row as well.
    ASSERT_EQ (lines.size(), 4) << text.out;
    EXPECT_TRUE (lines[0].startsWith ("KEY"));
    const int pathColumn = lines[0].indexOf ("PATH");
    for (int i = 1; i < lines.size(); ++i)
        EXPECT_EQ (lines[i].indexOf (kicks.getFullPathName()), pathColumn) << lines[i];
}

// A made-up analysis is stored for one kick, so it is visible whether a figure was taken from the
// database or measured.
TEST_F (DovKicksTest, TheToolAndTheAppShareOneDatabaseUnlessToldNotTo)
{
    const auto a = kick ("a.wav", 0.5, 50.0);
    const auto b = kick ("b.wav", 0.6, 55.0);
    const auto database = ozm::AnalysisStore::defaultFile();

    // What the app (or another run) stored for a file as it is now is used as it stands.
    ozm::StoredAnalysis planted;
    // The row counts as current only if the file's stamp and the analysis version both match, so
    // the stamp is taken after the kick is written.
    planted.stamp = *ozm::FileStamp::of (a);
    planted.version = ozm::analysis::analysisVersion;
    planted.hasPrints = true;
    planted.analysis.readable = true;
    // This value and the rate below cannot come from measuring the 44100 Hz file. -42.5 is exact
    // in a float, so it can be compared for equality after the way through JSON.
    planted.analysis.loudnessLufs = -42.5f;
    planted.analysis.sampleRate = 12345.0;
    planted.analysis.channels = 1;
    {
        // The block closes this store before the tool opens the same database.
        ozm::AnalysisStore app (database);
        ASSERT_TRUE (app.write ({ { a.getFullPathName(), planted } }));
    }

    const auto cached = runTool ({ "analyse", "--json", kicks.getFullPathName() });
    EXPECT_EQ (cached.exitCode, 0);
    EXPECT_TRUE (cached.err.isEmpty()) << cached.err;
    const auto json = parseJson (cached.out);
    ASSERT_EQ (json.size(), 2u);
    EXPECT_EQ (json[0]["loudness_lufs"], -42.5);
    EXPECT_EQ (json[0]["sample_rate"], 12345.0);

    // And what the tool measured is there for the app.
    {
        ozm::AnalysisStore app (database);
        ozm::StoredAnalysis row;
        // Nothing was planted for this kick, so its row can only have been written by the tool's
        // run.
        ASSERT_TRUE (app.read (b.getFullPathName(), row));
        EXPECT_TRUE (row.isCurrentFor (*ozm::FileStamp::of (b), ozm::analysis::analysisVersion));
        EXPECT_NEAR (row.analysis.loudnessLufs, json[1]["loudness_lufs"].get<double>(), 0.01);
    }

    // --no-cache measures everything now and leaves the database as it was.
    const auto fresh = runTool ({ "--no-cache", "analyse", "--json", a.getFullPathName() });
    EXPECT_EQ (fresh.exitCode, 0);
    const auto freshJson = parseJson (fresh.out);
    ASSERT_EQ (freshJson.size(), 1u);
    EXPECT_NE (freshJson[0]["loudness_lufs"], -42.5);
    EXPECT_EQ (freshJson[0]["sample_rate"], 44100.0);

    ozm::AnalysisStore app (database);
    ozm::StoredAnalysis row;
    // The planted figure must still be there: the run without the cache neither used it nor
    // replaced it.
    ASSERT_TRUE (app.read (a.getFullPathName(), row));
    EXPECT_EQ (row.analysis.loudnessLufs, -42.5f);
}

// Three other kicks are ranked against one. One of them is a byte-for-byte copy, so the nearest
// match and the only duplicate are known beforehand.
TEST_F (DovKicksTest, SimilarAndDuplicatesAnswerWithPathsInTheirShapes)
{
    const auto deep = kick ("deep.wav", 0.9, 42.0);
    ASSERT_TRUE (deep.copyFileTo (kicks.getChildFile ("deep copy.wav")));
    const auto copy = kicks.getChildFile ("deep copy.wav");
    kick ("short.wav", 0.25, 70.0, 1, 300.0);
    kick ("mid.wav", 0.5, 55.0, 2);

    // KICK left out, nearest first, as many as asked.
    const auto similar = runTool ({ "similar", "--json", "-n", "2", deep.getFullPathName(), kicks.getFullPathName() });
    EXPECT_EQ (similar.exitCode, 0);
    EXPECT_TRUE (similar.err.isEmpty()) << similar.err;
    const auto json = parseJson (similar.out);
    ASSERT_TRUE (json.is_array()) << similar.out;
    ASSERT_EQ (json.size(), 2u);
    for (const auto& o : json)
    {
        EXPECT_EQ (keysOf (o), (std::set<std::string> { "path", "distance" }));
        // Only the kick asked about is left out. Its copy has another path and stays in the
        // answer.
        EXPECT_NE (o["path"], deep.getFullPathName().toStdString());
    }
    EXPECT_EQ (json[0]["path"], copy.getFullPathName().toStdString());
    EXPECT_LE (json[0]["distance"].get<double>(), json[1]["distance"].get<double>());

    const auto all = parseJson (runTool ({ "similar", "--json", deep.getFullPathName(), kicks.getFullPathName() }).out);
    // With no -n the tool's own count applies, and having fewer kicks than that is no error.
    EXPECT_EQ (all.size(), 3u) << "ten asked for, three there besides the kick";

    const auto duplicates = runTool ({ "duplicates", "--json", kicks.getFullPathName() });
    EXPECT_EQ (duplicates.exitCode, 0);
    EXPECT_TRUE (duplicates.err.isEmpty()) << duplicates.err;
    const auto groups = parseJson (duplicates.out);
    ASSERT_TRUE (groups.is_array()) << duplicates.out;
    ASSERT_EQ (groups.size(), 1u);
    // "deep copy.wav" comes before "deep.wav" because a space sorts before a dot. A list of two
    // strings builds a JSON array here, not an object.
    EXPECT_EQ (groups[0], (nlohmann::json { copy.getFullPathName().toStdString(), deep.getFullPathName().toStdString() }));

    // The tables: one line per answer under a header; a group per paragraph.
    const auto similarText = runTool ({ "similar", "-n", "2", deep.getFullPathName(), kicks.getFullPathName() });
    juce::StringArray lines;
    lines.addLines (similarText.out.trimEnd());
    // The header and the two kicks asked for.
    EXPECT_EQ (lines.size(), 3) << similarText.out;
    EXPECT_EQ (runTool ({ "duplicates", kicks.getFullPathName() }).out,
               copy.getFullPathName() + "\n" + deep.getFullPathName() + "\n");
}

// The browser's like-list ranks from the store what the tool ranks: the same files in the same
// order, ties included, whatever order the files come in.
TEST_F (DovKicksTest, TheBrowsersRankingFromTheStoreIsTheToolsOrder)
{
    // The files include exact copies, a subfolder and a broken file, so ties, path order and
    // skipping all play a part in the ranking.
    const auto deep = kick ("deep.wav", 0.9, 42.0);
    const auto mid = kick ("mid.wav", 0.5, 55.0, 2);
    kick ("short.wav", 0.25, 70.0, 1, 300.0);
    kick ("Sub/low.wav", 0.7, 45.0);
    ASSERT_TRUE (mid.copyFileTo (kicks.getChildFile ("mid copy B.wav")));
    ASSERT_TRUE (mid.copyFileTo (kicks.getChildFile ("mid copy A.wav"))); // the same print: a tie
    kicks.getChildFile ("broken.wav").replaceWithText ("RIFF, and then nothing");

    // 100 is more than there are, so the whole ranking is returned. This run also fills the store
    // used below.
    const auto tool = runTool ({ "similar", "--json", "-n", "100", deep.getFullPathName(), kicks.getFullPathName() });
    const auto json = parseJson (tool.out);
    ASSERT_TRUE (json.is_array()) << tool.out;
    std::vector<std::string> expected;
    for (const auto& o : json)
        expected.push_back (o["path"].get<std::string>());
    // The copies A and B, "mid.wav", "short.wav" and "Sub/low.wav".
    ASSERT_EQ (expected.size(), 5u) << "the kick and the broken file left out";

    juce::StringArray missing;
    auto files = ozm::scan::collectKickFiles ({ kicks.getFullPathName() }, missing);
    // Reversed so that a ranking which leaves ties in the order given would not match the tool's.
    std::reverse (files.begin(), files.end());
    const auto rankedPaths = [] (const std::vector<juce::File>& ranked)
    {
        std::vector<std::string> out;
        for (const auto& f : ranked)
            out.push_back (f.getFullPathName().toStdString());
        return out;
    };

    ozm::AnalysisStore store (ozm::AnalysisStore::defaultFile());
    juce::StringArray asked;
    // Stands for the caller's own knowledge of a kick. It notes each name it is asked for and
    // answers that it knows nothing, so any kick the store cannot supply drops out of the ranking.
    const auto lookup = [&asked] (const juce::File& f, ozm::analysis::KickAnalysis&)
    {
        asked.add (f.getFileName());
        return false;
    };
    EXPECT_EQ (rankedPaths (ozm::scan::rankBySound (deep, files, &store, lookup)), expected);
    EXPECT_TRUE (asked.isEmpty()) << "everything came from the store: " << asked.joinIntoString (", ");

    // A kick changed since it was stored is asked for, not ranked by its old print.
    kick ("short.wav", 0.3, 80.0, 1, 200.0);
    // "short.wav" has just been written again with another length, so its stored row no longer
    // fits the file. The lookup does not know it either, and it disappears from the expected
    // order.
    auto withoutShort = expected;
    withoutShort.erase (std::find (withoutShort.begin(), withoutShort.end(), kicks.getChildFile ("short.wav").getFullPathName().toStdString()));
    EXPECT_EQ (rankedPaths (ozm::scan::rankBySound (deep, files, &store, lookup)), withoutShort);
    EXPECT_EQ (asked, juce::StringArray ({ "short.wav" }));

    // Without a store everything is asked for; a kick nobody knows ranks nothing.
    asked.clear();
    // The kick itself is looked up first. Without its print there is nothing to compare with, so
    // the search ends before any other file is asked for.
    EXPECT_TRUE (ozm::scan::rankBySound (deep, files, nullptr, lookup).empty());
    EXPECT_EQ (asked, juce::StringArray ({ "deep.wav" }));
}

// The browser's copies are the tool's duplicates, found from the store alone: a new window over
// a library another instance or the tool analysed marks them without analysing anything.
TEST_F (DovKicksTest, TheBrowsersCopiesAreTheToolsDuplicates)
{
    // Two copies of one kick, three of another and a single one: two groups are expected.
    const auto deep = kick ("deep.wav", 0.9, 42.0);
    // Copying does not create the target's folder, so it has to exist first.
    ASSERT_TRUE (kicks.getChildFile ("Sub").createDirectory());
    ASSERT_TRUE (deep.copyFileTo (kicks.getChildFile ("Sub/deep again.wav")));
    const auto mid = kick ("mid.wav", 0.5, 55.0, 2);
    ASSERT_TRUE (mid.copyFileTo (kicks.getChildFile ("mid 2.wav")));
    ASSERT_TRUE (mid.copyFileTo (kicks.getChildFile ("mid 3.wav")));
    kick ("short.wav", 0.25, 70.0, 1, 300.0);

    const auto tool = parseJson (runTool ({ "duplicates", "--json", kicks.getFullPathName() }).out);
    ASSERT_TRUE (tool.is_array());
    ASSERT_EQ (tool.size(), 2u);

    juce::StringArray missing;
    const auto files = ozm::scan::collectKickFiles ({ kicks.getFullPathName() }, missing);
    ozm::AnalysisStore store (ozm::AnalysisStore::defaultFile());
    ozm::DuplicateFinder finder (store);
    std::optional<ozm::DuplicateFinder::Groups> found;
    // The groups are copied out, so they remain after the callback returns. The optional tells an
    // empty result from none at all.
    finder.onFound = [&found] (const ozm::DuplicateFinder::Groups& groups) { found = groups; };
    finder.find (files);
    // find() returns before the search is done; the result arrives while the message loop runs.
    // The loop below waits at most 500 times 10 ms, about 5 seconds.
    EXPECT_TRUE (finder.isSearching());
    for (int i = 0; i < 500 && finder.isSearching(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    ASSERT_TRUE (found.has_value());

    nlohmann::json mine = nlohmann::json::array();
    for (const auto& group : *found)
    {
        auto paths = nlohmann::json::array();
        for (const auto& f : group)
            paths.push_back (f.getFullPathName().toStdString());
        mine.push_back (paths);
    }
    // Compared as arrays, so the order of the groups and of the paths inside them has to be the
    // tool's as well.
    EXPECT_EQ (mine, tool);

    // What the store lacks (a kick not analysed yet) counts when the caller knows its print.
    const auto fresh = kicks.getChildFile ("new mid.wav");
    ASSERT_TRUE (mid.copyFileTo (fresh)); // the same recording, written after the tool ran
    auto withFresh = files;
    withFresh.push_back (fresh);
    // Cleared before each search, so a value afterwards belongs to that search and not to the one
    // before.
    found.reset();
    finder.find (withFresh);
    for (int i = 0; i < 500 && finder.isSearching(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    ASSERT_TRUE (found.has_value());
    EXPECT_EQ (found->size(), 2u);
    EXPECT_EQ ((*found)[1].size(), 3u) << "not in the store, not known: left out";

    // One entry per file, matched by position with the list given to find(). Only the last is
    // filled, since the new copy was appended at the end.
    std::vector<std::optional<ozm::analysis::ContentPrint>> known (withFresh.size());
    known.back() = ozm::analysis::analyseFile (fresh).contentPrint;
    found.reset();
    finder.find (withFresh, known);
    for (int i = 0; i < 500 && finder.isSearching(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    ASSERT_TRUE (found.has_value());
    ASSERT_EQ (found->size(), 2u);
    // The three stored copies and the new one, whose print came from the caller.
    EXPECT_EQ ((*found)[1].size(), 4u);
}

// Names are the system's bytes: not UTF-8, or holding what a terminal obeys. Each is written so
// that it reads back to those bytes (a backslash as "\\", a byte outside UTF-8 text as "\xHH",
// in text output each byte of a control character as "\xHH" too), JSON stays JSON, and no name
// can pass for another.
TEST_F (DovKicksTest, EveryNameIsWrittenSoItReadsBackToItsBytesAndCannotDriveTheTerminal)
{
    // The bytes on disk, the path as it reads after the JSON is parsed, and the path as plain text
    // output prints it. Control characters stay as they are in the second, because JSON has its
    // own escapes for them.
    struct Case
    {
        std::string name, json, text;
    };
    // Doubling the backslash keeps the byte e9 and the four characters \xe9 apart: one is written
    // with a single backslash, the other with two. Literals such as "\x9b" "31m" are split because
    // a hex escape takes in every hex digit that follows it.
    const std::vector<Case> cases {
        { "plain.wav", "plain.wav", "plain.wav" },
        { "caf\xe9.wav", "caf\\xe9.wav", "caf\\xe9.wav" },                      // Latin-1
        { "caf\\xe9.wav", "caf\\\\xe9.wav", "caf\\\\xe9.wav" },                 // the same, as text: not the same name
        { "half\xed\xa0\x80.wav", "half\\xed\\xa0\\x80.wav", "half\\xed\\xa0\\x80.wav" }, // a surrogate half
        { "cut\xe2\x80.wav", "cut\\xe2\\x80.wav", "cut\\xe2\\x80.wav" },        // a character cut short
        { "esc\x1b[2J.wav", "esc\x1b[2J.wav", "esc\\x1b[2J.wav" },
        { "cr\rnl\n.wav", "cr\rnl\n.wav", "cr\\x0dnl\\x0a.wav" },
        { "tab\t.wav", "tab\t.wav", "tab\\x09.wav" },
        { "csi\xc2\x9b" "31m.wav", "csi\xc2\x9b" "31m.wav", "csi\\xc2\\x9b31m.wav" }, // a C1 control
        { "rlo\xe2\x80\xae.wav", "rlo\xe2\x80\xae.wav", "rlo\\xe2\\x80\\xae.wav" },   // reverses what follows
        { "\xc3\xa9t\xc3\xa9 ok.wav", "\xc3\xa9t\xc3\xa9 ok.wav", "\xc3\xa9t\xc3\xa9 ok.wav" },
    };
    // Kept outside the searched folder, so only its renamed copies are counted.
    const auto source = kick ("source/k.wav", 0.5, 50.0);
    const auto folder = bytesOf (kicks) + "/names";
    ASSERT_EQ (::mkdir (folder.c_str(), 0755), 0);
    std::set<std::string> json, text;
    for (const auto& c : cases)
    {
        ASSERT_TRUE (copyAs (source, folder + "/" + c.name));
        json.insert (folder + "/" + c.json);
        text.insert (folder + "/" + c.text);
    }

    // Once measured, once from the database (which holds only text paths).
    for (const auto* cache : { "--no-cache", "--json" })
    {
        SCOPED_TRACE (cache);
        const auto run = runToolWithBytes ({ "analyse", "--json", cache, folder });
        EXPECT_EQ (run.exitCode, 0) << run.errBytes;
        EXPECT_TRUE (run.errBytes.empty()) << run.errBytes;
        const auto parsed = nlohmann::json::parse (run.outBytes, nullptr, false);
        ASSERT_TRUE (parsed.is_array()) << run.outBytes;
        std::set<std::string> paths;
        for (const auto& o : parsed)
        {
            paths.insert (o["path"].get<std::string>());
            // Each file is a copy of one kick, so a different figure would mean that a name was
            // matched with the wrong file or not read.
            EXPECT_EQ (o["loudness_lufs"], parsed[0]["loudness_lufs"]) << o["path"];
        }
        EXPECT_EQ (paths, json);
    }

    // The table and the copies' plain list: a line per name, nothing a terminal acts on.
    const auto table = runToolWithBytes ({ "analyse", folder });
    const auto copies = runToolWithBytes ({ "duplicates", "--no-cache", folder });
    for (const auto* run : { &table, &copies })
    {
        EXPECT_EQ (run->exitCode, 0) << run->errBytes;
        EXPECT_TRUE (std::none_of (run->outBytes.begin(), run->outBytes.end(), [] (char c)
        {
            // Where char is signed, bytes from 0x80 up are negative; the first test lets them
            // through as parts of UTF-8 text. The control and direction characters that use such
            // bytes are covered by comparing the names below.
            return (c >= 0 && c < 0x20 && c != '\n') || c == 0x7f;
        })) << run->outBytes;
    }
    juce::StringArray rows;
    rows.addLines (table.out.trimEnd());
    // A line feed printed as it is would split a row, so the count already shows whether names
    // stay on one line.
    ASSERT_EQ (rows.size(), (int) cases.size() + 1) << table.out;
    std::set<std::string> tablePaths;
    // The path is the last column, so everything from the header's PATH position on belongs to the
    // name, spaces included.
    for (int i = 1; i < rows.size(); ++i)
        tablePaths.insert (rows[i].substring (rows[0].indexOf ("PATH")).toStdString());
    EXPECT_EQ (tablePaths, text);

    std::set<std::string> listed;
    juce::StringArray lines;
    lines.addLines (copies.out.trimEnd());
    for (const auto& l : lines)
        listed.insert (l.toStdString());
    EXPECT_EQ (lines.size(), (int) cases.size()) << copies.out << "one group, a line each";
    EXPECT_EQ (listed, text);

    // A name given as it is, and one in the errors.
    const auto direct = runToolWithBytes ({ "analyse", "--json", "--no-cache", folder + "/caf\xe9.wav", folder + "/gone\x1b[2J\xe9.wav" });
    EXPECT_EQ (direct.exitCode, 2);
    const auto one = nlohmann::json::parse (direct.outBytes, nullptr, false);
    ASSERT_TRUE (one.is_array() && one.size() == 1) << direct.outBytes;
    EXPECT_EQ (one[0]["path"], folder + "/caf\\xe9.wav");
    EXPECT_TRUE (one[0].contains ("key"));
    // The whole error output is compared, so no further message may appear and the escape byte
    // must not get through.
    EXPECT_EQ (direct.errBytes, "dov-kicks: " + folder + "/gone\\x1b[2J\\xe9.wav: no such file or folder\n");
}

// Every file is measured or named with the system's reason, and anything not read makes the
// exit status 2. Root reads everything, so what others may not read is run as another user.
TEST_F (DovKicksTest, WhatCannotBeReadIsNamedWithTheRealReason)
{
    const auto k = kick ("k.wav", 0.4, 50.0);
    const auto root = bytesOf (kicks);
    // The other user has to be able to pass through both folders; otherwise each case would fail
    // here and not for its own reason.
    ASSERT_EQ (::chmod (tmp.dir.getFullPathName().toRawUTF8(), 0755), 0);
    ASSERT_EQ (::chmod (root.c_str(), 0755), 0);

    // Opening a pipe with no writer would wait forever, and /dev/zero below never ends, so the
    // tool has to look at the kind of file before it reads.
    ASSERT_EQ (::mkfifo ((root + "/pipe.wav").c_str(), 0644), 0);
    ASSERT_EQ (::symlink ((root + "/nothing").c_str(), (root + "/gone.wav").c_str()), 0);
    ASSERT_EQ (::symlink ((root + "/loop.wav").c_str(), (root + "/loop.wav").c_str()), 0);
    ASSERT_EQ (::symlink ("/dev/zero", (root + "/zero.wav").c_str()), 0);

    // A kick deeper than a path may be long: its folder is named, not skipped.
    std::string deep = root + "/deep";
    ASSERT_EQ (::mkdir (deep.c_str(), 0755), 0);
    // 200 characters stay below the usual limit of 255 for one name, while the path grows by 201
    // with each level.
    const std::string level (200, 'd');
    std::string tooDeep;
    int levels = 0;
    // From here on folders are made by relative name, because a call given the full path would
    // fail once it is too long.
    ASSERT_EQ (::chdir (deep.c_str()), 0);
    while (deep.size() + 1 + level.size() < PATH_MAX + 300)
    {
        ASSERT_EQ (::mkdir (level.c_str(), 0755), 0);
        ASSERT_EQ (::chdir (level.c_str()), 0);
        ++levels;
        deep += "/" + level;
        // PATH_MAX counts the terminating zero, so a path of that many characters is already too
        // long. The first such folder is the one the tool has to name. The loop runs at least 99
        // characters past the limit, so it is always found.
        if (tooDeep.empty() && deep.size() >= PATH_MAX)
            tooDeep = deep;
    }
    ASSERT_TRUE (copyAs (k, "in the deep.wav"));
    // Removed from the bottom, where this stays until the end: it is too deep to be removed by its path.
    struct Climb
    {
        int levels;
        // Refers to the test's own string, which is declared earlier and therefore outlives this
        // object.
        const std::string& level;
        // Each step goes up one folder and removes the one just left, which is empty by then. This
        // relies on the working directory staying at the bottom until the test ends. The last step
        // moves to the root, so the temporary folder is not in use when the fixture deletes it.
        ~Climb()
        {
            ::unlink ("in the deep.wav");
            for (int i = 0; i < levels && ::chdir ("..") == 0; ++i)
                ::rmdir (level.c_str());
            (void) ::chdir ("/");
        }
    } climb { levels, level };

    const bool asRoot = ::geteuid() == 0;
    // Without root the current user is already stopped by the file modes, so no other user is
    // needed.
    const std::optional<uid_t> someoneElse = asRoot ? std::optional<uid_t> (65534) : std::nullopt;
    ASSERT_TRUE (copyAs (k, root + "/unreadable.wav"));
    ASSERT_EQ (::chmod ((root + "/unreadable.wav").c_str(), 0), 0);
    ASSERT_EQ (::mkdir ((root + "/locked").c_str(), 0755), 0);
    ASSERT_TRUE (copyAs (k, root + "/locked/a.wav"));
    // The kick has to be copied in before the mode is taken away, since an ordinary user could not
    // write into the folder afterwards.
    ASSERT_EQ (::chmod ((root + "/locked").c_str(), 0), 0);
    ASSERT_EQ (::mkdir ((root + "/shut").c_str(), 0755), 0);
    ASSERT_TRUE (copyAs (k, root + "/shut/b.wav"));
    ASSERT_EQ (::chmod ((root + "/shut").c_str(), 0644), 0); // listed, but nothing in it opened

    struct Case
    {
        // The reported path is not always the one given: for the deep tree it is the first folder
        // past the limit, and for the listable folder it is the kick inside.
        std::string name, reported, reason;
        bool listed;        // a kick found, so in the JSON with its error
        // Set where only permissions stand in the way. These cases run as the other user when the
        // test is root.
        bool byOthers = false;
    };
    const std::vector<Case> cases {
        { root + "/pipe.wav", root + "/pipe.wav", "a named pipe, not a file", true },
        { root + "/gone.wav", root + "/gone.wav", "no such file or folder", false },
        { root + "/loop.wav", root + "/loop.wav", "a loop of symbolic links", false },
        { root + "/zero.wav", root + "/zero.wav", "a device, not a file", true },
        { root + "/deep", tooDeep, "not searched: the path is longer than the system allows", false },
        { root + "/unreadable.wav", root + "/unreadable.wav", "permission denied", true, true },
        { root + "/locked", root + "/locked", "folder not searched: permission denied", false, true },
        { root + "/locked/a.wav", root + "/locked/a.wav", "permission denied", false, true },
        { root + "/shut", root + "/shut/b.wav", "permission denied", true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = runToolWithBytes ({ "analyse", "--json", "--no-cache", c.name }, c.byOthers ? someoneElse : std::nullopt);
        EXPECT_EQ (run.exitCode, 2);
        // Exactly one error line, so a problem must not be reported twice, once for the folder and
        // once for the file.
        EXPECT_EQ (run.errBytes, "dov-kicks: " + c.reported + ": " + c.reason + "\n");
        const auto json = nlohmann::json::parse (run.outBytes, nullptr, false);
        ASSERT_TRUE (json.is_array()) << run.outBytes;
        // A kick that was found is listed with the same reason as in the error line. Anything else
        // leaves an empty array, which is still valid JSON.
        if (c.listed)
            EXPECT_EQ (json, (nlohmann::json { { { "path", c.reported }, { "error", c.reason } } }));
        else
            EXPECT_TRUE (json.empty()) << run.outBytes;
    }

    // Found in a folder, the same reasons; the rest is measured.
    const auto all = runToolWithBytes ({ "analyse", "--no-cache", root }, someoneElse);
    EXPECT_EQ (all.exitCode, 2);
    // The dangling link is worded differently here: found in a folder it is known to be a link,
    // while given by name it is simply not there.
    for (const auto& line : { "/gone.wav: a link to nothing", "/loop.wav: a loop of symbolic links", "/pipe.wav: a named pipe, not a file",
                              "/unreadable.wav: permission denied", "/locked: folder not searched: permission denied",
                              "/shut/b.wav: permission denied" })
        EXPECT_NE (all.errBytes.find (root + line + "\n"), std::string::npos) << line << "\n" << all.errBytes;
    EXPECT_NE (all.errBytes.find (tooDeep + ": not searched: the path is longer than the system allows\n"), std::string::npos) << all.errBytes;
    // The readable kick still gets its row although so much around it failed. The two spaces are
    // the gap before the path column.
    EXPECT_NE (all.outBytes.find ("  " + root + "/k.wav\n"), std::string::npos) << all.outBytes;

    ::chmod ((root + "/locked").c_str(), 0755);
    ::chmod ((root + "/shut").c_str(), 0755);
}

// Names that name no kick are refused as such, and files are read as the app loads them: what
// it refuses is refused, damage it repairs is repaired the same way, and what is cut short or
// damaged beyond repair is said.
TEST_F (DovKicksTest, InputsAreTakenAsTheAppTakesThem)
{
    const auto k = kick ("k.wav", 0.5, 50.0);
    const auto root = bytesOf (kicks);
    // The names below are relative, so they are resolved against the kicks folder, while the
    // errors give the full path.
    ASSERT_EQ (::chdir (root.c_str()), 0);
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused {
        { { "analyse", "" }, "dov-kicks: \"\": an empty name names no file or folder\n" },
        { { "analyse", "k.wav/" }, "dov-kicks: " + root + "/k.wav: not a folder, though the name ends in /\n" },
        { { "similar", root, root }, "dov-kicks: " + root + ": a folder, and KICK is one kick file\n" },
        { { "similar", "nowhere.wav", root }, "dov-kicks: " + root + "/nowhere.wav: no such file or folder\n" },
    };
    for (const auto& [args, error] : refused)
    {
        SCOPED_TRACE (error);
        auto withJson = args;
        // Inserted after the command and before the paths, so an empty name keeps its place as an
        // argument.
        withJson.insert (withJson.begin() + 1, { "--json", "--no-cache" });
        const auto run = runToolWithBytes (withJson);
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_EQ (run.errBytes, error);
        // Even a refused input leaves an empty array on standard output.
        EXPECT_EQ (nlohmann::json::parse (run.outBytes, nullptr, false), nlohmann::json::array());
    }
    ASSERT_EQ (::chdir ("/"), 0);

    // Written with 32 bits, which JUCE stores as floats in a WAV, so values that are not numbers
    // or far out of range reach the file unchanged.
    const auto floats = [this] (const juce::String& name, juce::AudioBuffer<float> audio, double rate = 44100.0)
    {
        EXPECT_TRUE (testutil::writeWav (kicks.getChildFile (name), audio, rate, 32));
        return kicks.getChildFile (name);
    };
    auto clean = testutil::makeKick (44100.0, 0.5, 150.0, 50.0);
    auto oneNan = clean;
    // A single sample, 0.1 s into the kick.
    oneNan.setSample (0, 4410, std::numeric_limits<float>::quiet_NaN());
    auto huge = clean, faint = clean;
    // Close to the largest float, about 3.4e38, but still finite in the file itself.
    huge.applyGain (1.0e38f);
    // A factor of 1.0e-40 puts the samples below the smallest normal float, about 1.2e-38.
    for (int i = 0; i < faint.getNumSamples(); ++i)
        faint.setSample (0, i, faint.getSample (0, i) * 1.0e-40f);
    floats ("clean.wav", clean);
    floats ("one nan.wav", oneNan);
    floats ("huge.wav", huge);
    floats ("faint.wav", faint);
    // Half a second without one usable sample.
    floats ("all nan.wav", testutil::makeConstant (1, 22050, std::numeric_limits<float>::quiet_NaN()));
    // 70 seconds, over the 60 that are loaded whole, at a low rate to keep the file small.
    ASSERT_TRUE (testutil::writeWav (kicks.getChildFile ("long.wav"), testutil::makeKick (8000.0, 70.0), 8000.0, 16));

    // Cut short: the header promises audio the file does not hold.
    juce::FlacAudioFormat flac;
    for (const auto* name : { "whole.flac", "cut.flac" })
    {
        std::unique_ptr<juce::OutputStream> out (kicks.getChildFile (name).createOutputStream());
        // The writer takes over the stream only if it is created. The pointer is therefore
        // released after the check, so the stream has one owner either way. Both end with each
        // pass, which completes the file before it is cut.
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (out.get(), 44100.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        out.release();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (testutil::makeKick (44100.0, 1.0), 0, 44100));
    }
    ASSERT_TRUE (k.copyFileTo (kicks.getChildFile ("cut.wav")));
    for (const auto* name : { "cut.flac", "cut.wav" })
    {
        const auto f = kicks.getChildFile (name);
        // Keeps the first 60 percent, with the header still giving the full length.
        ASSERT_EQ (::truncate (bytesOf (f).c_str(), f.getSize() * 6 / 10), 0);
    }

    const auto byName = [] (const nlohmann::json& array)
    {
        std::map<std::string, nlohmann::json> objects;
        for (const auto& o : array)
            objects[juce::File (o["path"].get<std::string>()).getFileName().toStdString()] = o;
        return objects;
    };
    const std::string cutShort = "the file ends before its audio does: the rest is measured as silence";
    for (const auto* cache : { "--no-cache", "--json" }) // the second time from the database
    {
        SCOPED_TRACE (cache);
        const auto run = runToolWithBytes ({ "analyse", "--json", cache, root });
        EXPECT_EQ (run.exitCode, 2);
        // Not const, because operator[] on a map adds a null value for a name that is absent.
        auto all = byName (nlohmann::json::parse (run.outBytes, nullptr, false));
        // Four float files besides "all nan.wav", then "long.wav", "k.wav", its cut copy and the
        // two FLAC files.
        ASSERT_EQ (all.size(), 10u) << run.outBytes;

        EXPECT_EQ (all["one nan.wav"]["key"], all["clean.wav"]["key"]);
        // Two nulls would also have been equal above, so the key must be shown to exist.
        EXPECT_FALSE (all["clean.wav"]["key"].is_null());
        EXPECT_NEAR (all["one nan.wav"]["loudness_lufs"].get<double>(), all["clean.wav"]["loudness_lufs"].get<double>(), 0.1);
        EXPECT_TRUE (juce::String (all["long.wav"].value ("error", "")).startsWith ("longer than DOV loads")) << all["long.wav"];
        EXPECT_TRUE (juce::String (all["huge.wav"].value ("error", "")).startsWith ("damaged")) << all["huge.wav"];
        for (const auto* name : { "cut.flac", "cut.wav" })
        {
            // A warning and not an error, since what is left of the file was measured. The same
            // words have to appear in the error output, and on the second pass too.
            EXPECT_EQ (all[name].value ("warning", ""), cutShort) << name;
            EXPECT_NE (run.errBytes.find (root + "/" + name + ": " + cutShort + "\n"), std::string::npos) << run.errBytes;
        }
        // The faint file and the one with no usable sample are accepted without comment; neither
        // counts as damaged.
        for (const auto* name : { "whole.flac", "k.wav", "clean.wav", "faint.wav", "all nan.wav" })
            EXPECT_FALSE (all[name].contains ("warning") || all[name].contains ("error")) << all[name];
    }

    // Silence has no sound to match: two silences are not copies, a kick and its repair are.
    const auto copies = parseJson (runToolWithBytes ({ "duplicates", "--json", root }).out);
    // "k.wav" and "clean.wav" hold the same generated kick, and the single bad sample does not
    // keep the third out. The cut copy is missing because its end is now silence, and the two
    // near-silent files must not form a group of their own.
    const auto group = nlohmann::json::array ({ root + "/clean.wav", root + "/k.wav", root + "/one nan.wav" });
    EXPECT_EQ (copies, nlohmann::json::array ({ group })) << copies.dump();
}
} // namespace
