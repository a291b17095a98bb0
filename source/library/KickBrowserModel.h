#pragma once

#include "analysis/Progress.h"
#include "keys/KeyDetector.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ozm
{
/** One kick the browser can list. */
struct BrowserEntry
{
    juce::File file;
    juce::String name;
    juce::String id;      // the favourites' id (FavoritesStore::idForFile)
    bool isUser = false;
    juce::String folder;  // a user kick's folder under the user kicks root, "" at the top
};

/** What the analysis knows of a kick; each part is absent until it is known. */
struct KickFacts
{
    std::optional<KeyResult> key;
    std::optional<float> loudnessLufs;
    std::optional<float> lengthSeconds;
};

enum class BrowserTab { allKicks = 0, favorites = 1, user = 2 };

/** The order of a tab's kicks. `listed` is the library's own order (installed kicks, then the
    user's folder by folder); key puts the kicks nearest the track key first when one is set. */
enum class BrowserSort { listed = 0, name, key, loudness, length };

/** Which kicks a like-list ranks: the whole library, the user's own, or the kick's folder. */
enum class LikeScope { library = 0, userKicks, sameFolder };

/** A line of the list: a way back up, a user folder, or a kick. */
struct BrowserRow
{
    enum class Kind { back, folder, kick };
    Kind kind = Kind::kick;
    juce::String label, path;
    const BrowserEntry* entry = nullptr;
    bool isEmpty = false;      // a folder with nothing in it
    const KickFacts* facts = nullptr; // a kick row's facts, as the model last asked them
    bool nameShared = false;   // another kick of this view has the same name: show its folder
};

/** What the kick browser lists and in which order, without a window: the tabs, the user's
    folders, search, sort, "Kicks like this" and the track-key filter. The list it gives is also
    the order the kick bar's arrows and Up/Down step through.

    The rows are built once and kept until one of their inputs changes (a setter here, or the
    owner's favouritesChanged / analysesChanged); reading them asks nothing of files, so a paint
    or a mouse move costs no look-ups. Message thread. */
class KickBrowserModel
{
public:
    /** Is this favourites id starred? Asked for the favourites tab. */
    std::function<bool (const juce::String& id)> isFavorite;
    /** What the analysis knows of a kick. Asked at most once per kick between analysesChanged
        calls, while the rows are built, never while they are read. */
    std::function<KickFacts (const juce::File&)> factsOf;
    /** What is known of a kick already, asking no file; nothing when nothing is known. Asked
        before factsOf, and after analysesChanged for the kicks whose facts were incomplete, so
        a rescan or new results cost no file look-ups for kicks already known. */
    std::function<std::optional<KickFacts> (const juce::File&)> knownFactsOf;

    void setEntries (std::vector<BrowserEntry>, const juce::StringArray& userFolders);
    const std::vector<BrowserEntry>& getEntries() const noexcept { return entries; }
    const juce::StringArray& getFolders() const noexcept { return folders; }

    /** The favourites store changed (a star, another instance's stars read again). */
    void favoritesChanged() noexcept { dirty = true; }
    /** New analyses arrived: the facts still incomplete are asked again. */
    void analysesChanged();

    BrowserTab getTab() const noexcept { return tab; }
    /** True when it changed. Leaves a like-list. */
    bool setTab (BrowserTab);

    const juce::String& getFolder() const noexcept { return folder; }
    /** True when it changed. */
    bool openFolder (const juce::String& path);

    /** Kicks whose name or folder holds the text, ignoring case and accents; empty shows all.
        True when it changed. */
    bool setSearch (const juce::String&);
    const juce::String& getSearch() const noexcept { return search; }
    /** "Tech" matches "TÉCHNO"; both sides folded the same way. */
    static std::string foldForSearch (const juce::String&);

    bool setSort (BrowserSort);
    BrowserSort getSort() const noexcept { return sort; }

    /** "Kicks like this": every listed kick ranked by sound against one, most alike first, until
        endLike. ranked holds files in that order; entries it doesn't name follow in list order. */
    void showLike (const BrowserEntry& kick, const std::vector<juce::File>& ranked);
    void endLike();
    bool isShowingLike() const noexcept { return like.has_value(); }
    /** "Like: NAME" while a like-list is shown. */
    juce::String likeHeader() const;
    /** Kept across like-lists, like the tab. True when it changed. */
    bool setLikeScope (LikeScope);
    LikeScope getLikeScope() const noexcept { return likeScope; }
    /** The kick the like-list is ranked against, while one is shown. */
    juce::File likeKick() const { return like ? like->file : juce::File(); }

    /** Kicks that need at most this much TUNE to land on the track key are "in the key". */
    static constexpr float maxTuneInKey = 2.0f;
    void setKeyFilter (bool on) noexcept;
    bool isKeyFilterOn() const noexcept { return keyFilter; }
    /** ozm::trackkey::off or a pitch class; the filter passes everything while it is off. */
    void setTrackKey (int pitchClass) noexcept;
    int getTrackKey() const noexcept { return trackKey; }
    bool isFiltering() const noexcept;

    /** How far the library's analysis is: the like-list, the key filter and the copies marks
        leave out kicks not analysed yet, and say so while there are any. */
    void setAnalysisProgress (analysis::Progress p) noexcept { progress = p; }
    analysis::Progress getAnalysisProgress() const noexcept { return progress; }
    /** "Analysing 1,240 of 3,000 kicks" while the library is not fully analysed, else empty. */
    juce::String analysingText() const;

    /** Groups of files holding one recording (two or more each); rows of these kicks carry a mark. */
    void setDuplicates (const std::vector<std::vector<juce::File>>& groups);
    bool hasCopies (const BrowserEntry& e) const { return groupOf.count (e.file.getFullPathName()) > 0; }
    /** The other listed copies of a kick, empty when it has none. */
    std::vector<const BrowserEntry*> copiesOf (const BrowserEntry&) const;
    /** "Also in your library as A, B (Drums), C and 2 more", or empty; a copy's folder is named
        when another listed kick has its name. */
    juce::String copiesText (const BrowserEntry&) const;
    /** "Millo / Drums" for a user kick in a folder, "your kicks" at the top, "DOV" for installed ones. */
    static juce::String whereText (const BrowserEntry&);

    /** The kicks shown, in the order shown: the arrows step through this. */
    const std::vector<const BrowserEntry*>& activeList() const;
    /** activeList with the user tab's back and folder rows in front. */
    const std::vector<BrowserRow>& activeRows() const;
    /** The facts of a listed kick, asking factsOf when they are not known yet. */
    const KickFacts& factsFor (const BrowserEntry&) const;
    /** Index of the first kick row after `after` (wrapping) whose name starts with the text,
        ignoring case and accents; -1 when none. */
    int nextRowStartingWith (const juce::String& text, int after) const;

    /** How many times the rows were built: tests show a read costs no rebuild. */
    int buildCount() const noexcept { return builds; }

private:
    struct Like
    {
        juce::String name;
        juce::File file;
        bool isUser = false;
        juce::String folder;
        std::vector<const BrowserEntry*> order;
    };

    void build() const;
    bool passesKeyFilter (const BrowserEntry&) const;
    bool inLikeScope (const BrowserEntry&) const;
    size_t indexOf (const BrowserEntry& e) const noexcept { return (size_t) (&e - entries.data()); }

    std::vector<BrowserEntry> entries;
    std::vector<std::string> haystacks;         // per entry: folded name and folder, for search
    std::unordered_set<juce::String> nonEmptyFolders; // user folders with a kick or a folder below
    std::vector<std::vector<juce::File>> duplicateGroups;
    std::unordered_map<juce::String, size_t> groupOf; // full path -> index into duplicateGroups
    juce::StringArray folders;
    BrowserTab tab = BrowserTab::allKicks;
    BrowserSort sort = BrowserSort::listed;
    juce::String folder, search;
    std::string foldedSearch;
    std::optional<Like> like;
    LikeScope likeScope = LikeScope::library;
    bool keyFilter = false;
    int trackKey = -1;
    analysis::Progress progress;

    // The cache, rebuilt by build() when dirty.
    mutable bool dirty = true;
    mutable int builds = 0;
    mutable std::vector<std::optional<KickFacts>> facts; // per entry, asked lazily
    mutable bool refreshIncomplete = false;
    mutable std::vector<const BrowserEntry*> list;
    mutable std::vector<BrowserRow> rows;
};
} // namespace ozm
