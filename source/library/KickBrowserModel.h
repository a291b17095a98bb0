#pragma once

#include "analysis/Progress.h"
#include "keys/KeyDetector.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <unordered_map>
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

enum class BrowserTab { allKicks = 0, favorites = 1, user = 2 };

/** A line of the list: a way back up, a user folder, or a kick. */
struct BrowserRow
{
    enum class Kind { back, folder, kick };
    Kind kind = Kind::kick;
    juce::String label, path;
    const BrowserEntry* entry = nullptr;
    bool isEmpty = false; // a folder with nothing in it
};

/** What the kick browser lists and in which order, without a window: the tabs, the user's
    folders, "Kicks like this" and the track-key filter. The list it gives is also the order
    the kick bar's arrows and Up/Down step through. Message thread. */
class KickBrowserModel
{
public:
    /** Is this favourites id starred? Asked for the favourites tab. */
    std::function<bool (const juce::String& id)> isFavorite;
    /** The kick's key when known. Asked only while the key filter is on. */
    std::function<std::optional<KeyResult> (const juce::File&)> keyOf;

    void setEntries (std::vector<BrowserEntry>, const juce::StringArray& userFolders);
    const std::vector<BrowserEntry>& getEntries() const noexcept { return entries; }
    const juce::StringArray& getFolders() const noexcept { return folders; }

    BrowserTab getTab() const noexcept { return tab; }
    /** True when it changed. Leaves a like-list. */
    bool setTab (BrowserTab);

    const juce::String& getFolder() const noexcept { return folder; }
    /** True when it changed. */
    bool openFolder (const juce::String& path);

    /** "Kicks like this": every listed kick ranked by sound against one, most alike first, until
        endLike. ranked holds files in that order; entries it doesn't name follow in list order. */
    void showLike (const BrowserEntry& kick, const std::vector<juce::File>& ranked);
    void endLike();
    bool isShowingLike() const noexcept { return like.has_value(); }
    /** "Like: NAME" while a like-list is shown. */
    juce::String likeHeader() const;
    /** The kick the like-list is ranked against, while one is shown. */
    juce::File likeKick() const { return like ? like->kick : juce::File(); }

    /** How far the library's analysis is: the like-list, the key filter and the copies marks
        leave out kicks not analysed yet, and say so while there are any. */
    void setAnalysisProgress (analysis::Progress p) noexcept { progress = p; }
    analysis::Progress getAnalysisProgress() const noexcept { return progress; }
    /** "Analysing 1,240 of 3,000 kicks" while the library is not fully analysed, else empty. */
    juce::String analysingText() const;

    /** Kicks that need at most this much TUNE to land on the track key are "in the key". */
    static constexpr float maxTuneInKey = 2.0f;
    void setKeyFilter (bool on) noexcept { keyFilter = on; }
    bool isKeyFilterOn() const noexcept { return keyFilter; }
    /** ozm::trackkey::off or a pitch class; the filter passes everything while it is off. */
    void setTrackKey (int pitchClass) noexcept { trackKey = pitchClass; }
    int getTrackKey() const noexcept { return trackKey; }
    bool isFiltering() const noexcept;
    bool passesKeyFilter (const BrowserEntry&) const;

    /** Groups of files holding one recording (two or more each); rows of these kicks carry a mark. */
    void setDuplicates (const std::vector<std::vector<juce::File>>& groups);
    bool hasCopies (const BrowserEntry& e) const { return groupOf.count (e.file.getFullPathName()) > 0; }
    /** The names of the other listed copies of a kick, empty when it has none. */
    juce::StringArray copiesOf (const BrowserEntry&) const;
    /** "Also in your library as A, B, C and 2 more", or empty. */
    juce::String copiesText (const BrowserEntry&) const;

    /** The kicks shown, in the order shown: the arrows step through this. */
    std::vector<const BrowserEntry*> activeList() const;
    /** activeList with the user tab's back and folder rows in front. */
    std::vector<BrowserRow> activeRows() const;

private:
    struct Like
    {
        juce::String name;
        juce::File kick;
        std::vector<const BrowserEntry*> order;
    };

    std::vector<BrowserEntry> entries;
    std::vector<std::vector<juce::File>> duplicateGroups;
    std::unordered_map<juce::String, size_t> groupOf; // full path -> index into duplicateGroups
    juce::StringArray folders;
    BrowserTab tab = BrowserTab::allKicks;
    juce::String folder;
    std::optional<Like> like;
    bool keyFilter = false;
    int trackKey = -1;
    analysis::Progress progress;
};
} // namespace ozm
