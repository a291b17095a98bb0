/*
 * Draws and runs a tabbed list of kicks as a single painted component, with child widgets just for
 * the buttons and the folder name field. The model supplies the rows; this class adds scrolling,
 * hovering, dragging and the removal question. layout() sets the areas, and painting, clicks and
 * tooltips share the same box functions, so what is drawn is what reacts. File changes are handed
 * to callbacks, and new contents come in through setEntries(). Row numbers and scrollY refer to
 * the current rows, so whatever changes the rows has to reset or clamp them.
 */
#include "PresetBrowserPopup.h"

#include "engine/TrackKey.h"
#include "keys/KeyDetector.h"
#include "theme/Colours.h"
#include "theme/Fonts.h"

namespace ozm
{
namespace
{
// These areas fit together by hand. Tabs and list sit 1 px inside the panel's edge, and the tabs
// end at 167 + 34 = 201, where both lists begin. The full list ends at 530; the user list stops at
// 496, which leaves room for the two buttons at 501 to 525.
const juce::Rectangle<int> fixedPanel { 20, 166, 360, 365 };
const juce::Rectangle<int> fixedTabs { 21, 167, 358, 34 };
const juce::Rectangle<int> fixedList { 21, 201, 358, 329 };
const juce::Rectangle<int> fixedUserList { 21, 201, 358, 295 };
const juce::Rectangle<int> fixedAddKicks { 31, 501, 198, 24 };
const juce::Rectangle<int> fixedNewFolder { 234, 501, 135, 24 };
// The order is that of the Tab values: paintTabs() compares the index with the model's tab, and
// mouseDown() casts it back to a Tab.
const char* const tabLabels[] = { "ALL KICKS", "FAVORITES", "USER" };
// The slash has to be here because it separates the levels of a folder path; a name containing one
// would turn into two levels.
const char* const forbiddenInFolderNames = "/\\:*?\"<>|";

// The part of a folder path to show to the user: "A/B/C" gives "C", and a path without a slash
// comes back whole.
juce::String lastComponent (const juce::String& path)
{
    return path.containsChar ('/') ? path.fromLastOccurrenceOf ("/", false, false) : path;
}
} // namespace

// Builds the star from ten points that alternate between an outer and an inner radius. Only the
// width sets the size: an area 17 wide gives radii of about 8.2 and 3.4. A filled star looks the
// same whether hot or not.
void drawFavoriteStar (juce::Graphics& g, juce::Rectangle<float> area, bool filled, bool hot)
{
    const auto c = area.getCentre();
    const float outer = 0.48f * area.getWidth();
    const float inner = 0.42f * outer;

    juce::Path star;
    for (int i = 0; i < 10; ++i)
    {
        const float radius = (i % 2 == 0) ? outer : inner;
        // The y axis points down, so -90 degrees is straight up and the first tip is at the top.
        // Each step of 36 degrees moves to the next notch or tip.
        const float angle = juce::degreesToRadians (-90.0f + 36.0f * (float) i);
        const juce::Point<float> p (c.x + radius * std::cos (angle), c.y + radius * std::sin (angle));
        if (i == 0)
            star.startNewSubPath (p);
        else
            star.lineTo (p);
    }
    star.closeSubPath();

    if (filled)
    {
        g.setColour (Colours::accent());
        g.fillPath (star);
        return;
    }

    g.setColour (hot ? juce::Colour (0xffb1aaa2) : Colours::muted().withAlpha ((juce::uint8) 0xa6));
    g.strokePath (star, juce::PathStrokeType (1.3f, juce::PathStrokeType::mitered));
}

//==============================================================================
PresetBrowserPopup::PresetBrowserPopup (FavoritesStore& store, AnalysisService& keys)
    : favoritesStore (store), keyCache (keys)
{
    // The model reads stars and keys through these two functions instead of knowing the store or
    // the key service. Both capture this object.
    model.isFavorite = [this] (const juce::String& id) { return favoritesStore.isFavorite (id); };
    model.keyOf = [this] (const juce::File& f) -> std::optional<KeyResult>
    {
        KeyResult key;
        // No value means the cache has no result for the file. A result that was found is passed
        // on even when its valid flag is false.
        return keyCache.lookup (f, key) ? std::optional<KeyResult> (key) : std::nullopt;
    };
    setWantsKeyboardFocus (true);

    for (auto* b : { &addKicksButton, &newFolderButton })
    {
        // Clicking a button must not take the keyboard focus from the popup, or Escape would no
        // longer reach keyPressed().
        b->setWantsKeyboardFocus (false);
        addChildComponent (b);
    }
    addKicksButton.onClick = [this] { if (onAddKicks) onAddKicks (model.getFolder()); };
    newFolderButton.onClick = [this]
    {
        // The flag has to be set before layout(), which reads it to swap the buttons for the name
        // field. The field in turn must be visible before it can take the focus.
        namingFolder = true;
        if (folderNameEditor == nullptr)
            createFolderNameEditor();
        // The field may be left over from a naming that has just ended and whose delayed deletion
        // has not run yet, so its old text is cleared.
        folderNameEditor->clear();
        layout();
        folderNameEditor->grabKeyboardFocus();
        repaint();
    };

    layout();
    refreshThemeColours();
}

PresetBrowserPopup::~PresetBrowserPopup() = default;

void PresetBrowserPopup::createFolderNameEditor()
{
    folderNameEditor = std::make_unique<juce::TextEditor>();
    auto& editor = *folderNameEditor;
    editor.setMultiLine (false);
    editor.setTextToShowWhenEmpty ("Folder name", Colours::muted());
    editor.setJustification (juce::Justification::centredLeft);
    editor.setFont (Fonts::regular (15.5f));
    editor.onReturnKey = [this] { folderNameReturn(); };
    editor.onEscapeKey = [this] { endNamingFolder(); };
    // Reported after the fact: a loss the window already got back (a focus flicker) is no loss.
    editor.onFocusLost = [this]
    {
        if (folderNameEditor != nullptr && ! folderNameEditor->hasKeyboardFocus (false))
            endNamingFolder();
    };
    applyFolderNameColours();
    // Added hidden; layout() shows it while a folder is being named.
    addChildComponent (editor);
}

void PresetBrowserPopup::applyFolderNameColours()
{
    if (folderNameEditor == nullptr)
        return;
    auto& editor = *folderNameEditor;
    editor.setColour (juce::TextEditor::backgroundColourId, Colours::screenEdge());
    editor.setColour (juce::TextEditor::textColourId, Colours::screenText());
    editor.setColour (juce::TextEditor::highlightColourId, Colours::accent().withAlpha ((juce::uint8) 0x59));
    editor.setColour (juce::TextEditor::outlineColourId, Colours::accent());
    editor.setColour (juce::TextEditor::focusedOutlineColourId, Colours::accent());
    editor.setColour (juce::CaretComponent::caretColourId, Colours::accent());
    // Setting the text colour affects only text entered from then on, so text already typed is
    // recoloured here.
    editor.applyColourToAllText (Colours::screenText());
}

// Only the child widgets store colours and need them set again. Everything painted here asks
// Colours at paint time, so a repaint is enough for the rest.
void PresetBrowserPopup::refreshThemeColours()
{
    for (auto* b : { &addKicksButton, &newFolderButton })
    {
        b->setColour (juce::TextButton::buttonColourId, Colours::screenEdge());
        b->setColour (juce::TextButton::textColourOffId, Colours::screenText());
    }
    applyFolderNameColours();
    repaint();
}

//==============================================================================
void PresetBrowserPopup::setEntries (std::vector<Entry> newEntries, const juce::StringArray& newFolders)
{
    model.setEntries (std::move (newEntries), newFolders);
    // The scroll position is kept where possible, so a refresh does not throw the user back to the
    // top. It is pulled in only if the new list is too short for it.
    clampScroll();
    if (isVisible())
        repaint();
}

void PresetBrowserPopup::setCurrentFile (const juce::File& file)
{
    const auto id = FavoritesStore::idForFile (file);
    if (id == currentId)
        return;
    currentId = id;
    if (isVisible())
        repaint();
}

void PresetBrowserPopup::clearRowHovers()
{
    // These are row numbers, which mean nothing once the rows change. -1 stands for no row, and
    // the next mouse move sets them again.
    hoverRow = hoverStarRow = hoverRemoveRow = -1;
}

void PresetBrowserPopup::setActiveTab (Tab tab)
{
    // The tab already shown still counts as a change while the like-list is up, since choosing it
    // leaves that list.
    if (tab == model.getTab() && ! model.isShowingLike())
        return;
    setPendingRemoval ({}, {});
    endNamingFolder();
    model.setTab (tab);
    scrollY = 0;
    clearRowHovers();
    // layout() goes before clampScroll() because the visible height depends on the tab: 329 px
    // normally, 295 px on the user tab, less any header rows.
    layout();
    clampScroll();
    repaint();
    if (onFolderOpened)
        onFolderOpened();
}

void PresetBrowserPopup::openFolder (const juce::String& path)
{
    // A path the model does not accept leaves the view untouched, and onFolderOpened is not
    // called.
    if (! model.openFolder (path))
        return;
    scrollY = 0;
    clearRowHovers();
    endNamingFolder();
    clampScroll();
    repaint();
    if (onFolderOpened)
        onFolderOpened();
}

void PresetBrowserPopup::hide()
{
    // Closing the popup counts as a no to an open removal question, and a half-typed folder name
    // is dropped.
    setPendingRemoval ({}, {});
    endNamingFolder();
    setVisible (false);
    // layout() does not run here, so the buttons' own visibility is cleared by hand. The next
    // layout() on the user tab brings them back once the popup is visible.
    addKicksButton.setVisible (false);
    newFolderButton.setVisible (false);
}

void PresetBrowserPopup::showKicksLike (const juce::File& kick)
{
    const auto& all = model.getEntries();
    const auto it = std::find_if (all.begin(), all.end(), [&kick] (const Entry& e) { return e.file == kick; });
    // A kick that is no longer among the entries is ignored, which can happen when the list
    // changed while its menu was open.
    if (it == all.end())
        return;

    setPendingRemoval ({}, {});
    endNamingFolder();
    // Without a rankBySound function the model gets an empty ranking.
    model.showLike (*it, rankBySound != nullptr ? rankBySound (kick) : std::vector<juce::File>());
    scrollY = 0;
    clearRowHovers();
    layout();
    repaint();
    if (onChanged)
        onChanged();
}

void PresetBrowserPopup::endKicksLike()
{
    if (! model.isShowingLike())
        return;
    model.endLike();
    scrollY = 0;
    clearRowHovers();
    // The close cross vanishes under the pointer without a mouse move, so its hover state has to
    // be cleared here.
    hoverLikeClose = false;
    layout();
    clampScroll();
    repaint();
    if (onChanged)
        onChanged();
}

void PresetBrowserPopup::showKickMenu (const juce::File& kick, juce::Point<int> at)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    menu.addItem (1, "Kicks like this");
    const auto options = juce::PopupMenu::Options()
                             .withParentComponent (getParentComponent() != nullptr ? getParentComponent() : this)
                             .withTargetScreenArea (juce::Rectangle<int> (at.x, at.y, 1, 1) + getScreenPosition());
    menu.showMenuAsync (options, [safe = juce::Component::SafePointer<PresetBrowserPopup> (this), kick] (int result)
    {
        if (safe != nullptr && result == 1)
        {
            // The menu answers later, when the popup may have been hidden or deleted. It is made
            // visible before the list changes because layout() shows the buttons only in a visible
            // popup.
            if (! safe->isVisible())
                safe->setVisible (true);
            safe->showKicksLike (kick);
        }
    });
}

void PresetBrowserPopup::setTrackKey (int pitchClass)
{
    // A negative value means there is no track key, while 0 is a real pitch class. Gaining or
    // losing the key adds or removes the filter row, which is why layout() has to follow.
    if (pitchClass == trackKey)
        return;
    trackKey = pitchClass;
    model.setTrackKey (pitchClass);
    layout();
    clampScroll();
    repaint();
}

void PresetBrowserPopup::setKeyFilter (bool on)
{
    if (on == model.isKeyFilterOn())
        return;
    model.setKeyFilter (on);
    // The filter changes which rows exist, so the old scroll position would point at unrelated
    // kicks. The view starts again from the top.
    scrollY = 0;
    clearRowHovers();
    clampScroll();
    repaint();
    if (onChanged)
        onChanged();
}

juce::Rectangle<int> PresetBrowserPopup::likeCloseBounds() const
{
    if (likeHeaderBounds.isEmpty())
        return {};
    // Uses the same offsets as starBoxForRow(), so the cross stands in the column of the stars:
    // with a right edge at 379 it covers x from 349 to 366.
    return { likeHeaderBounds.getRight() - 30, likeHeaderBounds.getY() + 6, 17, 17 };
}

void PresetBrowserPopup::layout()
{
    // Recomputes the areas from the tab, the track key, the like-list, the naming state and the
    // popup's visibility. It has to run after any of these changes, or clicks would be tested
    // against areas that no longer match the picture.
    const bool user = model.getTab() == Tab::user;
    panelBounds = fixedPanel;
    tabsBounds = fixedTabs;
    listBounds = user ? fixedUserList : fixedList;
    // removeFromTop() shrinks listBounds in place, so the order of these two lines puts the filter
    // row above the like header. Rows start below whichever of them are present.
    keyFilterBounds = trackKey >= 0 ? listBounds.removeFromTop (rowHeight) : juce::Rectangle<int>();
    likeHeaderBounds = model.isShowingLike() ? listBounds.removeFromTop (rowHeight) : juce::Rectangle<int>();
    addKicksBounds = user ? fixedAddKicks : juce::Rectangle<int>();
    newFolderBounds = user ? fixedNewFolder : juce::Rectangle<int>();

    addKicksButton.setBounds (addKicksBounds);
    newFolderButton.setBounds (newFolderBounds);

    const bool showing = isVisible() && user;
    addKicksButton.setVisible (showing && ! namingFolder);
    newFolderButton.setVisible (showing && ! namingFolder);
    if (folderNameEditor != nullptr)
    {
        // The name field takes the place of both buttons and the gap between them: x from 31 to
        // 369, which is 338 px wide.
        folderNameEditor->setBounds (fixedAddKicks.getUnion (fixedNewFolder));
        folderNameEditor->setVisible (showing && namingFolder);
    }
}

void PresetBrowserPopup::resized()
{
    layout();
}

//==============================================================================
int PresetBrowserPopup::rowIndexAt (juce::Point<int> p) const
{
    if (! listBounds.contains (p))
        return -1;
    // Adding scrollY turns the position in view into a position in the whole list. The space below
    // the last row gives -1, just like a point outside the list.
    const int i = (p.y - listBounds.getY() + scrollY) / rowHeight;
    return i < (int) activeRows().size() ? i : -1;
}

bool PresetBrowserPopup::dropFolderForRow (int row, juce::String& folder) const
{
    const auto rows = activeRows();
    if (row < 0 || row >= (int) rows.size())
        return false;
    const auto& r = rows[(size_t) row];
    // Folders and the back row accept a dropped kick, but the folder already open does not, as the
    // kick would stay where it is. The back row's path is empty when it leads to the top level, so
    // callers must test the return value and not the string.
    if (r.kind == Row::Kind::kick || r.path == model.getFolder())
        return false;
    folder = r.path;
    return true;
}

juce::Rectangle<int> PresetBrowserPopup::removeBoxForRow (int row) const
{
    if (model.getTab() != Tab::user || row < 0)
        return {};
    // With the list's right edge at 379, this box covers x from 276 to 293, the key text 301 to
    // 341 and the star 349 to 366. The key text and tooltip repeat these distances as plain
    // numbers, so moving one column means checking the others.
    return { listBounds.getRight() - 103, listBounds.getY() + row * rowHeight - scrollY + 6, 17, 17 };
}

juce::Rectangle<int> PresetBrowserPopup::starBoxForRow (int row) const
{
    if (row < 0)
        return {};
    return { listBounds.getRight() - 30, listBounds.getY() + row * rowHeight - scrollY + 6, 17, 17 };
}

//==============================================================================
juce::Rectangle<int> PresetBrowserPopup::copiesBoxForRow (int row) const
{
    // Lies within the columns of the remove cross, so the two cannot be shown together;
    // paintRows() lets the cross win on a hovered row. There is no check for a negative row here:
    // callers pass a real one.
    return { listBounds.getRight() - 100, listBounds.getY() + row * rowHeight - scrollY + 8, 14, 14 };
}

int PresetBrowserPopup::contentHeight() const
{
    return (int) activeRows().size() * rowHeight;
}

void PresetBrowserPopup::clampScroll()
{
    // A list shorter than the view would give a negative upper limit, so that is raised to 0.
    // Content of 1000 px in a 329 px view can scroll from 0 to 671.
    scrollY = juce::jlimit (0, juce::jmax (0, contentHeight() - listBounds.getHeight()), scrollY);
}

juce::Rectangle<int> PresetBrowserPopup::scrollHitBounds() const
{
    if (contentHeight() <= listBounds.getHeight())
        return {};
    // The strip that reacts is 12 px wide, more than the 4 or 6 px drawn, so the bar is easier to
    // catch. It starts 1 px to the right of the stars. When everything fits it is empty and the
    // rows keep those clicks.
    return { listBounds.getRight() - 12, listBounds.getY(), 12, listBounds.getHeight() };
}

juce::Rectangle<int> PresetBrowserPopup::scrollTrackBounds() const
{
    if (contentHeight() <= listBounds.getHeight())
        return {};
    // The bar widens to the left under the pointer; its right edge stays 3 px from the edge of the
    // list.
    const int width = (scrollHover || scrollDragging) ? 6 : 4;
    return { listBounds.getRight() - width - 3, listBounds.getY() + 4, width, listBounds.getHeight() - 8 };
}

juce::Rectangle<int> PresetBrowserPopup::scrollThumbBounds() const
{
    const auto track = scrollTrackBounds();
    if (track.isEmpty())
        return {};
    const int content = contentHeight();
    const int list = listBounds.getHeight();
    // The thumb is to the track what the view is to the content, but at least 24 px so it can
    // still be grabbed. For a 329 px view, 1000 px of content and a 321 px track it is 106 px
    // high, and at the last scroll position of 671 it sits 215 px down, flush with the track's
    // end.
    const int height = juce::jmax (24, juce::roundToInt ((float) track.getHeight() * (float) list / (float) content));
    const int range = content - list < 2 ? 1 : content - list;
    const int y = track.getY() + juce::roundToInt ((float) (track.getHeight() - height) * (float) scrollY / (float) range);
    return { track.getX(), y, track.getWidth(), height };
}

void PresetBrowserPopup::setScrollFromThumbTop (int y)
{
    const auto track = scrollTrackBounds();
    const auto thumb = scrollThumbBounds();
    // A thumb as tall as its track has no travel, and dividing by it below would fail.
    if (track.isEmpty() || thumb.getHeight() >= track.getHeight())
        return;
    // The reverse of scrollThumbBounds(): with 215 px of travel and 671 px to scroll, a thumb top
    // 100 px down the track gives a scrollY of 312. Positions beyond the track stop at its ends.
    const float f = juce::jlimit (0.0f, 1.0f, (float) (y - track.getY()) / (float) (track.getHeight() - thumb.getHeight()));
    scrollY = juce::roundToInt (f * (float) (contentHeight() - listBounds.getHeight()));
    clampScroll();
}

//==============================================================================
juce::Rectangle<int> PresetBrowserPopup::tabBounds (int tab) const
{
    const int third = tabsBounds.getWidth() / 3;
    const int x = tabsBounds.getX() + tab * third;
    // The last tab takes what the division leaves over: 358 / 3 is 119, so the tabs are 119, 119
    // and 120 px wide and no strip at the right goes unclaimed.
    const int width = tab < 2 ? third : tabsBounds.getRight() - x;
    return { x, tabsBounds.getY(), width, tabsBounds.getHeight() };
}

int PresetBrowserPopup::tabAt (juce::Point<int> p) const
{
    if (! tabsBounds.contains (p))
        return -1;
    for (int t = 0; t < 3; ++t)
        if (tabBounds (t).contains (p))
            return t;
    return -1;
}

juce::Rectangle<int> PresetBrowserPopup::confirmBoxBounds() const
{
    const int w = panelBounds.getWidth(), h = panelBounds.getHeight();
    // Centred in the panel: 336 px wide, and from y = 274 to 422 for a panel that is 365 px high.
    return { panelBounds.getX() + 12, panelBounds.getY() + h / 2 - 74, w - 24, 148 };
}

juce::Rectangle<int> PresetBrowserPopup::confirmCancelBounds() const
{
    const auto box = confirmBoxBounds();
    const int b = juce::jmax (panelBounds.getWidth(), 56);
    // For the 360 px panel each button is (360 - 66) / 2 = 147 px wide. Cancel then covers x from
    // 48 to 195 and Remove 205 to 352, which leaves 10 px between them and 16 px to the box on
    // either side.
    const int width = juce::jmin (b - 56, (b - 66) / 2);
    return { box.getX() + 16, panelBounds.getY() + panelBounds.getHeight() / 2 + 24, width, 34 };
}

juce::Rectangle<int> PresetBrowserPopup::confirmRemoveBounds() const
{
    const auto cancel = confirmCancelBounds();
    return cancel.withX (confirmBoxBounds().getRight() - 16 - cancel.getWidth());
}

void PresetBrowserPopup::setPendingRemoval (const juce::File& file, const juce::String& name)
{
    // A non-empty pendingFile is what marks the question as open, and other methods test just
    // that. An empty File closes it.
    pendingFile = file == juce::File() ? juce::String() : file.getFullPathName();
    pendingName = pendingFile.isEmpty() ? juce::String() : name;
    // mouseDown() measures from this moment to ignore presses that come too soon after the
    // question appears.
    confirmShownMs = juce::Time::getMillisecondCounter();
    hoverConfirm = -1;
    addKicksButton.setEnabled (pendingFile.isEmpty());
    newFolderButton.setEnabled (pendingFile.isEmpty()); // it would start naming under the question
    repaint();
}

void PresetBrowserPopup::endNamingFolder()
{
    // Doing nothing when no folder is being named lets other methods call this freely. It also
    // ends the loop below: moving the focus makes the field report its loss, which calls this
    // method again.
    if (! namingFolder)
        return;
    namingFolder = false;
    layout();
    // A component that is not on screen cannot take the focus. While the popup is showing, it
    // takes the focus back so that Escape works again.
    if (isVisible() && isShowing())
        grabKeyboardFocus();
    repaint();

    // Often called from the editor's own callbacks, so it goes once they have returned.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<PresetBrowserPopup> (this)]
    {
        // Naming may have started again before this runs. The same field is then in use and has to
        // stay.
        if (safe != nullptr && ! safe->namingFolder)
            safe->folderNameEditor.reset();
    });
}

void PresetBrowserPopup::folderNameReturn()
{
    auto name = folderNameEditor->getText().trim();
    if (name.isEmpty())
    {
        endNamingFolder();
        return;
    }

    // Forbidden characters are removed and naming goes on, so the user sees the corrected name and
    // confirms it with a second Return: "Deep/Low" becomes "DeepLow".
    if (name.containsAnyOf (forbiddenInFolderNames))
    {
        folderNameEditor->setText (name.removeCharacters (forbiddenInFolderNames), false);
        folderNameEditor->moveCaretToEnd();
        return;
    }

    // Inside a folder the new one is nested: "Low" typed in "Deep" becomes "Deep/Low". At the top
    // level the name is the whole path.
    const auto path = model.getFolder().isEmpty() ? name : model.getFolder() + "/" + name;
    endNamingFolder();
    // Naming a folder that already exists simply opens it.
    if (model.getFolders().contains (path))
        openFolder (path);
    else if (onCreateFolder)
        onCreateFolder (path);
}

//==============================================================================
void PresetBrowserPopup::mouseDown (const juce::MouseEvent& e)
{
    // The checks run from the top layer down: the removal question, the space outside the panel,
    // the scroll bar, the header rows, the tabs and finally the rows. The first one that matches
    // ends the method, so their order decides who gets a press where areas overlap.
    const auto p = e.getPosition();

    if (pendingFile.isNotEmpty())
    {
        if (juce::Time::getMillisecondCounter() - confirmShownMs < confirmGuardMs)
            return; // a press meant for what was there before the confirmation appeared
        // The path is copied out first because setPendingRemoval() clears it. A press anywhere but
        // on Remove counts as Cancel, and the question is closed before the callback runs.
        const auto file = juce::File (pendingFile);
        const bool remove = confirmRemoveBounds().contains (p);
        setPendingRemoval ({}, {});
        if (remove && onRemoveKick)
            onRemoveKick (file);
        return;
    }

    // The panel starts at 20, 166 within this component, so presses around it arrive here as well
    // and close the popup.
    if (! panelBounds.contains (p))
    {
        hide();
        return;
    }

    if (scrollHitBounds().contains (p))
    {
        const auto thumb = scrollThumbBounds();
        // A press on the thumb keeps the point where it was gripped, so the list does not jump. A
        // press elsewhere on the bar centres the thumb on the pointer, and dragging goes on from
        // its middle.
        if (thumb.getY() <= p.y && p.y < thumb.getBottom())
        {
            thumbGrabOffset = p.y - thumb.getY();
        }
        else
        {
            thumbGrabOffset = thumb.getHeight() / 2;
            setScrollFromThumbTop (p.y - thumb.getHeight() / 2);
        }
        scrollDragging = true;
        repaint();
        return;
    }

    // Without a like-list the close box is empty, yet growing it by 4 px would still cover a few
    // pixels at the component's origin. Those lie outside the panel, so the check above has
    // already dealt with them.
    if (likeCloseBounds().expanded (4).contains (p) && ! e.mods.isPopupMenu())
    {
        endKicksLike();
        return;
    }

    if (keyFilterBounds.contains (p))
    {
        setKeyFilter (! model.isKeyFilterOn());
        return;
    }

    if (tabsBounds.contains (p))
    {
        const int tab = tabAt (p);
        // If setTab() returns false there is nothing to refresh, and onChanged is not called.
        if (tab < 0 || ! model.setTab ((Tab) tab))
            return;
        scrollY = 0;
        hoverRow = hoverStarRow = -1;
        layout();
        repaint();
        if (onChanged)
            onChanged();
        return;
    }

    const int row = rowIndexAt (p);
    if (row < 0)
        return;

    // A copy of the rows, so the path handed to openFolder() stays intact while the model switches
    // to another folder.
    const auto rows = activeRows();
    const auto& r = rows[(size_t) row];
    // Handled before pressedRow is set, so a press that opens the menu cannot turn into a drag. On
    // folders and the back row such a press does nothing.
    if (e.mods.isPopupMenu() || e.mods.isCtrlDown())
    {
        if (r.kind == Row::Kind::kick)
            showKickMenu (r.entry->file, p);
        return;
    }

    // Remembered for mouseDrag(). The press still acts at once, so a kick is chosen before it is
    // known whether a drag will follow.
    pressedRow = row;
    pressPosition = p;

    if (r.kind == Row::Kind::back)
    {
        openFolder (r.path);
    }
    else if (r.kind == Row::Kind::folder)
    {
        // Only an empty folder can be deleted. On a folder with kicks in it, the same spot opens
        // the folder like the rest of the row.
        if (r.isEmpty && removeBoxForRow (row).contains (p))
        {
            if (onDeleteFolder)
                onDeleteFolder (r.path);
        }
        else
        {
            openFolder (r.path);
        }
    }
    else if (r.entry->isUser && model.getTab() == Tab::user && removeBoxForRow (row).contains (p))
    {
        // Nothing is removed yet; this opens the question, which a later press answers.
        setPendingRemoval (r.entry->file, r.entry->name);
    }
    else if (starBoxForRow (row).contains (p))
    {
        favoritesStore.toggleFavorite (r.entry->id);
        // Taking a star away can remove the row from the favorites tab, and the shorter list may
        // no longer reach the current scroll position.
        clampScroll();
        repaint();
        if (onChanged)
            onChanged();
    }
    else if (onKickChosen)
    {
        onKickChosen (r.entry->file);
    }
}

void PresetBrowserPopup::mouseDrag (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    if (scrollDragging)
    {
        setScrollFromThumbTop (p.y - thumbGrabOffset);
        repaint();
        return;
    }

    // Kicks can be moved between folders on the user tab alone, and not while a question or the
    // name field is open.
    if (model.getTab() != Tab::user || pendingFile.isNotEmpty() || namingFolder)
        return;

    if (dragFile.isEmpty())
    {
        // A press becomes a drag after 4 px, so a slightly shaky click does not move a file. The
        // distance is cut to a whole number: 3.9 px counts as 3 and does not start one.
        if (pressedRow < 0 || (int) p.getDistanceFrom (pressPosition) < 4)
            return;
        const auto rows = activeRows();
        // The rows are fetched again and the number checked, because the press itself or an update
        // may have changed the list since.
        if (pressedRow >= (int) rows.size() || rows[(size_t) pressedRow].kind != Row::Kind::kick || ! rows[(size_t) pressedRow].entry->isUser)
            return;
        dragFile = rows[(size_t) pressedRow].entry->file.getFullPathName();
        dragName = rows[(size_t) pressedRow].entry->name;
    }

    juce::String folder;
    const int row = rowIndexAt (p);
    // Only a row that would accept the kick is marked as the target, so the highlight shows where
    // letting go has an effect.
    const int target = dropFolderForRow (row, folder) ? row : -1;
    if (target != dropRow)
    {
        dropRow = target;
        repaint();
    }
}

void PresetBrowserPopup::mouseUp (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    if (scrollDragging)
    {
        scrollDragging = false;
        // Moves during the drag went to mouseDrag(), so the hover state is out of date and is
        // worked out again from where the button was released.
        scrollHover = scrollHitBounds().contains (p);
        repaint();
        return;
    }

    // The drag state is cleared before onMoveKick runs, so the callback may replace the entries
    // without leaving a drag that refers to old rows. The target is taken from the release point
    // and not from dropRow.
    const auto dragged = dragFile;
    dragFile.clear();
    dragName.clear();
    dropRow = -1;
    pressedRow = -1;

    juce::String folder;
    if (dragged.isNotEmpty() && dropFolderForRow (rowIndexAt (p), folder) && onMoveKick)
        onMoveKick (juce::File (dragged), folder);
    repaint();
}

void PresetBrowserPopup::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    const int row = rowIndexAt (p);
    // Both presses have already gone through mouseDown(), so on a kick the choice is made and only
    // closing is left. Two quick clicks on a star or on a remove cross must not close the popup;
    // after the cross, the open question prevents it.
    if (pendingFile.isNotEmpty() || row < 0 || starBoxForRow (row).contains (p))
        return;
    hide();
}

void PresetBrowserPopup::mouseMove (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();

    if (pendingFile.isNotEmpty())
    {
        // 0 is Cancel, 1 is Remove and -1 neither, as paintRemoveConfirm() expects. The rows under
        // the veil get no hover while the question is open.
        const int hover = confirmCancelBounds().contains (p) ? 0 : (confirmRemoveBounds().contains (p) ? 1 : -1);
        if (hover != hoverConfirm)
        {
            hoverConfirm = hover;
            repaint();
        }
        return;
    }

    // The bar is tested before the rows, as in mouseDown(), so a row does not light up where a
    // press would scroll.
    const bool overBar = scrollHitBounds().contains (p);
    int tab = -1, row = -1, star = -1, remove = -1;
    if (tabsBounds.contains (p))
    {
        tab = tabAt (p);
    }
    else if (! overBar)
    {
        row = rowIndexAt (p);
        if (row >= 0)
        {
            star = starBoxForRow (row).contains (p) ? row : -1;
            remove = removeBoxForRow (row).contains (p) ? row : -1;
        }
    }

    const bool overClose = likeCloseBounds().expanded (4).contains (p);
    const bool overFilter = keyFilterBounds.contains (p);
    // Repainting only when something changed spares a full redraw for each mouse move.
    if (overBar != scrollHover || tab != hoverTab || row != hoverRow || star != hoverStarRow || remove != hoverRemoveRow
        || overClose != hoverLikeClose || overFilter != hoverKeyFilter)
    {
        hoverLikeClose = overClose;
        hoverKeyFilter = overFilter;
        scrollHover = overBar;
        hoverTab = tab;
        hoverRow = row;
        hoverStarRow = star;
        hoverRemoveRow = remove;
        repaint();
    }
}

void PresetBrowserPopup::mouseExit (const juce::MouseEvent&)
{
    // A scroll drag carries on outside the component, so the bar keeps its wide, lit look until
    // mouseUp().
    if (scrollDragging)
        return;
    const bool anything = dropRow >= 0 || hoverTab >= 0 || hoverRow >= 0 || hoverStarRow >= 0 || scrollHover;
    dropRow = -1;
    if (anything)
    {
        hoverRow = hoverStarRow = hoverTab = -1;
        scrollHover = false;
        repaint();
    }
}

void PresetBrowserPopup::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! listBounds.contains (e.getPosition()))
        return;
    // A positive delta means the wheel turned up, which moves the view towards the top. A delta of
    // 0.5 scrolls 36 px.
    scrollY -= juce::roundToInt (wheel.deltaY * 72.0f);
    clampScroll();
    repaint();
}

bool PresetBrowserPopup::keyPressed (const juce::KeyPress& key)
{
    // Other keys, and Escape with a modifier, are left for other components to handle.
    if (key.getKeyCode() != juce::KeyPress::escapeKey || key.getModifiers().isAnyModifierKeyDown())
        return false;

    // Escape closes one layer at a time: first the question, then the like-list, then the popup
    // itself. The folder name field handles its own Escape.
    if (pendingFile.isNotEmpty())
        setPendingRemoval ({}, {});
    else if (model.isShowingLike())
        endKicksLike();
    else
        hide();
    return true;
}

juce::String PresetBrowserPopup::getTooltip()
{
    // The position is read afresh, and the areas are then tested in the order of mouseDown() where
    // they overlap, so the tip describes what a click would do.
    const auto p = getMouseXYRelative();
    if (pendingFile.isNotEmpty() || ! panelBounds.contains (p))
        return {};
    if (likeCloseBounds().expanded (4).contains (p))
        return "Back to the list";
    if (keyFilterBounds.contains (p))
        return model.isKeyFilterOn() ? "Show every kick again"
                                     : "Show only the kicks that need at most two semitones of TUNE to land on the track's key";

    switch (tabAt (p))
    {
        case 0: return "Every kick that came with DOV";
        case 1: return "The kicks you have starred";
        case 2: return "Kicks you have added yourself. Drop wav or aiff files anywhere on DOV to add more.";
        default: break;
    }

    if (scrollHitBounds().contains (p))
        return "Drag to scroll, or click anywhere on the bar to jump straight there";

    const int row = rowIndexAt (p);
    if (row < 0)
        return {};

    const auto rows = activeRows();
    const auto& r = rows[(size_t) row];
    if (r.kind == Row::Kind::back)
        return "Back to " + (r.path.isEmpty() ? juce::String ("your kicks") : lastComponent (r.path));
    if (r.kind == Row::Kind::folder)
    {
        if (r.isEmpty && removeBoxForRow (row).contains (p))
            return "Delete the empty folder " + r.label;
        if (r.isEmpty)
            return "Open " + r.label + ". It is empty: add kicks to it from in here.";
        return "Open " + r.label;
    }

    const auto& entry = *r.entry;
    if (entry.isUser && model.getTab() == Tab::user && removeBoxForRow (row).contains (p))
        return "Remove " + entry.name + " from your library. This deletes the file, so it asks first.";
    if (starBoxForRow (row).contains (p))
        return favoritesStore.isFavorite (entry.id) ? "Remove from favorites" : "Add to favorites";
    // Tested after the remove box, which overlaps it. The 14 px icon is small, so 3 px around it
    // count as well.
    if (model.hasCopies (entry) && copiesBoxForRow (row).expanded (3).contains (p))
        return model.copiesText (entry);
    // The 40 px key column, the same one paintRows() writes the key into.
    if (p.x >= listBounds.getRight() - 78 && p.x < listBounds.getRight() - 38)
    {
        KeyResult result;
        return browserKeyTooltip (keyCache.lookup (entry.file, result) ? &result : nullptr);
    }
    return entry.file.getFileName();
}

//==============================================================================
void PresetBrowserPopup::paint (juce::Graphics& g)
{
    if (panelBounds.isEmpty())
        return;

    // The half-pixel inset puts the 1 px outline exactly on whole pixels; otherwise it would be
    // smeared over two.
    const juce::Rectangle<float> panelArea ((float) panelBounds.getX() + 0.5f, (float) panelBounds.getY() + 0.5f,
                                            juce::jmax (0.0f, (float) panelBounds.getWidth() - 1.0f),
                                            juce::jmax (0.0f, (float) panelBounds.getHeight() - 1.0f));
    g.setColour (Colours::screen());
    g.fillRoundedRectangle (panelArea, 7.0f);
    g.setColour (Colours::screenEdge());
    g.drawRoundedRectangle (panelArea, 7.0f, 1.0f);

    paintTabs (g);
    paintKeyFilter (g);
    paintLikeHeader (g);

    g.setColour (Colours::screenRule().brighter (0.35f));
    g.fillRect ((float) tabsBounds.getX() + 6.0f, (float) tabsBounds.getBottom(), (float) tabsBounds.getWidth() - 12.0f, 1.0f);

    const auto rows = activeRows();
    if (rows.empty())
    {
        // The messages follow the order of the tabs. An active filter has its own message, since
        // an empty result then does not mean that the tab is empty.
        static const char* const messages[] = { "No kicks installed.", "Tap a star to keep your favourite kicks here.",
                                                "Drop your own kicks anywhere on DOV, or use the button below." };
        g.setColour (Colours::muted());
        g.setFont (Fonts::regular (14.0f));
        const auto message = model.isFiltering() ? "No kick here lands on " + trackkey::name (trackKey)
                                                       + " within two semitones. Switch the filter off to see them all."
                                                 : juce::String (messages[(int) model.getTab()]);
        g.drawFittedText (message, listBounds.reduced (26, 10), juce::Justification::centred, 3);
    }
    else
    {
        paintRows (g, rows);
    }

    // Drawn after the rows so that it lies on top of their highlights, which span the full width.
    if (const auto track = scrollTrackBounds(); ! track.isEmpty())
    {
        const float radius = (float) track.getWidth() / 2.0f;
        g.setColour (Colours::screenRule().brighter (0.25f));
        g.fillRoundedRectangle (track.toFloat(), radius);
        const juce::uint8 alpha = scrollDragging ? 0xff : (scrollHover ? 0xcc : 0x8c);
        g.setColour (Colours::muted().withAlpha (alpha));
        g.fillRoundedRectangle (scrollThumbBounds().toFloat(), radius);
    }

}

// Over the children, so the two buttons lie under the veil like the rest of the list.
void PresetBrowserPopup::paintOverChildren (juce::Graphics& g)
{
    if (pendingFile.isNotEmpty() && panelBounds.getWidth() > 24)
        paintRemoveConfirm (g);
}

void PresetBrowserPopup::paintTabs (juce::Graphics& g)
{
    // The extra spacing is a share of the font height: 12 times this factor is 1.4 px between
    // letters.
    const auto font = Fonts::semiBold (12.0f).withExtraKerningFactor (0.11666667f);
    g.setFont (font);

    for (int t = 0; t < 3; ++t)
    {
        const auto area = tabBounds (t);
        const bool active = t == (int) model.getTab();

        if (active)
        {
            g.setColour (Colours::accent());
            g.fillRect ((float) area.getX() + 10.0f, (float) tabsBounds.getBottom() - 2.0f, (float) area.getWidth() - 20.0f, 2.0f);
        }
        else if (t == hoverTab)
        {
            g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0a));
            g.fillRect (area);
        }

        g.setColour (active ? Colours::screenText() : Colours::muted());
        if (t != 1)
        {
            g.drawText (tabLabels[t], area, juce::Justification::centred, true);
            continue;
        }

        // Star and label are centred as one group, with the label 18 px after the star's left
        // edge: 11 px of star and a 7 px gap. A label 80 px wide makes a group of 98 px that
        // starts 49 px left of the centre.
        const float labelWidth = font.getStringWidthFloat (tabLabels[t]);
        const float centre = (float) area.getX() + (float) tabsBounds.getWidth() / 6.0f;
        const float starX = centre - (labelWidth + 18.0f) / 2.0f;
        drawFavoriteStar (g, { starX, (float) tabsBounds.getCentreY() - 6.5f, 11.0f, 11.0f }, active, false);
        // drawFavoriteStar() leaves its own colour set, so the label's colour has to be chosen
        // again.
        g.setColour (active ? Colours::screenText() : Colours::muted());
        g.drawText (tabLabels[t], juce::Rectangle<float> ((float) juce::roundToInt (starX + 18.0f), (float) tabsBounds.getY(),
                                                          labelWidth, (float) tabsBounds.getHeight()),
                    juce::Justification::centredLeft, false);
    }
}

void PresetBrowserPopup::paintKeyFilter (juce::Graphics& g)
{
    if (keyFilterBounds.isEmpty())
        return;

    const bool on = model.isKeyFilterOn();
    const auto area = keyFilterBounds.reduced (6, 3);
    if (hoverKeyFilter)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0a));
        g.fillRect (area);
    }

    // A switch: a rounded track with its knob to the right and in the accent when on.
    const juce::Rectangle<float> track ((float) area.getX() + 8.0f, (float) area.getCentreY() - 7.0f, 26.0f, 14.0f);
    g.setColour (on ? Colours::accent() : Colours::screenRule().brighter (0.35f));
    g.fillRoundedRectangle (track, 7.0f);
    g.setColour (on ? Colours::screenText() : Colours::muted());
    // The 10 px knob keeps 2 px from the track's edge at either end, so switching moves it 12 px.
    g.fillEllipse (on ? track.getRight() - 12.0f : track.getX() + 2.0f, track.getY() + 2.0f, 10.0f, 10.0f);

    // Said once: the like-list's header below says it too.
    const auto text = model.isShowingLike() ? area.withTrimmedLeft (44) : paintAnalysingNote (g, area.withTrimmedLeft (44));
    g.setColour (on ? Colours::screenText() : Colours::muted());
    g.setFont (Fonts::semiBold (12.0f).withExtraKerningFactor (0.08f));
    g.drawFittedText ("ONLY KICKS IN " + trackkey::name (trackKey), text, juce::Justification::centredLeft, 1);

    g.setColour (Colours::screenRule().brighter (0.35f));
    g.fillRect ((float) keyFilterBounds.getX() + 6.0f, (float) keyFilterBounds.getBottom() - 1.0f, (float) keyFilterBounds.getWidth() - 12.0f, 1.0f);
}

void PresetBrowserPopup::paintLikeHeader (juce::Graphics& g)
{
    if (likeHeaderBounds.isEmpty())
        return;

    g.setColour (Colours::accent().withAlpha ((juce::uint8) 0x24));
    g.fillRect (likeHeaderBounds.reduced (6, 3));
    // The 40 px cut on the right keep the text and the note clear of the close cross, which begins
    // 30 px from the edge.
    const auto text = paintAnalysingNote (g, likeHeaderBounds.withTrimmedLeft (14).withTrimmedRight (40));
    g.setColour (Colours::screenText());
    g.setFont (Fonts::semiBold (13.5f));
    g.drawFittedText (model.likeHeader(), text, juce::Justification::centredLeft, 1);
    paintRemoveCross (g, likeCloseBounds(), hoverLikeClose);
}

juce::Rectangle<int> PresetBrowserPopup::paintAnalysingNote (juce::Graphics& g, juce::Rectangle<int> area)
{
    // Writes the note at the right and returns the space left for the caller's own text, or the
    // whole area when there is no note. The caller must draw into the returned area, or the two
    // texts would overlap.
    const auto note = model.analysingText();
    if (note.isEmpty())
        return area;
    const auto font = Fonts::regular (11.0f);
    // The note gets at most half the width. One that measures 90 px in a 300 px area takes 98 px,
    // and 202 px remain.
    const int width = juce::jmin (area.getWidth() / 2, juce::roundToInt (font.getStringWidthFloat (note)) + 8);
    g.setColour (Colours::muted());
    g.setFont (font);
    g.drawFittedText (note, area.removeFromRight (width), juce::Justification::centredRight, 1);
    return area;
}

void PresetBrowserPopup::paintRemoveCross (juce::Graphics& g, juce::Rectangle<int> box, bool hot)
{
    const auto b = box.toFloat().reduced (4.0f);
    g.setColour (hot ? Colours::accent() : Colours::muted().withAlpha ((juce::uint8) 0xa6));
    const float thickness = hot ? 1.8f : 1.4f;
    g.drawLine (b.getX(), b.getY(), b.getRight(), b.getBottom(), thickness);
    g.drawLine (b.getRight(), b.getY(), b.getX(), b.getBottom(), thickness);
}

void PresetBrowserPopup::paintRows (juce::Graphics& g, const std::vector<Row>& rows)
{
    juce::Graphics::ScopedSaveState saved (g);
    // Rows at the top and bottom may be partly scrolled out; without the clip they would paint
    // over the tabs or the buttons. The saved state lifts the clip again at the end.
    g.reduceClipRegion (listBounds);

    const int listX = listBounds.getX(), right = listBounds.getRight(), listWidth = listBounds.getWidth();
    // Only rows that can be seen are drawn. Both divisions round down, so a row that is partly in
    // view at either end is included.
    const int first = scrollY / rowHeight;
    const int last = juce::jmin ((scrollY + listBounds.getHeight()) / rowHeight, (int) rows.size() - 1);
    const auto labelFont = Fonts::regular (15.5f);
    const auto folderFont = Fonts::semiBold (15.5f);
    const auto keyFont = Fonts::semiBold (13.5f);

    for (int i = first; i <= last; ++i)
    {
        const auto& r = rows[(size_t) i];
        const int top = listBounds.getY() + i * rowHeight - scrollY;
        const juce::Rectangle<int> rowArea (listX, top, listWidth, rowHeight);
        const float cy = (float) top + 15.0f;
        const bool hovered = i == hoverRow;

        if (r.kind != Row::Kind::kick)
        {
            // A drop target is marked in preference to the hover. Kick rows are left out of this
            // block because they never accept a drop.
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

        if (r.kind == Row::Kind::back)
        {
            g.setColour (Colours::muted());
            g.drawLine ((float) listX + 17.0f, cy, (float) listX + 21.0f, cy - 4.0f, 1.6f);
            g.drawLine ((float) listX + 17.0f, cy, (float) listX + 21.0f, cy + 4.0f, 1.6f);
            g.setFont (labelFont);
            g.drawText ("BACK", juce::Rectangle<int> (listX + 29, top, juce::jmax (0, listWidth - 26) - 16, rowHeight),
                        juce::Justification::centredLeft, true);
        }
        else if (r.kind == Row::Kind::folder)
        {
            g.setColour (Colours::muted());
            g.fillRect ((float) listX + 13.0f, cy - 4.5f, 5.5f, 2.0f);
            g.fillRect ((float) listX + 13.0f, cy - 2.5f, 11.0f, 7.0f);

            // The label starts after the folder symbol and stops 36 px from the right edge, which
            // leaves room for the arrow.
            const int textX = juce::jmin (listX + 13 + juce::jmin (20, juce::jmax (0, listWidth - 26)), right - 36);
            g.setColour (Colours::screenText());
            g.setFont (folderFont);
            g.drawText (r.label, juce::Rectangle<int> (textX, top, right - 36 - textX, rowHeight), juce::Justification::centredLeft, true);

            g.setColour (Colours::muted());
            g.drawLine ((float) right - 20.0f, (float) top + 14.0f, (float) right - 24.0f, (float) top + 10.0f, 1.6f);
            g.drawLine ((float) right - 20.0f, (float) top + 14.0f, (float) right - 24.0f, (float) top + 18.0f, 1.6f);

            if (r.isEmpty && hovered)
                paintRemoveCross (g, removeBoxForRow (i), i == hoverRemoveRow);
        }
        else
        {
            const auto& entry = *r.entry;
            const bool current = entry.id == currentId;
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
            g.setColour (textColour);
            g.setFont (labelFont);
            const bool copies = model.hasCopies (entry);
            // The name ends before the columns to its right: at 295 for a right edge of 379, or at
            // 275 when the copies icon needs its place.
            g.drawText (entry.name, juce::Rectangle<int> (listX + 13, top, right - (copies ? 104 : 84) - (listX + 13), rowHeight),
                        juce::Justification::centredLeft, true);
            if (copies && ! (entry.isUser && model.getTab() == Tab::user && hovered)) // the remove cross's place
            {
                // Two overlapping cards: the same recording is in the library more than once.
                const auto box = copiesBoxForRow (i).toFloat().reduced (1.5f);
                g.setColour (Colours::muted());
                g.drawRoundedRectangle (box.withTrimmedRight (4.0f).withTrimmedBottom (4.0f), 1.5f, 1.2f);
                g.drawRoundedRectangle (box.withTrimmedLeft (4.0f).withTrimmedTop (4.0f), 1.5f, 1.2f);
            }

            KeyResult key;
            // The key comes from the cache alone. A file without a result, or with one that is not
            // valid, leaves the column blank.
            if (keyCache.lookup (entry.file, key) && key.valid)
            {
                // A kick that sits in the track's key without retuning.
                g.setColour (trackkey::sitsIn (key, trackKey) ? Colours::accent() : textColour);
                g.setFont (keyFont);
                g.drawText (key.label(), juce::Rectangle<int> (right - 78, top, 40, rowHeight), juce::Justification::centredRight, false);
            }

            drawFavoriteStar (g, starBoxForRow (i).toFloat(), favoritesStore.isFavorite (entry.id), i == hoverStarRow);

            if (entry.isUser && model.getTab() == Tab::user && hovered)
                paintRemoveCross (g, removeBoxForRow (i), i == hoverRemoveRow);
        }

        // A rule separates two rows, so the last row has none.
        if (i < (int) rows.size() - 1)
        {
            g.setColour (Colours::screenRule().withAlpha ((juce::uint8) 0x99));
            g.fillRect ((float) listX + 13.0f, (float) top + 30.0f, (float) (right - 13 - (listX + 13)), 1.0f);
        }
    }
}

void PresetBrowserPopup::paintRemoveConfirm (juce::Graphics& g)
{
    // The veil darkens the panel to about 55 % but does not block anything itself; mouseDown() and
    // the disabled buttons do that.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x8c));
    g.fillRect (panelBounds);

    const auto box = confirmBoxBounds();
    g.setColour (Colours::screen().brighter (0.1f));
    g.fillRoundedRectangle (box.toFloat(), 8.0f);
    g.setColour (Colours::accent().withAlpha ((juce::uint8) 0xbf));
    g.drawRoundedRectangle (box.toFloat(), 8.0f, 1.3f);

    g.setColour (Colours::screenText());
    g.setFont (Fonts::semiBold (15.5f));
    g.drawFittedText ("Are you sure you want to remove this sample from your DOV library?",
                      juce::Rectangle<int> (box.getX() + 16, box.getY() + 16, box.getWidth() - 32, 38),
                      juce::Justification::centredTop, 2);
    g.setColour (Colours::accent());
    g.drawText (pendingName, juce::Rectangle<int> (box.getX() + 16, box.getY() + 58, box.getWidth() - 32, 20),
                juce::Justification::centred, true);

    // Draws one button. The areas passed in below are those that mouseDown() and mouseMove() test,
    // so the picture and the clicks stay together.
    const auto button = [&g] (juce::Rectangle<int> area, const char* label, bool primary, bool hovered)
    {
        if (primary)
            g.setColour (hovered ? Colours::accent() : Colours::accent().withAlpha ((juce::uint8) 0xd9));
        else
            g.setColour (hovered ? Colours::screenEdge().brighter (0.25f) : Colours::screenEdge());
        g.fillRoundedRectangle (area.toFloat(), 6.0f);
        g.setColour (primary ? Colours::onAccent() : Colours::screenText());
        g.setFont (Fonts::semiBold (13.0f).withExtraKerningFactor (0.08f));
        g.drawText (label, area, juce::Justification::centred, false);
    };
    button (confirmCancelBounds(), "CANCEL", false, hoverConfirm == 0);
    button (confirmRemoveBounds(), "REMOVE", true, hoverConfirm == 1);
}
} // namespace ozm
