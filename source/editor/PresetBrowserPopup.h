#pragma once

#include "analysis/AnalysisService.h"
#include "browser/BrowserParts.h"
#include "library/FavoritesStore.h"
#include "library/KickBrowserModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace ozm
{
/** The kick browser: an overlay with three tabs (all kicks, favourites, the user's own kicks in
    folders), search and sort, stars, detected keys, folder navigation, moving a user kick onto a
    folder and removing one after a confirmation. It holds no file logic: the panel hands it the
    entries and performs every action it reports. The list logic is the model's; the tab strip,
    the search row, the rows, the removal box and the folder namer are parts of their own, and
    this component lays them out, paints the panel and its headers and takes the keys. */
class PresetBrowserPopup : public juce::Component,
                           public juce::TooltipClient
{
public:
    using Entry = BrowserEntry;
    using Tab = BrowserTab;
    using Row = BrowserRow;

    PresetBrowserPopup (FavoritesStore&, AnalysisService&);
    ~PresetBrowserPopup() override;

    // Callbacks to the panel; an empty one is not called.
    std::function<void (const juce::File&)> onKickChosen;
    std::function<void()> onChanged, onFolderOpened;
    std::function<void (const juce::String&)> onAddKicks, onCreateFolder, onDeleteFolder;
    std::function<void (const juce::File&)> onRemoveKick;
    std::function<void (const juce::File&, const juce::String&)> onMoveKick;
    /** Play the kick again (Space). */
    std::function<void()> onReplay;
    /** Every kick of the library ranked by sound against the given one, most alike first. */
    std::function<std::vector<juce::File> (const juce::File&)> rankBySound;

    void setEntries (std::vector<Entry> newEntries, const juce::StringArray& newFolders);
    void setCurrentFile (const juce::File&);
    void setActiveTab (Tab);
    /** A click on a tab: that tab's list, or back to it from a like-list. */
    void tabClicked (Tab);
    void openFolder (const juce::String& path);
    void hide();
    /** "Kicks like this": the list ranked against the kick (which is left out) under a header
        with a close mark; the tab again, the mark or Escape goes back. */
    void showKicksLike (const juce::File& kick);
    void endKicksLike();
    /** The browser's menu for a kick (right- or Ctrl-click), at the given point of this component. */
    void showKickMenu (const juce::File& kick, juce::Point<int> at);
    juce::Rectangle<int> likeCloseBounds() const;
    juce::Rectangle<int> likeScopeBounds() const;
    /** The track's key (ozm::trackkey::off or a pitch class): rows in it draw their key in the
        accent, and while one is set the list offers to show only the kicks in it. */
    void setTrackKey (int pitchClass);
    /** Only kicks in the track's key, or every kick; remembered by this browser like its tab. */
    void setKeyFilter (bool on);
    void setSearch (const juce::String&);
    void setSort (BrowserSort);
    void setLikeScope (LikeScope);
    /** "Analysing N of M kicks" under the like-list's header and the key filter. */
    void setAnalysisProgress (analysis::Progress);
    void refreshThemeColours();
    /** The favourites store changed outside the browser (the kick bar's star, another instance). */
    void favoritesChanged();
    /** New analyses: keys, loudness and lengths are read again once, not at every paint. */
    void analysesChanged();

    const std::vector<const Entry*>& activeList() const { return model.activeList(); }
    const std::vector<Row>& activeRows() const { return model.activeRows(); }
    /** The row of the kick loaded in the main window, -1 when it is not in view. */
    int currentRow() const;
    /** Selects (loads) the kick `delta` rows from the current one: the arrow keys and pages. */
    void moveSelection (int delta, bool wrap);
    void selectRow (int row);
    void scrollToCurrent();

    // Geometry, in this component's coordinates.
    int rowIndexAt (juce::Point<int>) const;
    juce::Rectangle<int> scrollHitBounds() const;
    juce::Rectangle<int> scrollTrackBounds() const;
    juce::Rectangle<int> scrollThumbBounds() const;
    void setScrollFromThumbTop (int y);
    void clampScroll();
    juce::Rectangle<int> removeBoxForRow (int row) const;
    juce::Rectangle<int> starBoxForRow (int row) const;
    /** The mark of a kick with copies in the library, left of its key. */
    juce::Rectangle<int> copiesBoxForRow (int row) const;
    void setPendingRemoval (const juce::File&, const juce::String& name);
    void startNamingFolder();
    void endNamingFolder();
    juce::Rectangle<int> confirmCancelBounds() const;
    juce::Rectangle<int> confirmRemoveBounds() const;
    void layout();
    /** "‹ Millo / Drums" on a back row: where the user is, the way back before it. */
    juce::String backRowText() const;

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;
    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;
    juce::String getTooltip() override;

    static constexpr int rowHeight = BrowserRowList::rowHeight;
    static constexpr juce::uint32 confirmGuardMs = 450;
    /** Letters typed within this long of each other are one name to jump to. */
    static constexpr juce::uint32 typeAheadMs = 1000;

    FavoritesStore& favoritesStore;
    AnalysisService& keyCache;

    /** The list, its tabs and folders and the order shown; the parts draw it and take input. */
    KickBrowserModel model;

    juce::String currentId;
    int trackKey = -1; // see setTrackKey

    juce::Rectangle<int> panelBounds, tabsBounds, searchBounds, listBounds, addKicksBounds, newFolderBounds;
    juce::Rectangle<int> likeHeaderBounds; // over the list while a like-list is shown
    juce::Rectangle<int> keyFilterBounds;  // over the list while a track key is set

    juce::String pendingFile, pendingName;
    juce::uint32 confirmShownMs = 0;

    // The parts, in the order they lie on each other.
    BrowserTabStrip tabs { *this };
    BrowserSearchRow searchRow { *this };
    BrowserRowList list { *this };
    BrowserListHeaders headers { *this };
    juce::TextButton addKicksButton { "+  ADD KICKS" }, newFolderButton { "+  NEW FOLDER" };
    BrowserFolderNamer folderNamer { *this };
    BrowserRemoveBox removeBox { *this };

private:
    void afterListChange (bool toTop);

    juce::String typedSoFar;
    juce::uint32 lastTypedMs = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowserPopup)
};
} // namespace ozm
