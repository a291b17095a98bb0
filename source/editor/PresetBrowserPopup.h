#pragma once

#include "analysis/AnalysisService.h"
#include "library/FavoritesStore.h"
#include "library/KickBrowserModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace ozm
{
/** The favourite star of the kick bar and the browser rows. */
void drawFavoriteStar (juce::Graphics&, juce::Rectangle<float> area, bool filled, bool hot);

/** The kick browser: an overlay with three tabs (all kicks, favourites, the user's own kicks in
    folders), stars, detected keys, folder navigation, moving a user kick onto a folder and
    removing one after a confirmation. It holds no file logic: the panel hands it the entries
    and performs every action it reports. */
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
    /** Every kick of the library ranked by sound against the given one, most alike first. */
    std::function<std::vector<juce::File> (const juce::File&)> rankBySound;

    void setEntries (std::vector<Entry> newEntries, const juce::StringArray& newFolders);
    void setCurrentFile (const juce::File&);
    void setActiveTab (Tab);
    void openFolder (const juce::String& path);
    void hide();
    /** "Kicks like this": the list ranked against the kick (which is left out) under a header
        with a close mark; the tab again, the mark or Escape goes back. */
    void showKicksLike (const juce::File& kick);
    void endKicksLike();
    /** The browser's menu for a kick (right- or Ctrl-click), at the given point of this component. */
    void showKickMenu (const juce::File& kick, juce::Point<int> at);
    juce::Rectangle<int> likeCloseBounds() const;
    /** The track's key (ozm::trackkey::off or a pitch class): rows in it draw their key in the
        accent, and while one is set the list offers to show only the kicks in it. */
    void setTrackKey (int pitchClass);
    /** Only kicks in the track's key, or every kick; remembered by this browser like its tab. */
    void setKeyFilter (bool on);
    void refreshThemeColours();

    std::vector<const Entry*> activeList() const { return model.activeList(); }
    std::vector<Row> activeRows() const { return model.activeRows(); }
    int rowIndexAt (juce::Point<int>) const;
    bool dropFolderForRow (int row, juce::String& folder) const;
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
    void endNamingFolder();
    juce::Rectangle<int> confirmCancelBounds() const;
    juce::Rectangle<int> confirmRemoveBounds() const;
    void layout();

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    bool keyPressed (const juce::KeyPress&) override;
    juce::String getTooltip() override;

    static constexpr int rowHeight = 30;
    static constexpr juce::uint32 confirmGuardMs = 450;

    FavoritesStore& favoritesStore;
    AnalysisService& keyCache;

    /** The list, its tabs and folders and the order shown; this component draws it and takes input. */
    KickBrowserModel model;

    juce::TextButton addKicksButton { "+  ADD KICKS" }, newFolderButton { "+  NEW FOLDER" };
    /** JUCE's text editor keeps a caret timer and a desktop-wide pointer poll running for as
        long as it exists, so it exists only while a folder is being named. */
    std::unique_ptr<juce::TextEditor> folderNameEditor;

    bool namingFolder = false;
    juce::String currentId;
    int trackKey = -1; // see setTrackKey
    int scrollY = 0;
    bool scrollDragging = false;
    int thumbGrabOffset = 0;
    bool scrollHover = false;
    int pressedRow = -1;
    juce::Point<int> pressPosition;
    juce::String dragFile, dragName;
    int dropRow = -1;

    juce::Rectangle<int> panelBounds, tabsBounds, listBounds { 21, 201, 358, 329 }, addKicksBounds, newFolderBounds;
    juce::Rectangle<int> likeHeaderBounds; // over the list while a like-list is shown
    juce::Rectangle<int> keyFilterBounds;  // over the list while a track key is set
    bool hoverLikeClose = false, hoverKeyFilter = false;

    int hoverRow = -1, hoverStarRow = -1, hoverRemoveRow = -1, hoverTab = -1;

    juce::String pendingFile, pendingName;
    int hoverConfirm = -1;
    juce::uint32 confirmShownMs = 0;

private:
    int tabAt (juce::Point<int>) const;
    juce::Rectangle<int> tabBounds (int tab) const;
    juce::Rectangle<int> confirmBoxBounds() const;
    int contentHeight() const;
    void clearRowHovers();
    void folderNameReturn();
    void createFolderNameEditor();
    void applyFolderNameColours();

    void paintTabs (juce::Graphics&);
    void paintLikeHeader (juce::Graphics&);
    /** "Analysing N of M kicks" at the right of the area while the library is not analysed; the rest of the area. */
    juce::Rectangle<int> paintAnalysingNote (juce::Graphics&, juce::Rectangle<int> area);
    void paintKeyFilter (juce::Graphics&);
    void paintRows (juce::Graphics&, const std::vector<Row>&);
    void paintRemoveCross (juce::Graphics&, juce::Rectangle<int> box, bool hot);
    void paintRemoveConfirm (juce::Graphics&);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowserPopup)
};
} // namespace ozm
