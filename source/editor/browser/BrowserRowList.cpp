/*
 * Shows the browser's rows, scrolls them and turns presses into actions on the owner. Rows are
 * read afresh from owner.activeRows() and have a fixed height, so hit tests, painting and the
 * scroll bar all derive from a row index and scrollY. A press acts at once; it also records the
 * row, from which mouseDrag may start carrying a user kick and mouseUp drop it on a folder. Code
 * that changes scrollY must keep it clamped, as painting and hit testing rely on it not being
 * negative. Kick rows are read through entry and facts, the others through path and label.
 */
#include "editor/PresetBrowserPopup.h"

#include "engine/TrackKey.h"
#include "theme/Colours.h"
#include "theme/Fonts.h"
#include "theme/TextFit.h"

namespace ozm
{
namespace
{
juce::String lastComponent (const juce::String& path)
{
    return path.containsChar ('/') ? path.fromLastOccurrenceOf ("/", false, false) : path;
}

/** What the analysis says of a kick, for its row's tooltip. */
juce::String factsText (const KickFacts& facts)
{
    juce::String text;
    // An absent key means there is no result yet, while a key that is present but not valid means
    // no clear pitch was found. The two must stay apart.
    if (! facts.key)
        text << "Key: not known yet";
    else if (! facts.key->valid)
        text << "Key: no clear pitch";
    else
        text << "Key: " << facts.key->label();
    text << "\n";
    if (facts.lengthSeconds)
        text << "Length: " << juce::String (*facts.lengthSeconds, 2) << " s";
    else
        text << "Length: not analysed yet";
    text << "   ";
    if (facts.loudnessLufs)
        text << "Loudness: " << juce::String (*facts.loudnessLufs, 1) << " LUFS";
    // Drops the three spaces left at the end when the loudness is not known.
    return text.trimEnd();
}

/** The list's value for screen readers: the kick loaded and where it is in the list. */
class ListValue : public juce::AccessibilityTextValueInterface
{
public:
    explicit ListValue (PresetBrowserPopup& o) : owner (o) {}
    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override
    {
        // A negative row means there is no loaded kick to name, so the value falls back to a
        // count. Otherwise index 4 among 20 rows is read out as the name followed by "5 of 20".
        // The row returned must be a kick row, as its entry is used unchecked.
        const int row = owner.currentRow();
        const auto& rows = owner.activeRows();
        if (row < 0)
            return juce::String ((int) owner.activeList().size()) + " kicks";
        return rows[(size_t) row].entry->name + ", " + juce::String (row + 1) + " of " + juce::String ((int) rows.size());
    }
    void setValueAsString (const juce::String&) override {}

private:
    PresetBrowserPopup& owner;
};
} // namespace

BrowserRowList::BrowserRowList (PresetBrowserPopup& o) : owner (o)
{
    setWantsKeyboardFocus (false);
    setTitle ("Kicks");
}

std::unique_ptr<juce::AccessibilityHandler> BrowserRowList::createAccessibilityHandler()
{
    // The text value is computed when asked for, so nothing has to be pushed into it; mouseDown
    // only announces that it changed.
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::list, juce::AccessibilityActions(),
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<ListValue> (owner) });
}

//==============================================================================
int BrowserRowList::rowIndexAt (juce::Point<int> p) const
{
    if (! getLocalBounds().contains (p))
        return -1;
    const int i = (p.y + scrollY) / rowHeight;
    return i < (int) owner.activeRows().size() ? i : -1;
}

// The inverse of rowIndexAt, with no range check: row 5 at scrollY 100 starts at y 50. Rows
// scrolled out of view get a rectangle outside the component.
juce::Rectangle<int> BrowserRowList::rowBounds (int row) const
{
    return { 0, row * rowHeight - scrollY, getWidth(), rowHeight };
}

// Empty outside the USER tab, so a hit test against it fails there without the caller checking the
// tab. It does not look at the row's kind, so callers decide whether the row can be removed at
// all.
juce::Rectangle<int> BrowserRowList::removeBoxForRow (int row) const
{
    if (owner.model.getTab() != BrowserTab::user || row < 0)
        return {};
    return { getWidth() - 103, row * rowHeight - scrollY + 6, 17, 17 };
}

juce::Rectangle<int> BrowserRowList::starBoxForRow (int row) const
{
    if (row < 0)
        return {};
    return { getWidth() - 30, row * rowHeight - scrollY + 6, 17, 17 };
}

// Lies within the horizontal span of the remove box, so the two cannot be shown together. Counted
// from the right edge, this box covers 100 to 86 and the remove box 103 to 86.
juce::Rectangle<int> BrowserRowList::copiesBoxForRow (int row) const
{
    return { getWidth() - 100, row * rowHeight - scrollY + 8, 14, 14 };
}

// Covers 78 to 38 pixels from the right edge, between the copies box and the star.
juce::Rectangle<int> BrowserRowList::keyColumnForRow (int row) const
{
    return { getWidth() - 78, row * rowHeight - scrollY, 40, rowHeight };
}

int BrowserRowList::contentHeight() const
{
    return (int) owner.activeRows().size() * rowHeight;
}

// The largest offset puts the last row at the bottom edge: 20 rows make 600 pixels, so a height of
// 400 allows 0 to 200. A list that fits is held at 0.
void BrowserRowList::clampScroll()
{
    scrollY = juce::jlimit (0, juce::jmax (0, contentHeight() - getHeight()), scrollY);
}

// A row already wholly in view changes nothing. In a height of 400 with scrollY at 0, row 15 ends
// at 480, so the list moves by 80 and the row sits at the bottom.
void BrowserRowList::scrollToShow (int row)
{
    const int top = row * rowHeight;
    if (top < scrollY)
        scrollY = top;
    else if (top + rowHeight > scrollY + getHeight())
        scrollY = top + rowHeight - getHeight();
    else
        return;
    clampScroll();
    repaint();
}

void BrowserRowList::clearHovers()
{
    hoverRow = hoverStarRow = hoverRemoveRow = -1;
}

// Wider than the bar that is drawn, to make it easier to grab. Empty when the content fits, which
// lets the rows have the whole width.
juce::Rectangle<int> BrowserRowList::scrollHitBounds() const
{
    if (contentHeight() <= getHeight())
        return {};
    return { getWidth() - 12, 0, 12, getHeight() };
}

juce::Rectangle<int> BrowserRowList::scrollTrackBounds() const
{
    if (contentHeight() <= getHeight())
        return {};
    // The bar thickens under the pointer but keeps its right edge 3 pixels from the side, so it
    // grows inwards.
    const int width = (scrollHover || scrollDragging) ? 6 : 4;
    return { getWidth() - width - 3, 4, width, getHeight() - 8 };
}

juce::Rectangle<int> BrowserRowList::scrollThumbBounds() const
{
    const auto track = scrollTrackBounds();
    if (track.isEmpty())
        return {};
    const int content = contentHeight();
    const int list = getHeight();
    // The thumb is to the track as the view is to the content, but at least 24 pixels tall so it
    // can still be grabbed. For a height of 400 and content of 1200, the track is 392 and the
    // thumb 131. At the full scroll of 800 its top is 4 + 261 = 265, which ends it exactly at the
    // track's end.
    const int height = juce::jmax (24, juce::roundToInt ((float) track.getHeight() * (float) list / (float) content));
    const int range = content - list < 2 ? 1 : content - list;
    const int y = track.getY() + juce::roundToInt ((float) (track.getHeight() - height) * (float) scrollY / (float) range);
    return { track.getX(), y, track.getWidth(), height };
}

// Maps a thumb position back to scrollY, undoing scrollThumbBounds. In the same example a top of
// 265 gives (265 - 4) / 261 = 1, hence 800. Positions beyond the track are held to its ends.
void BrowserRowList::setScrollFromThumbTop (int y)
{
    const auto track = scrollTrackBounds();
    const auto thumb = scrollThumbBounds();
    // Without room for the thumb to travel, the division below would be by zero or by a negative
    // number.
    if (track.isEmpty() || thumb.getHeight() >= track.getHeight())
        return;
    const float f = juce::jlimit (0.0f, 1.0f, (float) (y - track.getY()) / (float) (track.getHeight() - thumb.getHeight()));
    scrollY = juce::roundToInt (f * (float) (contentHeight() - getHeight()));
    clampScroll();
}

// Folder rows and the back row can take a drop; kick rows cannot, nor can a row that stands for
// the folder already open. The folder argument is written only when the result is true.
bool BrowserRowList::dropFolderForRow (int row, juce::String& folder) const
{
    const auto& rows = owner.activeRows();
    if (row < 0 || row >= (int) rows.size())
        return false;
    const auto& r = rows[(size_t) row];
    if (r.kind == BrowserRow::Kind::kick || r.path == owner.model.getFolder())
        return false;
    folder = r.path;
    return true;
}

//==============================================================================
void BrowserRowList::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();

    // Tested before the rows, because the bar's strip lies over their right end.
    if (scrollHitBounds().contains (p))
    {
        const auto thumb = scrollThumbBounds();
        if (thumb.getY() <= p.y && p.y < thumb.getBottom())
        {
            // Remembers where the thumb was taken hold of, so it does not jump when the drag
            // begins.
            thumbGrabOffset = p.y - thumb.getY();
        }
        else
        {
            // A press off the thumb centres it on the pointer, and the drag then carries on from
            // there. With a thumb 131 tall, a press at y 200 asks for a top of 135.
            thumbGrabOffset = thumb.getHeight() / 2;
            setScrollFromThumbTop (p.y - thumb.getHeight() / 2);
        }
        scrollDragging = true;
        repaint();
        return;
    }

    const int row = rowIndexAt (p);
    if (row < 0)
        return;

    const auto r = owner.activeRows()[(size_t) row]; // a copy: the callbacks below may rebuild the rows
    // Returns before pressedRow is set, so a press for the menu cannot start a drag. The position
    // is passed on in the parent's coordinates.
    if (e.mods.isPopupMenu() || e.mods.isCtrlDown())
    {
        if (r.kind == BrowserRow::Kind::kick)
            owner.showKickMenu (r.entry->file, p + getPosition());
        return;
    }

    pressedRow = row;
    pressPosition = p;

    if (r.kind == BrowserRow::Kind::back)
    {
        owner.openFolder (r.path);
    }
    else if (r.kind == BrowserRow::Kind::folder)
    {
        // Only an empty folder can be deleted; on one with content the same spot simply opens it.
        if (r.isEmpty && removeBoxForRow (row).contains (p))
        {
            if (owner.onDeleteFolder)
                owner.onDeleteFolder (r.path);
        }
        else
        {
            owner.openFolder (r.path);
        }
    }
    else if (r.entry->isUser && owner.model.getTab() == BrowserTab::user && removeBoxForRow (row).contains (p))
    {
        // Nothing is deleted here. The file and name are only handed over for BrowserRemoveBox to
        // confirm.
        owner.setPendingRemoval (r.entry->file, r.entry->name);
    }
    else if (starBoxForRow (row).contains (p))
    {
        // The store changes first, so that the browser's update and then the outside callback both
        // see the new state.
        owner.favoritesStore.toggleFavorite (r.entry->id);
        owner.favoritesChanged();
        if (owner.onChanged)
            owner.onChanged();
    }
    else
    {
        const auto file = r.entry->file;
        if (owner.onKickChosen)
            owner.onKickChosen (file);
        // Sent after the choice has been passed on, so a screen reader that asks for the value
        // then gets the state that follows it. The handler can be null when accessibility is not
        // in use.
        if (auto* handler = getAccessibilityHandler())
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
    }
}

void BrowserRowList::mouseDrag (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    if (scrollDragging)
    {
        setScrollFromThumbTop (p.y - thumbGrabOffset);
        repaint();
        return;
    }

    // Only the USER tab has kicks to move, and no drag starts or goes on while a removal is being
    // confirmed or a folder named.
    if (owner.model.getTab() != BrowserTab::user || owner.pendingFile.isNotEmpty() || owner.folderNamer.isNaming())
        return;

    if (dragFile.isEmpty())
    {
        // Small movements during a click are not a drag. The distance is cut to a whole number: a
        // move of (3, 2) is 3.6, counted as 3 and ignored, while (3, 3) is 4.2 and starts one.
        if (pressedRow < 0 || (int) p.getDistanceFrom (pressPosition) < 4)
            return;
        const auto& rows = owner.activeRows();
        // The press itself may have rebuilt the rows, by opening a folder for example, so the
        // index is checked again before use.
        if (pressedRow >= (int) rows.size() || rows[(size_t) pressedRow].kind != BrowserRow::Kind::kick
            || ! rows[(size_t) pressedRow].entry->isUser)
            return;
        // The path is kept rather than the row, so a rebuild during the drag cannot change which
        // kick is being carried.
        dragFile = rows[(size_t) pressedRow].entry->file.getFullPathName();
        dragName = rows[(size_t) pressedRow].entry->name;
    }

    juce::String folder;
    const int row = rowIndexAt (p);
    const int target = dropFolderForRow (row, folder) ? row : -1;
    // Repaints only when the target changes. Over a kick row or outside the list there is no
    // target, and the highlight goes away.
    if (target != dropRow)
    {
        dropRow = target;
        repaint();
    }
}

void BrowserRowList::mouseUp (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    if (scrollDragging)
    {
        scrollDragging = false;
        // Moves made with the button down arrive as drags, not through mouseMove, so the hover
        // state is brought up to date here.
        scrollHover = scrollHitBounds().contains (p);
        repaint();
        return;
    }

    // All drag state is cleared before the callback runs, as moving the kick may rebuild the rows.
    // The drop folder is worked out again from the release point instead of being taken from
    // dropRow.
    const auto dragged = dragFile;
    dragFile.clear();
    dragName.clear();
    dropRow = -1;
    pressedRow = -1;

    juce::String folder;
    if (dragged.isNotEmpty() && dropFolderForRow (rowIndexAt (p), folder) && owner.onMoveKick)
        owner.onMoveKick (juce::File (dragged), folder);
    repaint();
}

void BrowserRowList::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    const int row = rowIndexAt (p);
    // Two quick clicks on a star are two toggles, not a wish to close the browser.
    if (owner.pendingFile.isNotEmpty() || row < 0 || starBoxForRow (row).contains (p))
        return;
    owner.hide();
}

void BrowserRowList::mouseMove (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    const bool overBar = scrollHitBounds().contains (p);
    // Over the scroll bar these all stay at -1, so no row lights up beneath it.
    int row = -1, star = -1, remove = -1;
    if (! overBar)
    {
        row = rowIndexAt (p);
        if (row >= 0)
        {
            star = starBoxForRow (row).contains (p) ? row : -1;
            remove = removeBoxForRow (row).contains (p) ? row : -1;
        }
    }

    if (overBar != scrollHover || row != hoverRow || star != hoverStarRow || remove != hoverRemoveRow)
    {
        scrollHover = overBar;
        hoverRow = row;
        hoverStarRow = star;
        hoverRemoveRow = remove;
        repaint();
    }
}

void BrowserRowList::mouseExit (const juce::MouseEvent&)
{
    // A scroll drag goes on when the pointer leaves the list, so the bar keeps its look until the
    // button is released.
    if (scrollDragging)
        return;
    // The remove box needs no test of its own, since mouseMove sets hoverRemoveRow only together
    // with hoverRow.
    const bool anything = dropRow >= 0 || hoverRow >= 0 || hoverStarRow >= 0 || scrollHover;
    dropRow = -1;
    if (anything)
    {
        hoverRow = hoverStarRow = hoverRemoveRow = -1;
        scrollHover = false;
        repaint();
    }
}

void BrowserRowList::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // A positive delta moves towards the top; 0.25 moves the list by 18 pixels, a little over half
    // a row.
    scrollY -= juce::roundToInt (wheel.deltaY * 72.0f);
    clampScroll();
    repaint();
}

juce::String BrowserRowList::getTooltip()
{
    const auto p = getMouseXYRelative();
    // The confirmation covers the rows, so they have nothing to say while it is pending.
    if (owner.pendingFile.isNotEmpty())
        return {};
    if (scrollHitBounds().contains (p))
        return "Drag to scroll, or click anywhere on the bar to jump straight there";

    const int row = rowIndexAt (p);
    if (row < 0)
        return {};

    const auto& model = owner.model;
    const auto& r = owner.activeRows()[(size_t) row];
    if (r.kind == BrowserRow::Kind::back)
        return "Back to " + (r.path.isEmpty() ? juce::String ("your kicks") : lastComponent (r.path));
    if (r.kind == BrowserRow::Kind::folder)
    {
        if (r.isEmpty && removeBoxForRow (row).contains (p))
            return "Delete the empty folder " + r.label;
        if (r.isEmpty)
            return "Open " + r.label + ". It is empty: add kicks to it from in here.";
        return "Open " + r.label;
    }

    // The boxes are tested in the order mouseDown uses, so the tip names what a press would do.
    // The copies box comes after the remove box because they overlap.
    const auto& entry = *r.entry;
    if (entry.isUser && model.getTab() == BrowserTab::user && removeBoxForRow (row).contains (p))
        return "Remove " + entry.name + " from your library. This deletes the file, so it asks first.";
    if (starBoxForRow (row).contains (p))
        return owner.favoritesStore.isFavorite (entry.id) ? "Remove from favorites" : "Add to favorites";
    if (model.hasCopies (entry) && copiesBoxForRow (row).expanded (3).contains (p))
        return model.copiesText (entry); // with how far the analysis is, while it is not done
    if (keyColumnForRow (row).contains (p))
    {
        // The key is optional; a null pointer tells the tooltip that there is none yet.
        const auto& key = r.facts->key;
        return browserKeyTooltip (key ? &*key : nullptr);
    }
    return entry.file.getFileName() + "\nFrom: " + (entry.isUser ? KickBrowserModel::whereText (entry) : juce::String ("the kicks that came with DOV"))
         + "\n" + factsText (*r.facts);
}

//==============================================================================
void BrowserRowList::paint (juce::Graphics& g)
{
    const auto& rows = owner.activeRows();
    if (rows.empty())
        paintEmpty (g);
    else
    {
        // Only rows in view are painted, including those cut off at either edge. At scrollY 100
        // and a height of 400 these are rows 3 to 16, or fewer if the list ends sooner.
        const int first = scrollY / rowHeight;
        const int last = juce::jmin ((scrollY + getHeight()) / rowHeight, (int) rows.size() - 1);
        for (int i = first; i <= last; ++i)
            paintRow (g, i);
    }
    // Painted last, so that it lies over the rows.
    paintScrollBar (g);
}

void BrowserRowList::paintEmpty (juce::Graphics& g)
{
    // Indexed by the tab's value, so the order must match BrowserTab.
    static const char* const messages[] = { "No kicks installed.", "Tap a star to keep your favourite kicks here.",
                                            "Drop your own kicks anywhere on DOV, or use the button below." };
    const auto& model = owner.model;
    g.setColour (Colours::muted());
    g.setFont (Fonts::regular (14.0f));
    juce::String message;
    // The causes are tried in a fixed order. A like-list has its own words only when neither a
    // search nor the filter could have emptied it; with both in use, the search is the one named.
    if (model.isShowingLike() && model.getSearch().trim().isEmpty() && ! model.isFiltering())
        message = model.getLikeScope() == LikeScope::library ? "No other kick to compare with."
                                                             : "No other kick here to compare with. Rank the whole library instead.";
    else if (model.getSearch().trim().isNotEmpty())
        message = "No kick here is called or kept in a folder named \"" + model.getSearch().trim() + "\".";
    else if (model.isFiltering())
        message = "No kick here lands on " + trackkey::name (owner.trackKey) + " within two semitones. Switch the filter off to see them all.";
    else
        message = messages[(int) model.getTab()];
    g.drawFittedText (message, getLocalBounds().reduced (26, 10), juce::Justification::centred, 3);
}

void BrowserRowList::paintRow (juce::Graphics& g, int i)
{
    const auto& rows = owner.activeRows();
    const auto& model = owner.model;
    const auto& r = rows[(size_t) i];
    const int right = getWidth(), listWidth = getWidth();
    const auto rowArea = rowBounds (i);
    const int top = rowArea.getY();
    const float cy = (float) top + 15.0f;
    const bool hovered = i == hoverRow;
    const bool userTab = model.getTab() == BrowserTab::user;

    if (r.kind != BrowserRow::Kind::kick)
    {
        // A drop target's highlight takes precedence over plain hover. It is handled only here
        // because dropRow is never set to a kick row.
        if (i == dropRow)
        {
            g.setColour (Colours::accent().withAlpha ((juce::uint8) 0x38));
            g.fillRect (rowArea);
            g.setColour (Colours::accent());
            g.drawRect (rowArea, 1);
        }
        else if (hovered)
        {
            g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0b));
            g.fillRect (rowArea);
        }
    }

    if (r.kind == BrowserRow::Kind::back)
    {
        // The way back, named by where the user is now.
        g.setColour (Colours::muted());
        g.drawLine (17.0f, cy, 21.0f, cy - 4.0f, 1.6f);
        g.drawLine (17.0f, cy, 21.0f, cy + 4.0f, 1.6f);
        g.setFont (Fonts::semiBold (15.5f));
        g.setColour (Colours::screenText());
        g.drawText (owner.backRowText(), juce::Rectangle<int> (29, top, juce::jmax (0, listWidth - 26) - 16, rowHeight),
                    juce::Justification::centredLeft, true);
    }
    else if (r.kind == BrowserRow::Kind::folder)
    {
        g.setColour (Colours::muted());
        g.fillRect (13.0f, cy - 4.5f, 5.5f, 2.0f);
        g.fillRect (13.0f, cy - 2.5f, 11.0f, 7.0f);

        // Text starts at 33 in a list of ordinary width. In a very narrow one it is held at 36
        // pixels from the right edge, which keeps the arrow's place clear.
        const int textX = juce::jmin (13 + juce::jmin (20, juce::jmax (0, listWidth - 26)), right - 36);
        g.setColour (Colours::screenText());
        g.setFont (Fonts::semiBold (15.5f));
        g.drawText (r.label, juce::Rectangle<int> (textX, top, right - 36 - textX, rowHeight), juce::Justification::centredLeft, true);

        g.setColour (Colours::muted());
        g.drawLine ((float) right - 20.0f, (float) top + 14.0f, (float) right - 24.0f, (float) top + 10.0f, 1.6f);
        g.drawLine ((float) right - 20.0f, (float) top + 14.0f, (float) right - 24.0f, (float) top + 18.0f, 1.6f);

        if (r.isEmpty && hovered)
            drawRemoveCross (g, removeBoxForRow (i), i == hoverRemoveRow);
    }
    else
    {
        const auto& entry = *r.entry;
        // Matched by id rather than by row, so the highlight stays with the kick when sorting or
        // searching moves it.
        const bool current = entry.id == owner.currentId;
        if (current)
        {
            g.setColour (Colours::accent().withAlpha ((juce::uint8) 0x29));
            g.fillRect (rowArea);
        }
        else if (hovered)
        {
            g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0b));
            g.fillRect (rowArea);
        }

        const auto textColour = current ? Colours::accent() : Colours::screenText();
        const bool copies = model.hasCopies (entry);
        // Stops short of whatever stands to its right: the copies mark, which begins 100 pixels
        // from the edge, or else the key column at 78. In a list 300 wide that leaves 183 or 203
        // pixels.
        const juce::Rectangle<int> nameArea (13, top, right - (copies ? 104 : 84) - 13, rowHeight);
        const auto labelFont = Fonts::regular (15.5f);
        g.setColour (textColour);
        text::drawFitted (g, entry.name, labelFont, nameArea.toFloat(), juce::Justification::centredLeft, 1);
        if (r.nameShared)
        {
            // Two kicks of one name in view: the folder, dimmed after the name, tells them apart.
            const int nameWidth = juce::roundToInt (labelFont.getStringWidthFloat (entry.name));
            const auto where = nameArea.withTrimmedLeft (nameWidth + 8);
            // In a sliver of space the folder would be unreadable, so it is left out. With 203
            // pixels for the name, one 120 wide leaves 75 for the folder, while one 175 wide
            // leaves 20 and shows none.
            if (where.getWidth() > 24)
            {
                g.setColour (Colours::muted());
                g.setFont (Fonts::regular (12.5f));
                g.drawText (KickBrowserModel::whereText (entry), where, juce::Justification::centredLeft, true);
            }
        }
        if (copies && ! (entry.isUser && userTab && hovered)) // the remove cross's place
        {
            // Two overlapping cards: the same recording is in the library more than once.
            const auto box = copiesBoxForRow (i).toFloat().reduced (1.5f);
            g.setColour (Colours::muted());
            g.drawRoundedRectangle (box.withTrimmedRight (4.0f).withTrimmedBottom (4.0f), 1.5f, 1.2f);
            g.drawRoundedRectangle (box.withTrimmedLeft (4.0f).withTrimmedTop (4.0f), 1.5f, 1.2f);
        }

        // With no key, or no clear pitch, the column stays blank and the tooltip gives the reason.
        if (const auto& key = r.facts->key; key && key->valid)
        {
            // A kick that sits in the track's key without retuning.
            g.setColour (trackkey::sitsIn (*key, owner.trackKey) ? Colours::accent() : textColour);
            g.setFont (Fonts::semiBold (13.5f));
            g.drawText (key->label(), keyColumnForRow (i), juce::Justification::centredRight, false);
        }

        drawFavoriteStar (g, starBoxForRow (i).toFloat(), owner.favoritesStore.isFavorite (entry.id), i == hoverStarRow);

        if (entry.isUser && userTab && hovered)
            drawRemoveCross (g, removeBoxForRow (i), i == hoverRemoveRow);
    }

    // The rule separates two rows, so the last row has none under it.
    if (i < (int) rows.size() - 1)
    {
        g.setColour (Colours::screenRule().withAlpha ((juce::uint8) 0x99));
        g.fillRect (13.0f, (float) top + 30.0f, (float) (right - 26), 1.0f);
    }
}

void BrowserRowList::paintScrollBar (juce::Graphics& g)
{
    const auto track = scrollTrackBounds();
    if (track.isEmpty())
        return;
    const float radius = (float) track.getWidth() / 2.0f;
    g.setColour (Colours::screenRule().brighter (0.25f));
    g.fillRoundedRectangle (track.toFloat(), radius);
    // Dragging outranks hovering, so the thumb stays at full strength even when the pointer strays
    // off the bar.
    const juce::uint8 alpha = scrollDragging ? 0xff : (scrollHover ? 0xcc : 0x8c);
    g.setColour (Colours::muted().withAlpha (alpha));
    g.fillRoundedRectangle (scrollThumbBounds().toFloat(), radius);
}
} // namespace ozm
