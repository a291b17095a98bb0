#include "library/KickBrowserModel.h"

#include "engine/TrackKey.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string_view>

namespace ozm
{
namespace
{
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
    for (size_t i = 0; i < entries.size(); ++i)
        index.emplace (pathOf (entries[i].file), i);
    return index;
}

/** The plain letters of the accented Latin letters (after lower-casing), so "é" finds "e". */
const char* baseLetters (juce::juce_wchar c)
{
    struct Range { juce::juce_wchar from, to; const char* base; };
    static const Range ranges[] = {
        { 0xe0, 0xe5, "a" }, { 0xe6, 0xe6, "ae" }, { 0xe7, 0xe7, "c" }, { 0xe8, 0xeb, "e" }, { 0xec, 0xef, "i" },
        { 0xf0, 0xf0, "d" }, { 0xf1, 0xf1, "n" }, { 0xf2, 0xf6, "o" }, { 0xf8, 0xf8, "o" }, { 0xf9, 0xfc, "u" },
        { 0xfd, 0xfd, "y" }, { 0xfe, 0xfe, "th" }, { 0xff, 0xff, "y" }, { 0xdf, 0xdf, "ss" },
        { 0x100, 0x105, "a" }, { 0x106, 0x10d, "c" }, { 0x10e, 0x111, "d" }, { 0x112, 0x11b, "e" }, { 0x11c, 0x123, "g" },
        { 0x124, 0x127, "h" }, { 0x128, 0x131, "i" }, { 0x132, 0x133, "ij" }, { 0x134, 0x135, "j" }, { 0x136, 0x138, "k" },
        { 0x139, 0x142, "l" }, { 0x143, 0x14b, "n" }, { 0x14c, 0x151, "o" }, { 0x152, 0x153, "oe" }, { 0x154, 0x159, "r" },
        { 0x15a, 0x161, "s" }, { 0x162, 0x167, "t" }, { 0x168, 0x173, "u" }, { 0x174, 0x175, "w" }, { 0x176, 0x178, "y" },
        { 0x179, 0x17e, "z" }, { 0x17f, 0x17f, "s" },
    };
    for (const auto& r : ranges)
        if (c >= r.from && c <= r.to)
            return r.base;
    return nullptr;
}

/** Kicks without the figure a sort needs go last, in list order. */
template <typename Key>
void sortBy (std::vector<const BrowserEntry*>& list, Key key)
{
    std::stable_sort (list.begin(), list.end(), [&key] (const BrowserEntry* a, const BrowserEntry* b)
    {
        const auto ka = key (*a), kb = key (*b);
        if (ka.has_value() != kb.has_value())
            return ka.has_value();
        return ka.has_value() && *ka < *kb;
    });
}
} // namespace

std::string KickBrowserModel::foldForSearch (const juce::String& text)
{
    std::string out;
    out.reserve ((size_t) text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        auto c = p.getAndAdvance();
        // towlower (under JUCE's toLowerCase) leaves Latin-1 capitals alone in the C locale.
        c = (c >= 0xc0 && c <= 0xde && c != 0xd7) ? c + 0x20 : juce::CharacterFunctions::toLowerCase (c);
        if (c >= 0x300 && c <= 0x36f)
            continue; // a combining accent
        if (const auto* base = baseLetters (c))
        {
            out += base;
            continue;
        }
        char utf8[8] = {};
        juce::CharPointer_UTF8 (utf8).write (c);
        out += utf8;
    }
    return out;
}

void KickBrowserModel::setEntries (std::vector<BrowserEntry> newEntries, const juce::StringArray& userFolders)
{
    // A like-list points into the entries: it is rebuilt on the new ones in the same order.
    std::vector<juce::File> ranked;
    if (like)
        for (const auto* e : like->order)
            ranked.push_back (e->file);

    entries = std::move (newEntries);
    folders = userFolders;
    if (folder.isNotEmpty() && ! folders.contains (folder))
        folder = {};

    haystacks.clear();
    haystacks.reserve (entries.size());
    nonEmptyFolders.clear();
    const auto addParents = [this] (juce::String path, bool includingItself)
    {
        if (! includingItself)
            path = path.upToLastOccurrenceOf ("/", false, false);
        while (path.isNotEmpty() && nonEmptyFolders.insert (path).second)
            path = path.containsChar ('/') ? path.upToLastOccurrenceOf ("/", false, false) : juce::String();
    };
    for (const auto& e : entries)
    {
        haystacks.push_back (foldForSearch (e.name + "\n" + e.folder));
        if (e.isUser && e.folder.isNotEmpty())
            addParents (e.folder, true);
    }
    for (const auto& f : folders)
        if (f.containsChar ('/'))
            addParents (f, false);

    facts.assign (entries.size(), std::nullopt);

    if (like)
    {
        auto rebuilt = std::move (*like);
        rebuilt.order.clear();
        const auto byPath = indexByPath (entries);
        for (const auto& f : ranked)
            if (const auto it = byPath.find (pathOf (f)); it != byPath.end())
                rebuilt.order.push_back (&entries[it->second]);
        like = std::move (rebuilt);
    }
    dirty = true;
}

void KickBrowserModel::analysesChanged()
{
    // Done at the next build: a burst of results costs one pass.
    refreshIncomplete = true;
    dirty = true;
}

void KickBrowserModel::setDuplicates (const std::vector<std::vector<juce::File>>& groups)
{
    duplicateGroups = groups;
    groupOf.clear();
    for (size_t g = 0; g < duplicateGroups.size(); ++g)
        for (const auto& f : duplicateGroups[g])
            groupOf[f.getFullPathName()] = g;
}

std::vector<const BrowserEntry*> KickBrowserModel::copiesOf (const BrowserEntry& entry) const
{
    std::vector<const BrowserEntry*> copies;
    const auto it = groupOf.find (entry.file.getFullPathName());
    if (it == groupOf.end())
        return copies;

    for (const auto& f : duplicateGroups[it->second])
    {
        if (f == entry.file)
            continue;
        const auto listed = std::find_if (entries.begin(), entries.end(), [&f] (const BrowserEntry& e) { return e.file == f; });
        if (listed != entries.end())
            copies.push_back (&*listed);
    }
    return copies;
}

juce::String KickBrowserModel::whereText (const BrowserEntry& e)
{
    if (! e.isUser)
        return "DOV";
    return e.folder.isEmpty() ? juce::String ("your kicks") : e.folder.replace ("/", " / ");
}

juce::String KickBrowserModel::copiesText (const BrowserEntry& entry) const
{
    const auto copies = copiesOf (entry);
    if (copies.empty())
        return {};

    // A name that several kicks carry says which one it is.
    const auto shared = [this] (const BrowserEntry& c)
    {
        int count = 0;
        for (const auto& e : entries)
            if (e.name == c.name && ++count > 1)
                return true;
        return false;
    };

    constexpr int named = 3;
    const int count = (int) copies.size();
    juce::String text = "Also in your library as ";
    for (int i = 0; i < juce::jmin (named, count); ++i)
    {
        const auto& c = *copies[(size_t) i];
        text << (i == 0 ? "" : (i == count - 1 ? " and " : ", ")) << c.name;
        if (shared (c))
            text << " (" << whereText (c) << ")";
    }
    if (count > named)
        text << " and " << (count - named) << " more";
    if (const auto analysing = analysingText(); analysing.isNotEmpty())
        text << "\n" << analysing << ": there may be more";
    return text;
}

bool KickBrowserModel::setTab (BrowserTab newTab)
{
    const bool changed = newTab != tab || like.has_value();
    tab = newTab;
    like.reset();
    dirty = dirty || changed;
    return changed;
}

bool KickBrowserModel::openFolder (const juce::String& path)
{
    if (path == folder)
        return false;
    folder = path;
    dirty = true;
    return true;
}

bool KickBrowserModel::setSearch (const juce::String& text)
{
    if (text == search)
        return false;
    search = text;
    foldedSearch = foldForSearch (text.trim());
    dirty = true;
    return true;
}

bool KickBrowserModel::setSort (BrowserSort s)
{
    if (s == sort)
        return false;
    sort = s;
    dirty = true;
    return true;
}

void KickBrowserModel::showLike (const BrowserEntry& kick, const std::vector<juce::File>& ranked)
{
    const auto byPath = indexByPath (entries);
    Like made { kick.name, kick.file, kick.isUser, kick.folder, {} };
    made.order.reserve (entries.size());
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
    dirty = true;
}

void KickBrowserModel::endLike()
{
    dirty = dirty || like.has_value();
    like.reset();
}

juce::String KickBrowserModel::likeHeader() const
{
    return like ? "Like: " + like->name : juce::String();
}

bool KickBrowserModel::setLikeScope (LikeScope s)
{
    if (s == likeScope)
        return false;
    likeScope = s;
    dirty = dirty || like.has_value();
    return true;
}

bool KickBrowserModel::inLikeScope (const BrowserEntry& e) const
{
    switch (likeScope)
    {
        case LikeScope::userKicks: return e.isUser;
        case LikeScope::sameFolder: return e.isUser == like->isUser && (! e.isUser || e.folder == like->folder);
        case LikeScope::library: break;
    }
    return true;
}

void KickBrowserModel::setKeyFilter (bool on) noexcept
{
    dirty = dirty || on != keyFilter;
    keyFilter = on;
}

void KickBrowserModel::setTrackKey (int pitchClass) noexcept
{
    dirty = dirty || pitchClass != trackKey;
    trackKey = pitchClass;
}

namespace
{
juce::String withThousands (int n)
{
    auto digits = juce::String (std::abs (n));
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
    return keyFilter && trackKey >= 0 && trackKey < 12;
}

const KickFacts& KickBrowserModel::factsFor (const BrowserEntry& e) const
{
    static const KickFacts none;
    const auto i = indexOf (e);
    if (i >= facts.size())
        return none;
    if (! facts[i])
    {
        // What is known already first; only the rest is looked up (and so queued for analysis).
        if (knownFactsOf != nullptr)
            facts[i] = knownFactsOf (e.file);
        if (! facts[i])
            facts[i] = factsOf != nullptr ? factsOf (e.file) : KickFacts();
    }
    return *facts[i];
}

bool KickBrowserModel::passesKeyFilter (const BrowserEntry& e) const
{
    if (! isFiltering())
        return true;
    const auto& key = factsFor (e).key;
    return key && key->valid && std::abs (trackkey::tuneFor (*key, trackKey)) <= maxTuneInKey;
}

const std::vector<const BrowserEntry*>& KickBrowserModel::activeList() const
{
    if (dirty)
        build();
    return list;
}

const std::vector<BrowserRow>& KickBrowserModel::activeRows() const
{
    if (dirty)
        build();
    return rows;
}

void KickBrowserModel::build() const
{
    ++builds;
    dirty = false;

    // Only what the analysis did not know yet can have arrived; what it knew stays as it was.
    if (refreshIncomplete)
    {
        refreshIncomplete = false;
        for (size_t i = 0; i < facts.size(); ++i)
        {
            auto& f = facts[i];
            if (! f || (f->key && f->loudnessLufs && f->lengthSeconds))
                continue;
            if (knownFactsOf == nullptr)
                f.reset(); // asked again through factsOf
            else if (auto known = knownFactsOf (entries[i].file))
                f = std::move (known);
        }
    }
    list.clear();
    rows.clear();

    // A search on the user tab looks through every folder below the open one.
    const bool searching = ! foldedSearch.empty();
    const auto inside = folder.isEmpty() ? juce::String() : folder + "/";
    const auto matches = [this, searching] (const BrowserEntry& e)
    {
        return ! searching || haystacks[indexOf (e)].find (foldedSearch) != std::string::npos;
    };

    if (like)
    {
        for (const auto* e : like->order)
            if (inLikeScope (*e) && matches (*e) && passesKeyFilter (*e))
                list.push_back (e);
    }
    else
    {
        list.reserve (entries.size());
        for (const auto& e : entries)
        {
            const bool shown = tab == BrowserTab::allKicks
                            || (tab == BrowserTab::favorites && isFavorite != nullptr && isFavorite (e.id))
                            || (tab == BrowserTab::user && e.isUser
                                && (e.folder == folder || (searching && (folder.isEmpty() || e.folder.startsWith (inside)))));
            if (shown && matches (e) && passesKeyFilter (e))
                list.push_back (&e);
        }

        switch (sort)
        {
            case BrowserSort::listed: break;
            case BrowserSort::name:
                std::stable_sort (list.begin(), list.end(), [] (const BrowserEntry* a, const BrowserEntry* b)
                                  { return a->name.compareNatural (b->name) < 0; });
                break;
            case BrowserSort::key:
                sortBy (list, [this] (const BrowserEntry& e) -> std::optional<double>
                {
                    const auto& key = factsFor (e).key;
                    if (! key || ! key->valid)
                        return std::nullopt;
                    if (trackKey >= 0 && trackKey < 12)
                        return std::abs (trackkey::tuneFor (*key, trackKey));
                    return (double) (key->note % 12) + key->cents / 100.0; // C first, up the octave
                });
                break;
            case BrowserSort::loudness: // loudest first
                sortBy (list, [this] (const BrowserEntry& e) -> std::optional<float>
                        { const auto& l = factsFor (e).loudnessLufs; return l ? std::optional<float> (-*l) : std::nullopt; });
                break;
            case BrowserSort::length: // shortest first
                sortBy (list, [this] (const BrowserEntry& e) { return factsFor (e).lengthSeconds; });
                break;
        }
    }

    if (tab == BrowserTab::user && ! like && ! searching)
    {
        if (folder.isNotEmpty())
        {
            const int slash = folder.lastIndexOfChar ('/');
            rows.push_back ({ BrowserRow::Kind::back, {}, slash > 0 ? folder.substring (0, slash) : juce::String(), nullptr, false });
        }

        juce::StringArray names;
        for (const auto& f : folders)
            if (f.startsWith (inside) && f.length() > inside.length())
                names.addIfNotAlreadyThere (f.substring (inside.length()).upToFirstOccurrenceOf ("/", false, false));
        names.sortNatural();

        for (const auto& name : names)
        {
            const auto path = inside + name;
            rows.push_back ({ BrowserRow::Kind::folder, name, path, nullptr, nonEmptyFolders.count (path) == 0 });
        }
    }

    // Same-named kicks in one view say where each is from.
    std::unordered_map<juce::String, int> nameCount;
    nameCount.reserve (list.size());
    for (const auto* e : list)
        ++nameCount[e->name];

    rows.reserve (rows.size() + list.size());
    for (const auto* e : list)
    {
        BrowserRow r;
        r.kind = BrowserRow::Kind::kick;
        r.entry = e;
        r.facts = &factsFor (*e); // asked now, so reading a row never asks
        r.nameShared = nameCount[e->name] > 1;
        rows.push_back (std::move (r));
    }
}

int KickBrowserModel::nextRowStartingWith (const juce::String& text, int after) const
{
    const auto wanted = foldForSearch (text);
    const auto& all = activeRows();
    const int count = (int) all.size();
    if (wanted.empty() || count == 0)
        return -1;
    for (int step = 1; step <= count; ++step)
    {
        const int i = ((after < 0 ? -1 : after) + step) % count;
        const auto& r = all[(size_t) i];
        if (r.kind == BrowserRow::Kind::kick && haystacks[indexOf (*r.entry)].rfind (wanted, 0) == 0)
            return i;
    }
    return -1;
}
} // namespace ozm
