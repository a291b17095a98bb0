#include "library/KickBrowserModel.h"

#include "engine/TrackKey.h"

#include <cmath>
#include <unordered_map>

namespace ozm
{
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

    if (like)
    {
        const auto name = like->name;
        like.reset();
        std::unordered_map<juce::String, const BrowserEntry*> byPath;
        for (const auto& e : entries)
            byPath.emplace (e.file.getFullPathName(), &e);
        Like rebuilt { name, {} };
        for (const auto& f : ranked)
            if (const auto it = byPath.find (f.getFullPathName()); it != byPath.end())
                rebuilt.order.push_back (it->second);
        like = std::move (rebuilt);
    }
}

bool KickBrowserModel::setTab (BrowserTab newTab)
{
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
    std::unordered_map<juce::String, const BrowserEntry*> byPath;
    for (const auto& e : entries)
        byPath.emplace (e.file.getFullPathName(), &e);

    Like made { kick.name, {} };
    made.order.reserve (entries.size());
    std::unordered_map<const BrowserEntry*, bool> placed;
    for (const auto& f : ranked)
        if (const auto it = byPath.find (f.getFullPathName()); it != byPath.end() && ! placed[it->second]
            && it->second->file != kick.file)
        {
            placed[it->second] = true;
            made.order.push_back (it->second);
        }

    // Kicks not ranked yet (not analysed) come last, as listed.
    for (const auto& e : entries)
        if (! placed[&e] && e.file != kick.file)
            made.order.push_back (&e);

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

bool KickBrowserModel::isFiltering() const noexcept
{
    return keyFilter && trackKey >= 0 && trackKey < 12;
}

bool KickBrowserModel::passesKeyFilter (const BrowserEntry& e) const
{
    if (! isFiltering())
        return true;
    const auto key = keyOf != nullptr ? keyOf (e.file) : std::nullopt;
    return key && key->valid && std::abs (trackkey::tuneFor (*key, trackKey)) <= maxTuneInKey;
}

std::vector<const BrowserEntry*> KickBrowserModel::activeList() const
{
    std::vector<const BrowserEntry*> list;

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
            const int slash = folder.lastIndexOfChar ('/');
            rows.push_back ({ BrowserRow::Kind::back, {}, slash > 0 ? folder.substring (0, slash) : juce::String(), nullptr, false });
        }

        const auto prefix = folder.isEmpty() ? juce::String() : folder + "/";
        juce::StringArray names;
        for (const auto& f : folders)
            if (f.startsWith (prefix) && f.length() > prefix.length())
                names.addIfNotAlreadyThere (f.substring (prefix.length()).upToFirstOccurrenceOf ("/", false, false));
        names.sortNatural();

        for (const auto& name : names)
        {
            const auto path = prefix + name;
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
