// dov-kicks: DOV's kick analysis from the command line, over the same database as the app.
//
//   dov-kicks analyse [--json] [--no-cache] PATH...
//   dov-kicks similar [--json] [--no-cache] [-n N] KICK PATH...
//   dov-kicks duplicates [--json] [--no-cache] PATH...
//
// Exit status: 0 done, 1 bad arguments (with a usage line), 2 done but some file could not be read.

#include "analysis/AnalysisStore.h"
#include "analysis/Copies.h"
#include "analysis/KickAnalysis.h"
#include "analysis/KickScan.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Keys in the order written: path first, as people read it.
using Json = nlohmann::ordered_json;
using ozm::scan::Kick;

// How many neighbours similar asks for when no -n is given; parse overwrites it with the user's
// number.
constexpr int defaultNeighbours = 10;
constexpr int progressIntervalMs = 100;

const char* const usage =
    "usage: dov-kicks analyse [--json] [--no-cache] PATH...\n"
    "       dov-kicks similar [--json] [--no-cache] [-n N] KICK PATH...\n"
    "       dov-kicks duplicates [--json] [--no-cache] PATH...\n";

enum class Command { analyse, similar, duplicates };

struct Arguments
{
    Command command = Command::analyse;
    bool json = false;
    bool noCache = false;
    int neighbours = defaultNeighbours;
    std::vector<std::string> paths; // the system's bytes, not necessarily UTF-8; for similar, the kick first
};

/** The arguments, or nothing when they make no command. */
std::optional<Arguments> parse (int argc, char** argv)
{
    Arguments args;
    bool haveCommand = false, haveN = false, optionsDone = false;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg (argv[i]);
        const auto isDigits = [] (const std::string& v)
        {
            return ! v.empty() && v.find_first_not_of ("0123456789") == std::string::npos;
        };
        if (! optionsDone && arg == "--")
            optionsDone = true;
        else if (! optionsDone && arg == "--json")
            args.json = true;
        else if (! optionsDone && arg == "--no-cache")
            args.noCache = true;
        else if (! optionsDone && arg.rfind ("-n", 0) == 0)
        {
            const auto value = arg == "-n" ? (++i < argc ? std::string (argv[i]) : std::string()) : arg.substr (2);
            if (! isDigits (value) || value.size() > 9 || std::stoi (value) < 1)
                return std::nullopt;
            args.neighbours = std::stoi (value);
            haveN = true;
        }
        else if (! optionsDone && arg.size() > 1 && arg[0] == '-')
            return std::nullopt;
        else if (! haveCommand)
        {
            if (arg == "analyse" || arg == "analyze")
                args.command = Command::analyse;
            else if (arg == "similar")
                args.command = Command::similar;
            else if (arg == "duplicates")
                args.command = Command::duplicates;
            else
                return std::nullopt;
            haveCommand = true;
        }
        else
            args.paths.push_back (arg);
    }

    const int needed = args.command == Command::similar ? 2 : 1;
    if (! haveCommand || (int) args.paths.size() < needed || (haveN && args.command != Command::similar))
        return std::nullopt;
    return args;
}

/** count/total and a rate on one line of a terminal, redrawn at most every 100 ms. */
class ProgressBar
{
public:
    // With shown false, update returns at once and clear writes nothing, so a redirected stderr
    // gets no bar and no escape codes.
    explicit ProgressBar (bool shown) : enabled (shown) {}

    void update (int done, int total)
    {
        if (! enabled || total <= 0)
            return;
        const auto now = std::chrono::steady_clock::now();
        // The last update always gets through, so the bar can reach its full count even when it
        // comes right after another one.
        if (done < total && now - lastDrawn < std::chrono::milliseconds (progressIntervalMs))
            return;
        lastDrawn = now;

        // The rate is an average since the bar was constructed, not since the last redraw.
        const double seconds = std::chrono::duration<double> (now - start).count();
        const int width = 30;
        // Multiplied before dividing, in long long so that a huge count cannot overflow. 50 of 120
        // gives 30 * 50 / 120 = 12, so 12 hashes and 18 dashes.
        const int filled = (int) ((long long) width * done / total);
        // The carriage return without a newline makes each redraw overwrite the one before.
        std::fprintf (stderr, "\r[%s%s] %d/%d  %.0f kicks/s ", std::string ((size_t) filled, '#').c_str(),
                      std::string ((size_t) (width - filled), '-').c_str(), done, total,
                      seconds > 0.0 ? done / seconds : 0.0);
        drawn = true;
    }

    // Returns to the line's start and erases it, so that messages printed next do not run into the
    // bar. A second call does nothing until the bar is drawn again.
    void clear()
    {
        if (drawn)
            std::fprintf (stderr, "\r\033[K");
        drawn = false;
    }

private:
    bool enabled;
    bool drawn = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), lastDrawn {};
};

/** Rounded for people: the figures are not more precise than this. */
double rounded (double value, int decimals)
{
    // For example 54.996 at 2 decimals becomes 5499.6, then 5500, then 55.0. An infinite or NaN
    // value stays so, and nlohmann writes it as null.
    const double scale = std::pow (10.0, decimals);
    return std::round (value * scale) / scale;
}

/** How a path is written, so that every path reads back to its bytes and text output cannot
    drive the terminal: UTF-8 text as it is, except that a backslash is written "\\", a byte that
    is not part of UTF-8 text "\xHH", and (in text output) each byte of a control character
    "\xHH" too: C0 and C1 controls, DEL, the line and paragraph separators and the marks,
    embeddings, overrides and isolates that reorder text. JSON carries control characters
    itself, escaped as JSON escapes them. */
enum class Target { text, json };

bool isControl (unsigned code) noexcept
{
    return code < 0x20 || (code >= 0x7f && code < 0xa0) || code == 0x061c || code == 0x200e || code == 0x200f
        || (code >= 0x2028 && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
}

std::string escaped (std::string_view bytes, Target target)
{
    std::string out;
    out.reserve (bytes.size());
    const auto hex = [&out] (unsigned char b)
    {
        const char* const digits = "0123456789abcdef";
        out += "\\x";
        out += digits[b >> 4];
        out += digits[b & 15];
    };

    for (size_t at = 0; at < bytes.size();)
    {
        const auto lead = (unsigned char) bytes[at];
        const size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
        const auto character = bytes.substr (at, std::max<size_t> (length, 1));
        if (length == 0 || character.size() < length || ! ozm::scan::isUtf8Text (character))
        {
            hex (lead);
            ++at;
            continue;
        }

        unsigned code = length == 1 ? lead : lead & (0x7fu >> length);
        for (size_t i = 1; i < length; ++i)
            code = (code << 6) | ((unsigned char) character[i] & 0x3fu);

        if (code == '\\')
            out += "\\\\";
        else if (target == Target::text && isControl (code))
            for (const auto b : character)
                hex ((unsigned char) b);
        else
            out += character;
        at += length;
    }
    return out;
}

juce::String textOf (std::string_view path)
{
    const auto e = escaped (path, Target::text);
    return juce::String::fromUTF8 (e.data(), (int) e.size());
}

/** A kick found, under the name the system gives it. */
struct Found
{
    std::string path;
    Kick kick;
};

juce::String errorOf (const Kick& kick)
{
    return kick.analysis.error.isNotEmpty() ? kick.analysis.error : juce::String ("cannot be read");
}

/** Our own words, or a database's: text for JSON whatever it holds. */
std::string jsonText (const juce::String& text)
{
    return escaped (text.toStdString(), Target::json);
}

/** A kick with a sound to compare by this print: silence (or a file of NaN, read as silence)
    has no prints, and every two silences would otherwise be copies of each other. */
template <typename Print>
bool hasSound (const ozm::analysis::KickAnalysis& a, const Print& print)
{
    return a.readable && std::any_of (print.begin(), print.end(), [] (float v) { return v != 0.0f; });
}

void reportProblem (std::string_view path, const juce::String& why)
{
    std::cerr << "dov-kicks: " << (path.empty() ? juce::String ("\"\"") : textOf (path)) << ": " << textOf (why.toStdString()) << '\n';
}

Json kickJson (const Found& found)
{
    const auto& a = found.kick.analysis;
    Json o;
    o["path"] = escaped (found.path, Target::json);
    if (! a.readable)
    {
        o["error"] = jsonText (errorOf (found.kick));
        return o;
    }
    if (a.key.valid)
    {
        o["key"] = jsonText (a.key.noteName());
        o["cents"] = rounded (a.key.cents, 1);
        o["pitch_hz"] = rounded (a.key.hz, 2);
    }
    else
    {
        o["key"] = nullptr;
        o["cents"] = nullptr;
        o["pitch_hz"] = nullptr;
    }
    o["loudness_lufs"] = rounded (a.loudnessLufs, 2);
    o["true_peak_dbtp"] = rounded (a.truePeakDbtp, 2);
    o["length_s"] = rounded (a.lengthSeconds, 3);
    o["sample_rate"] = std::round (a.sampleRate) == a.sampleRate ? Json ((long long) a.sampleRate) : Json (a.sampleRate);
    o["channels"] = a.channels;
    if (found.kick.warning.isNotEmpty())
        o["warning"] = jsonText (found.kick.warning);
    return o;
}

/** Columns padded to their widest cell; the last one (the path) is written as it is, so a name's
    own spaces at its end are kept. */
void printTable (const std::vector<juce::StringArray>& rows, const std::vector<bool>& rightAligned)
{
    std::vector<int> widths;
    for (const auto& row : rows)
        for (int c = 0; c < row.size(); ++c)
        {
            if ((int) widths.size() <= c)
                widths.push_back (0);
            widths[(size_t) c] = std::max (widths[(size_t) c], row[c].length());
        }

    for (const auto& row : rows)
    {
        juce::String line;
        for (int c = 0; c < row.size(); ++c)
        {
            const bool last = c == row.size() - 1;
            const auto right = (size_t) c < rightAligned.size() && rightAligned[(size_t) c];
            line << (last ? row[c] : right ? row[c].paddedLeft (' ', widths[(size_t) c])
                                           : row[c] + juce::String::repeatedString (" ", widths[(size_t) c] - row[c].length()));
            if (! last)
                line << "  ";
        }
        std::cout << line << '\n';
    }
}

juce::String fixed (double value, int decimals)
{
    // juce::String fixes the number of places only when it is above 0, so whole numbers are
    // rounded separately.
    return decimals == 0 ? juce::String (juce::roundToInt (value)) : juce::String (value, decimals);
}

void dump (const Json& json)
{
    std::cout << json.dump (2) << '\n';
}

int analyseCommand (const Arguments& args, const std::vector<Found>& kicks)
{
    if (args.json)
    {
        auto array = Json::array();
        for (const auto& k : kicks)
            array.push_back (kickJson (k));
        dump (array);
        return 0;
    }

    std::vector<juce::StringArray> rows { { "KEY", "CENTS", "PITCH HZ", "LUFS", "PEAK DBTP", "LENGTH S", "RATE", "CH", "PATH" } };
    for (const auto& k : kicks)
    {
        const auto& a = k.kick.analysis;
        const auto path = textOf (k.path);
        if (! a.readable)
        {
            rows.push_back ({ "-", "-", "-", "-", "-", "-", "-", "-", path + "  (" + textOf (errorOf (k.kick).toStdString()) + ")" });
            continue;
        }
        rows.push_back ({ a.key.valid ? a.key.noteName() : juce::String ("--"),
                          a.key.valid ? (a.key.cents >= 0.0f ? "+" : "") + fixed (a.key.cents, 0) : juce::String ("-"),
                          a.key.valid ? fixed (a.key.hz, 2) : juce::String ("-"),
                          fixed (a.loudnessLufs, 1), fixed (a.truePeakDbtp, 1), fixed (a.lengthSeconds, 3),
                          juce::String (juce::roundToInt (a.sampleRate)), juce::String (a.channels),
                          k.kick.warning.isNotEmpty() ? path + "  (" + textOf (k.kick.warning.toStdString()) + ")" : path });
    }
    printTable (rows, { false, true, true, true, true, true, true, true, false });
    return 0;
}

int similarCommand (const Arguments& args, const Found& kick, const std::vector<Found>& candidates)
{
    std::vector<const ozm::analysis::SoundPrint*> prints;
    for (const auto& c : candidates)
        prints.push_back (hasSound (c.kick.analysis, c.kick.analysis.soundPrint) && c.path != kick.path ? &c.kick.analysis.soundPrint : nullptr);
    const auto best = hasSound (kick.kick.analysis, kick.kick.analysis.soundPrint) ? ozm::scan::nearest (kick.kick.analysis.soundPrint, prints, (size_t) args.neighbours)
                                                    : std::vector<ozm::scan::Neighbour>();

    if (args.json)
    {
        auto array = Json::array();
        for (const auto& n : best)
            array.push_back ({ { "path", escaped (candidates[n.index].path, Target::json) },
                               { "distance", rounded (n.distance, 4) } });
        dump (array);
        return 0;
    }

    std::vector<juce::StringArray> rows { { "DISTANCE", "PATH" } };
    for (const auto& n : best)
        rows.push_back ({ fixed (n.distance, 4), textOf (candidates[n.index].path) });
    printTable (rows, { true, false });
    return 0;
}

int duplicatesCommand (const Arguments& args, const std::vector<Found>& kicks)
{
    std::vector<ozm::analysis::ContentPrint> prints;
    std::vector<size_t> readable;
    for (size_t i = 0; i < kicks.size(); ++i)
        if (hasSound (kicks[i].kick.analysis, kicks[i].kick.analysis.contentPrint))
        {
            prints.push_back (kicks[i].kick.analysis.contentPrint);
            readable.push_back (i);
        }

    const auto groups = ozm::analysis::copyGroups (prints);
    if (args.json)
    {
        auto array = Json::array();
        for (const auto& group : groups)
        {
            auto paths = Json::array();
            for (const auto member : group)
                paths.push_back (escaped (kicks[readable[(size_t) member]].path, Target::json));
            array.push_back (paths);
        }
        dump (array);
        return 0;
    }

    // A path per line, a blank line between groups: escaped names hold no line breaks.
    bool first = true;
    for (const auto& group : groups)
    {
        if (! first)
            std::cout << '\n';
        first = false;
        for (const auto member : group)
            std::cout << textOf (kicks[readable[(size_t) member]].path) << '\n';
    }
    return 0;
}

/** Names for juce::File of files whose paths it cannot hold (not UTF-8): links with plain
    names in a private folder, made on demand and removed with it. The analysis opens the file
    through its link; such files are measured afresh each run, since the database keys rows by
    text paths. */
class Aliases
{
public:
    Aliases() = default;
    ~Aliases()
    {
        for (const auto& link : links)
            ::unlink (link.c_str());
        if (! folder.empty())
            ::rmdir (folder.c_str());
    }

    /** A link to the file, or nothing when none could be made. */
    std::optional<juce::File> linkTo (const std::string& path)
    {
        if (folder.empty())
        {
            const char* tmp = std::getenv ("TMPDIR");
            std::string pattern = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/dov-kicks-XXXXXX";
            if (::mkdtemp (pattern.data()) == nullptr || ! ozm::scan::isUtf8Text (pattern))
                return std::nullopt;
            folder = pattern;
        }

        // The extension picks the reader; they are ASCII.
        std::string extension;
        const auto slash = path.rfind ('/'), dot = path.rfind ('.');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
        {
            extension = path.substr (dot);
            const bool plain = std::all_of (extension.begin() + 1, extension.end(), [] (char c) { return std::isalnum ((unsigned char) c) != 0; });
            if (! plain)
                extension.clear();
        }
        auto link = folder + "/" + std::to_string (links.size()) + extension;
        if (::symlink (path.c_str(), link.c_str()) != 0)
            return std::nullopt;
        links.push_back (link);
        return juce::File (juce::String::fromUTF8 (link.data(), (int) link.size()));
    }

private:
    std::string folder;
    std::vector<std::string> links;

    JUCE_DECLARE_NON_COPYABLE (Aliases)
};

/** The file juce::File names by the path itself, when it can. */
std::optional<juce::File> plainFile (const std::string& path)
{
    if (! ozm::scan::isUtf8Text (path))
        return std::nullopt;
    juce::File f (juce::String::fromUTF8 (path.data(), (int) path.size()));
    if (f.getFullPathName().toStdString() != path)
        return std::nullopt;
    return f;
}

int run (const Arguments& args)
{
    // similar's KICK is analysed like the others, and left out of its own answer.
    auto names = args.paths;
    std::optional<std::string> kickName;
    if (args.command == Command::similar)
    {
        kickName = names.front();
        names.erase (names.begin());
    }

    int status = 0;
    auto collected = ozm::scan::collectKickPaths (names);
    std::optional<ozm::scan::CollectedKicks::Entry> kickEntry;
    if (kickName.has_value())
    {
        struct stat info;
        if (! kickName->empty() && ::stat (kickName->c_str(), &info) == 0 && S_ISDIR (info.st_mode))
            collected.unread.insert (collected.unread.begin(), { ozm::scan::absolutePath (*kickName).value_or (*kickName),
                                                                 "a folder, and KICK is one kick file" });
        else if (auto one = ozm::scan::collectKickPaths ({ *kickName }); ! one.unread.empty())
            collected.unread.insert (collected.unread.begin(), one.unread.front());
        else if (! one.files.empty())
            kickEntry = one.files.front();
    }

    for (const auto& u : collected.unread)
    {
        reportProblem (u.path, juce::String::fromUTF8 (u.problem.data(), (int) u.problem.size()));
        status = 2;
    }

    std::unique_ptr<ozm::AnalysisStore> store;
    ozm::AnalysisStore::Options storeOptions;
    storeOptions.forScans = true;
    storeOptions.busyPauseMs = -1; // a run that found the database locked stores nothing more
    if (! args.noCache)
        store = std::make_unique<ozm::AnalysisStore> (ozm::AnalysisStore::defaultFile(), storeOptions);

    // Every file found is analysed, from the store where its path is text, or said why not.
    auto entries = collected.files;
    if (kickEntry.has_value())
        entries.push_back (*kickEntry);

    Aliases aliases;
    std::vector<Found> found (entries.size());
    std::vector<juce::File> stored, linked;
    std::vector<size_t> storedAt, linkedAt;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        found[i].path = entries[i].path;
        if (! entries[i].problem.empty())
        {
            found[i].kick.analysis.error = juce::String::fromUTF8 (entries[i].problem.data(), (int) entries[i].problem.size());
            continue;
        }
        if (const auto f = plainFile (entries[i].path))
        {
            stored.push_back (*f);
            storedAt.push_back (i);
        }
        else if (const auto link = aliases.linkTo (entries[i].path))
        {
            linked.push_back (*link);
            linkedAt.push_back (i);
        }
        else
            found[i].kick.analysis.error = "a path that is not UTF-8, and no link to it could be made to read it";
    }

    ProgressBar progress (::isatty (STDERR_FILENO) == 1);
    ozm::scan::Options options;
    options.store = store.get();
    options.prints = args.command == Command::analyse ? ozm::AnalysisStore::Prints::none
                   : args.command == Command::similar ? ozm::AnalysisStore::Prints::sound
                                                      : ozm::AnalysisStore::Prints::all;
    options.numThreads = ozm::scan::usableCores();
    options.progress = [&] (int done, int total) { progress.update (done, total); };

    const auto fromStore = ozm::scan::analyseAll (stored, options);
    options.store = nullptr;
    options.progress = nullptr;
    const auto fromLinks = ozm::scan::analyseAll (linked, options);
    progress.clear();
    for (size_t j = 0; j < storedAt.size(); ++j)
        found[storedAt[j]].kick = fromStore[j];
    for (size_t j = 0; j < linkedAt.size(); ++j)
        found[linkedAt[j]].kick = fromLinks[j];

    std::optional<Found> kick;
    if (kickEntry.has_value())
    {
        kick = found.back();
        found.pop_back();
    }

    if (store != nullptr)
        if (const auto aside = store->takeNotice(); aside.isNotEmpty())
            std::cerr << "dov-kicks: the analysis database could not be used; it was set aside as " << aside
                      << " and a new one made\n";
    if (store != nullptr)
        for (auto t = store->takeTrouble(); t != ozm::AnalysisStore::Trouble::none; t = store->takeTrouble())
            std::cerr << "dov-kicks: " << ozm::AnalysisStore::describe (t) << '\n';

    const auto reportKick = [&status] (const Found& k)
    {
        if (! k.kick.analysis.readable)
        {
            reportProblem (k.path, errorOf (k.kick));
            status = 2;
        }
        else if (k.kick.warning.isNotEmpty())
            reportProblem (k.path, k.kick.warning);
    };
    for (const auto& k : found)
        reportKick (k);
    if (kick.has_value())
        reportKick (*kick);

    switch (args.command)
    {
        case Command::analyse: analyseCommand (args, found); break;
        case Command::similar: similarCommand (args, kick.has_value() ? *kick : Found {}, found); break;
        case Command::duplicates: duplicatesCommand (args, found); break;
    }

    std::cout.flush();
    return status;
}
} // namespace

int main (int argc, char** argv)
{
    const auto parsed = parse (argc, argv);
    if (! parsed.has_value())
    {
        std::cerr << usage;
        return 1;
    }

    try
    {
        return run (*parsed);
    }
    catch (const std::exception& e)
    {
        // Never an abort without a word.
        std::cerr << "dov-kicks: " << e.what() << '\n';
        return 2;
    }
}
