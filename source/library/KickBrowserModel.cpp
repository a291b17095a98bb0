/*
 * Decides which kicks are listed and in which order, from one vector of entries narrowed by tab
 * and folder, or by a similarity ranking that takes their place, and then by the key filter. The
 * ranking and the returned lists and rows hold pointers into that vector, so setEntries
 * invalidates them: it rebuilds the ranking itself, but callers must ask for their lists again.
 * Files are matched by full path throughout. activeRows puts folder navigation in front of what
 * activeList returns, so both give the kicks in the same order.
 */
#include "library/KickBrowserModel.h"

#include "engine/TrackKey.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace ozm
{
namespace
{
// The view borrows the text held by f, so f must outlive it; never pass a temporary.
std::string_view pathOf (const juce::File& f)
{
    return f.getFullPathName().toRawUTF8(); // juce::String holds UTF-8 with its terminator
}

/** Entries by their full path; the paths' own UTF-8 is the key (juce's String::hash walks it
    character by character, which ten thousand kicks feel). */
std::unordered_map<std::string_view, size_t> indexByPath (const std::vector<BrowserEntry>& entries)
{
    std::unordered_map<std::string_view, size_t> index;
    index.reserve (entries.size());
    // emplace keeps the first index when two entries share a path. The keys view the entries' own
    // paths, so the index must not be used once entries changes.
    for (size_t i = 0; i < entries.size(); ++i)
        index.emplace (pathOf (entries[i].file), i);
    return index;
}
} // namespace

void KickBrowserModel::setEntries (std::vector<BrowserEntry> newEntries, const juce::StringArray& userFolders)
{
    // A like-list points into the entries: it is rebuilt on the new ones in the same order.
    std::vector<juce::File> ranked;
    if (like)
        for (const auto* e : like->order)
            ranked.push_back (e->file);

    // Destroys the entries the old ranking pointed to, which is why its files were copied out
    // first.
    entries = std::move (newEntries);
    folders = userFolders;
    if (folder.isNotEmpty() && ! folders.contains (folder))
        folder = {};

    if (like)
    {
        const auto name = like->name;
        const auto kick = like->kick;
        like.reset();
        // Built only after the move, as both its keys and the pointers taken below must refer to
        // the new entries. Ranked files that are no longer listed drop out.
        const auto byPath = indexByPath (entries);
        Like rebuilt { name, kick, {} };
        for (const auto& f : ranked)
            if (const auto it = byPath.find (pathOf (f)); it != byPath.end())
                rebuilt.order.push_back (&entries[it->second]);
        like = std::move (rebuilt);
    }
}

void KickBrowserModel::setDuplicates (const std::vector<std::vector<juce::File>>& groups)
{
    duplicateGroups = groups;
    // groupOf holds positions in duplicateGroups, so the two are always replaced together.
    groupOf.clear();
    for (size_t g = 0; g < duplicateGroups.size(); ++g)
        for (const auto& f : duplicateGroups[g])
            groupOf[f.getFullPathName()] = g;
}

juce::StringArray KickBrowserModel::copiesOf (const BrowserEntry& entry) const
{
    juce::StringArray names;
    const auto it = groupOf.find (entry.file.getFullPathName());
    if (it == groupOf.end())
        return names;

    for (const auto& f : duplicateGroups[it->second])
    {
        if (f == entry.file)
            continue;
        // A group may name files that are not listed; they are left out, so the result can be
        // empty even where hasCopies is true.
        const auto listed = std::find_if (entries.begin(), entries.end(), [&f] (const BrowserEntry& e) { return e.file == f; });
        if (listed != entries.end())
            names.add (listed->name);
    }
    return names;
}

juce::String KickBrowserModel::copiesText (const BrowserEntry& entry) const
{
    const auto names = copiesOf (entry);
    if (names.isEmpty())
        return {};
    constexpr int named = 3;
    juce::String text = "Also in your library as ";
    // Two names give "A and B", three "A, B and C". With five, the last-name test looks at the
    // full count, so the loop ends at "A, B, C" and " and 2 more" follows.
    for (int i = 0; i < juce::jmin (named, names.size()); ++i)
        text << (i == 0 ? "" : (i == names.size() - 1 ? " and " : ", ")) << names[i];
    if (names.size() > named)
        text << " and " << (names.size() - named) << " more";
    if (const auto analysing = analysingText(); analysing.isNotEmpty())
        text << "\n" << analysing << ": there may be more";
    return text;
}

bool KickBrowserModel::setTab (BrowserTab newTab)
{
    // Leaving a like-list counts as a change even when the tab stays the same.
    const bool changed = newTab != tab || like.has_value();
    tab = newTab;
    like.reset();
    return changed;
}

bool KickBrowserModel::openFolder (const juce::String& path)
{
    if (path == folder)
        return false;
    folder = path;
    return true;
}

void KickBrowserModel::showLike (const BrowserEntry& kick, const std::vector<juce::File>& ranked)
{
    const auto byPath = indexByPath (entries);
    Like made { kick.name, kick.file, {} };
    made.order.reserve (entries.size());
    // One flag per entry keeps each from being listed twice. With entries A, B, C, D, kick B and
    // ranked C, B, C, the order becomes C, A, D.
    std::vector<bool> placed (entries.size(), false);
    if (const auto it = byPath.find (pathOf (kick.file)); it != byPath.end())
        placed[it->second] = true; // left out
    for (const auto& f : ranked)
        if (const auto it = byPath.find (pathOf (f)); it != byPath.end() && ! placed[it->second])
        {
            placed[it->second] = true;
            made.order.push_back (&entries[it->second]);
        }

    // Kicks not ranked yet (not analysed) come last, as listed.
    for (size_t i = 0; i < entries.size(); ++i)
        if (! placed[i])
            made.order.push_back (&entries[i]);

    like = std::move (made);
}

void KickBrowserModel::endLike()
{
    like.reset();
}

juce::String KickBrowserModel::likeHeader() const
{
    return like ? "Like: " + like->name : juce::String();
}

namespace
{
juce::String withThousands (int n)
{
    auto digits = juce::String (std::abs (n));
    // Commas go in from the right, so the positions still to come stay valid: 1234567 becomes
    // 1234,567, then 1,234,567.
    for (int i = digits.length() - 3; i > 0; i -= 3)
        digits = digits.substring (0, i) + "," + digits.substring (i);
    return (n < 0 ? "-" : "") + digits;
}
} // namespace

juce::String KickBrowserModel::analysingText() const
{
    if (progress.complete())
        return {};
    return "Analysing " + withThousands (progress.analysed) + " of " + withThousands (progress.total) + " kicks";
}

bool KickBrowserModel::isFiltering() const noexcept
{
    // A track key outside 0 to 11, such as the initial -1, leaves the filter without effect even
    // when switched on.
    return keyFilter && trackKey >= 0 && trackKey < 12;
}

bool KickBrowserModel::passesKeyFilter (const BrowserEntry& e) const
{
    if (! isFiltering())
        return true;
    // While filtering, a kick whose key is unknown or invalid is hidden. The limit is inclusive
    // and works both ways: a tune of -2.0 passes, -2.1 does not.
    const auto key = keyOf != nullptr ? keyOf (e.file) : std::nullopt;
    return key && key->valid && std::abs (trackkey::tuneFor (*key, trackKey)) <= maxTuneInKey;
}

std::vector<const BrowserEntry*> KickBrowserModel::activeList() const
{
    std::vector<const BrowserEntry*> list;

    // A like-list ignores tab and folder; only the key filter still applies.
    if (like)
    {
        for (const auto* e : like->order)
            if (passesKeyFilter (*e))
                list.push_back (e);
        return list;
    }

    list.reserve (entries.size());
    for (const auto& e : entries)
    {
        // The user tab matches the folder exactly, so kicks in subfolders appear only once their
        // own folder is opened.
        const bool shown = tab == BrowserTab::allKicks
                        || (tab == BrowserTab::favorites && isFavorite != nullptr && isFavorite (e.id))
                        || (tab == BrowserTab::user && e.isUser && e.folder == folder);
        if (shown && passesKeyFilter (e))
            list.push_back (&e);
    }
    return list;
}

std::vector<BrowserRow> KickBrowserModel::activeRows() const
{
    std::vector<BrowserRow> rows;

    if (tab == BrowserTab::user && ! like)
    {
        if (folder.isNotEmpty())
        {
            // The way back from "A/B" is "A"; from "A", which has no slash, it is the empty path
            // of the top level.
            const int slash = folder.lastIndexOfChar ('/');
            rows.push_back ({ BrowserRow::Kind::back, {}, slash > 0 ? folder.substring (0, slash) : juce::String(), nullptr, false });
        }

        // Only the next path part below the open folder is kept, once: in "Techno", both
        // "Techno/Hard" and "Techno/Hard/Old" yield "Hard".
        const auto prefix = folder.isEmpty() ? juce::String() : folder + "/";
        juce::StringArray names;
        for (const auto& f : folders)
            if (f.startsWith (prefix) && f.length() > prefix.length())
                names.addIfNotAlreadyThere (f.substring (prefix.length()).upToFirstOccurrenceOf ("/", false, false));
        names.sortNatural();

        for (const auto& name : names)
        {
            const auto path = prefix + name;
            // The closing slash keeps "Hardcore" from counting as inside "Hard". A folder is empty
            // only when it has no kicks at any depth and no subfolders.
            const auto inside = path + "/";
            bool empty = true;
            for (const auto& e : entries)
                if (e.isUser && (e.folder == path || e.folder.startsWith (inside)))
                    empty = false;
            for (const auto& f : folders)
                if (f.startsWith (inside))
                    empty = false;
            rows.push_back ({ BrowserRow::Kind::folder, name, path, nullptr, empty });
        }
    }

    for (const auto* e : activeList())
        rows.push_back ({ BrowserRow::Kind::kick, {}, {}, e, false });
    return rows;
}
} // namespace ozm
