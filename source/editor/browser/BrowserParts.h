#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ozm
{
class PresetBrowserPopup;

/** The star of the kick bar and the browser's rows. */
void drawFavoriteStar (juce::Graphics&, juce::Rectangle<float> area, bool filled, bool hot);
/** The small cross of the remove and close boxes. */
void drawRemoveCross (juce::Graphics&, juce::Rectangle<int> box, bool hot);

/** The three tabs along the top of the browser. */
class BrowserTabStrip : public juce::Component,
                        public juce::TooltipClient
{
public:
    explicit BrowserTabStrip (PresetBrowserPopup&);

    static constexpr const char* labels[] = { "ALL KICKS", "FAVORITES", "USER" };
    juce::Rectangle<int> tabBounds (int tab) const;
    int tabAt (juce::Point<int>) const;

    int hoverTab = -1;

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    juce::String getTooltip() override;

private:
    PresetBrowserPopup& owner;
};

/** The search field, the count of kicks shown and the sort button, under the tabs. The field is
    JUCE's text editor, made while the browser is open only (it keeps a caret timer running). */
class BrowserSearchRow : public juce::Component,
                         public juce::TooltipClient,
                         private juce::KeyListener
{
public:
    explicit BrowserSearchRow (PresetBrowserPopup&);
    ~BrowserSearchRow() override;

    /** Makes or drops the text editor with the browser's visibility. */
    void setOpen (bool open);
    juce::TextEditor* field() const noexcept { return editor.get(); }
    void setText (const juce::String&);
    void refreshThemeColours();
    /** "BY NAME" and the like: the sort button's label for a sort. */
    static juce::String sortLabel (int sort);
    void updateSortLabel();

    juce::TextButton sortButton;

    void paint (juce::Graphics&) override;
    void resized() override;
    juce::String getTooltip() override;

private:
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;
    void applyColours();

    PresetBrowserPopup& owner;
    std::unique_ptr<juce::TextEditor> editor;
};

/** The list itself: back, folder and kick rows, hover and star and remove boxes, dragging a user
    kick onto a folder, the wheel and its own scroll bar (which jumps to a click, as JUCE's does
    not). Rows come from the browser's model, already built. */
class BrowserRowList : public juce::Component,
                       public juce::TooltipClient
{
public:
    explicit BrowserRowList (PresetBrowserPopup&);

    static constexpr int rowHeight = 30;

    // Geometry in this component's coordinates.
    int rowIndexAt (juce::Point<int>) const;
    juce::Rectangle<int> rowBounds (int row) const;
    juce::Rectangle<int> removeBoxForRow (int row) const;
    juce::Rectangle<int> starBoxForRow (int row) const;
    juce::Rectangle<int> copiesBoxForRow (int row) const;
    juce::Rectangle<int> keyColumnForRow (int row) const;
    juce::Rectangle<int> scrollHitBounds() const;
    juce::Rectangle<int> scrollTrackBounds() const;
    juce::Rectangle<int> scrollThumbBounds() const;
    int contentHeight() const;
    void setScrollFromThumbTop (int y);
    void clampScroll();
    /** Scrolls just enough to show the row. */
    void scrollToShow (int row);
    int visibleRows() const noexcept { return juce::jmax (1, getHeight() / rowHeight); }
    void clearHovers();

    int scrollY = 0;
    bool scrollDragging = false, scrollHover = false;
    int thumbGrabOffset = 0;
    int pressedRow = -1;
    juce::Point<int> pressPosition;
    juce::String dragFile, dragName;
    int dropRow = -1;
    int hoverRow = -1, hoverStarRow = -1, hoverRemoveRow = -1;

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    juce::String getTooltip() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void paintEmpty (juce::Graphics&);
    void paintRow (juce::Graphics&, int index);
    void paintScrollBar (juce::Graphics&);
    bool dropFolderForRow (int row, juce::String& folder) const;

    PresetBrowserPopup& owner;
};

/** The strips over the list: the track-key filter's switch while a track key is set, and a
    like-list's "Like: NAME" with its scope menu and close mark. */
class BrowserListHeaders : public juce::Component,
                           public juce::TooltipClient
{
public:
    explicit BrowserListHeaders (PresetBrowserPopup&);

    bool hoverClose = false, hoverFilter = false, hoverScope = false;

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    juce::String getTooltip() override;

private:
    /** The browser's rectangles, in this component's coordinates. */
    juce::Rectangle<int> local (juce::Rectangle<int> inBrowser) const;
    void paintKeyFilter (juce::Graphics&);
    void paintLikeHeader (juce::Graphics&);
    void showScopeMenu();

    PresetBrowserPopup& owner;
};

/** "Are you sure ...?" over the whole panel, with CANCEL and REMOVE. */
class BrowserRemoveBox : public juce::Component
{
public:
    explicit BrowserRemoveBox (PresetBrowserPopup&);

    /** The box and its buttons, in this component's coordinates (it covers the panel). */
    juce::Rectangle<int> boxBounds() const;
    juce::Rectangle<int> cancelBounds() const;
    juce::Rectangle<int> removeBounds() const;

    int hoverButton = -1; // 0 cancel, 1 remove

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    PresetBrowserPopup& owner;
};

/** The field that names a new folder in place of the USER tab's two buttons. JUCE's text editor
    keeps a caret timer and a desktop-wide pointer poll running for as long as it exists, so it
    exists only while a folder is being named. */
class BrowserFolderNamer
{
public:
    explicit BrowserFolderNamer (PresetBrowserPopup&);

    static constexpr const char* forbidden = "/\\:*?\"<>|";

    bool isNaming() const noexcept { return naming; }
    juce::TextEditor* field() const noexcept { return editor.get(); }
    void begin (juce::Rectangle<int> bounds);
    void end();
    void setBounds (juce::Rectangle<int>, bool visible);
    void refreshThemeColours();

private:
    void returnPressed();
    void applyColours();

    PresetBrowserPopup& owner;
    std::unique_ptr<juce::TextEditor> editor;
    bool naming = false;
};
} // namespace ozm
