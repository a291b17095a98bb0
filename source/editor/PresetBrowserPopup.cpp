#include "PresetBrowserPopup.h"
#include "Popups.h"

#include "engine/TrackKey.h"
#include "theme/Colours.h"
#include "theme/Fonts.h"
#include "theme/TextFit.h"

namespace ozm
{
namespace
{
const juce::Rectangle<int> fixedPanel { 20, 166, 360, 365 };
const juce::Rectangle<int> fixedTabs { 21, 167, 358, 34 };
const juce::Rectangle<int> fixedSearch { 21, 201, 358, 30 };
const juce::Rectangle<int> fixedList { 21, 231, 358, 299 };
const juce::Rectangle<int> fixedUserList { 21, 231, 358, 265 };
const juce::Rectangle<int> fixedAddKicks { 31, 501, 198, 24 };
const juce::Rectangle<int> fixedNewFolder { 234, 501, 135, 24 };

} // namespace

PresetBrowserPopup::PresetBrowserPopup (FavoritesStore& store, AnalysisService& keys)
    : favoritesStore (store), keyCache (keys)
{
    model.isFavorite = [this] (const juce::String& id) { return favoritesStore.isFavorite (id); };
    model.factsOf = [this] (const juce::File& f)
    {
        KickFacts facts;
        KeyResult key;
        if (keyCache.lookup (f, key)) // queues what is not analysed yet
            facts.key = key;
        analysis::KickAnalysis a;
        if (keyCache.peekAnalysis (f, a) && a.readable)
        {
            facts.loudnessLufs = a.loudnessLufs;
            facts.lengthSeconds = a.lengthSeconds;
        }
        return facts;
    };
    model.knownFactsOf = [this] (const juce::File& f) -> std::optional<KickFacts>
    {
        analysis::KickAnalysis a;
        if (! keyCache.peekKnown (f, a))
            return std::nullopt;
        KickFacts facts;
        facts.key = a.key;
        if (a.readable && a.lengthSeconds > 0.0f)
        {
            facts.loudnessLufs = a.loudnessLufs;
            facts.lengthSeconds = a.lengthSeconds;
        }
        return facts;
    };
    setWantsKeyboardFocus (true);
    setTitle ("Kick browser");

    addAndMakeVisible (tabs);
    addAndMakeVisible (searchRow);
    addAndMakeVisible (list);
    addChildComponent (headers);
    for (auto* b : { &addKicksButton, &newFolderButton })
    {
        b->setWantsKeyboardFocus (false);
        addChildComponent (b);
    }
    addKicksButton.onClick = [this] { if (onAddKicks) onAddKicks (model.getFolder()); };
    newFolderButton.onClick = [this] { startNamingFolder(); };
    addChildComponent (removeBox);

    layout();
    refreshThemeColours();
}

PresetBrowserPopup::~PresetBrowserPopup() = default;

void PresetBrowserPopup::refreshThemeColours()
{
    for (auto* b : { &addKicksButton, &newFolderButton })
    {
        b->setColour (juce::TextButton::buttonColourId, Colours::screenEdge());
        b->setColour (juce::TextButton::textColourOffId, Colours::screenText());
    }
    folderNamer.refreshThemeColours();
    searchRow.refreshThemeColours();
    repaint();
}

//==============================================================================
void PresetBrowserPopup::afterListChange (bool toTop)
{
    if (toTop)
        list.scrollY = 0;
    list.clearHovers();
    clampScroll(); // builds the rows now, not in the next paint
    repaint();
}

void PresetBrowserPopup::setEntries (std::vector<Entry> newEntries, const juce::StringArray& newFolders)
{
    model.setEntries (std::move (newEntries), newFolders);
    clampScroll();
    if (isVisible())
        repaint();
}

void PresetBrowserPopup::favoritesChanged()
{
    model.favoritesChanged();
    clampScroll();
    if (isVisible())
        repaint();
}

void PresetBrowserPopup::analysesChanged()
{
    model.analysesChanged();
    if (! isVisible())
        return; // rebuilt when next asked
    clampScroll();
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

void PresetBrowserPopup::setActiveTab (Tab tab)
{
    if (tab == model.getTab() && ! model.isShowingLike())
        return;
    setPendingRemoval ({}, {});
    endNamingFolder();
    model.setTab (tab);
    layout();
    afterListChange (true);
    if (onFolderOpened)
        onFolderOpened();
}

void PresetBrowserPopup::tabClicked (Tab tab)
{
    endNamingFolder();
    if (! model.setTab (tab))
        return;
    layout();
    afterListChange (true);
    if (onChanged)
        onChanged();
}

void PresetBrowserPopup::openFolder (const juce::String& path)
{
    if (! model.openFolder (path))
        return;
    endNamingFolder();
    afterListChange (true);
    if (onFolderOpened)
        onFolderOpened();
}

void PresetBrowserPopup::hide()
{
    setPendingRemoval ({}, {});
    endNamingFolder();
    setVisible (false);
    addKicksButton.setVisible (false);
    newFolderButton.setVisible (false);
}

void PresetBrowserPopup::visibilityChanged()
{
    searchRow.setOpen (isVisible());
}

void PresetBrowserPopup::showKicksLike (const juce::File& kick)
{
    const auto& all = model.getEntries();
    const auto it = std::find_if (all.begin(), all.end(), [&kick] (const Entry& e) { return e.file == kick; });
    if (it == all.end())
        return;

    setPendingRemoval ({}, {});
    endNamingFolder();
    model.showLike (*it, rankBySound != nullptr ? rankBySound (kick) : std::vector<juce::File>());
    layout();
    afterListChange (true);
    // Chosen from a menu, which had the keys: Escape must find the list at once.
    if (isShowing())
        grabKeyboardFocus();
    if (onChanged)
        onChanged();
}

void PresetBrowserPopup::endKicksLike()
{
    if (! model.isShowingLike())
        return;
    model.endLike();
    layout();
    afterListChange (true);
    if (onChanged)
        onChanged();
}

void PresetBrowserPopup::showKickMenu (const juce::File& kick, juce::Point<int> at)
{
    juce::PopupMenu menu;
    menu.addItem (1, "Kicks like this");
    popups::showMenuAt (menu, *this, at, [safe = juce::Component::SafePointer<PresetBrowserPopup> (this), kick] (int result)
    {
        if (safe != nullptr && result == 1)
        {
            if (! safe->isVisible())
                safe->setVisible (true);
            safe->showKicksLike (kick);
        }
    });
}

void PresetBrowserPopup::setTrackKey (int pitchClass)
{
    if (pitchClass == trackKey)
        return;
    trackKey = pitchClass;
    model.setTrackKey (pitchClass);
    layout();
    afterListChange (false);
}

void PresetBrowserPopup::setKeyFilter (bool on)
{
    if (on == model.isKeyFilterOn())
        return;
    model.setKeyFilter (on);
    afterListChange (true);
    if (onChanged)
        onChanged();
}

void PresetBrowserPopup::setSearch (const juce::String& text)
{
    if (! model.setSearch (text))
        return;
    searchRow.setText (text);
    afterListChange (true);
}

void PresetBrowserPopup::setSort (BrowserSort sort)
{
    if (! model.setSort (sort))
        return;
    searchRow.updateSortLabel();
    afterListChange (true);
    if (onChanged)
        onChanged();
}

void PresetBrowserPopup::setLikeScope (LikeScope scope)
{
    if (! model.setLikeScope (scope))
        return;
    afterListChange (true);
    if (onChanged)
        onChanged();
}

void PresetBrowserPopup::setAnalysisProgress (analysis::Progress p)
{
    const auto before = model.analysingText();
    model.setAnalysisProgress (p);
    if (model.analysingText() != before && isVisible())
        repaint();
}

//==============================================================================
void PresetBrowserPopup::layout()
{
    const bool user = model.getTab() == Tab::user;
    panelBounds = fixedPanel;
    tabsBounds = fixedTabs;
    searchBounds = fixedSearch;
    listBounds = user ? fixedUserList : fixedList;
    keyFilterBounds = trackKey >= 0 ? listBounds.removeFromTop (rowHeight) : juce::Rectangle<int>();
    likeHeaderBounds = model.isShowingLike() ? listBounds.removeFromTop (rowHeight) : juce::Rectangle<int>();
    addKicksBounds = user ? fixedAddKicks : juce::Rectangle<int>();
    newFolderBounds = user ? fixedNewFolder : juce::Rectangle<int>();

    tabs.setBounds (tabsBounds);
    searchRow.setBounds (searchBounds);
    list.setBounds (listBounds);
    const auto headerArea = keyFilterBounds.getUnion (likeHeaderBounds);
    headers.setBounds (headerArea);
    headers.setVisible (! headerArea.isEmpty());
    removeBox.setBounds (panelBounds);
    addKicksButton.setBounds (addKicksBounds);
    newFolderButton.setBounds (newFolderBounds);

    const bool showing = isVisible() && user;
    const bool naming = folderNamer.isNaming();
    addKicksButton.setVisible (showing && ! naming);
    newFolderButton.setVisible (showing && ! naming);
    folderNamer.setBounds (fixedAddKicks.getUnion (fixedNewFolder), showing && naming);
}

void PresetBrowserPopup::resized()
{
    layout();
}

juce::Rectangle<int> PresetBrowserPopup::likeCloseBounds() const
{
    if (likeHeaderBounds.isEmpty())
        return {};
    return { likeHeaderBounds.getRight() - 30, likeHeaderBounds.getY() + 6, 17, 17 };
}

juce::Rectangle<int> PresetBrowserPopup::likeScopeBounds() const
{
    if (likeHeaderBounds.isEmpty())
        return {};
    return { likeHeaderBounds.getRight() - 142, likeHeaderBounds.getY() + 4, 104, 22 };
}

juce::String PresetBrowserPopup::backRowText() const
{
    return model.getFolder().replace ("/", " / ");
}

//==============================================================================
int PresetBrowserPopup::rowIndexAt (juce::Point<int> p) const
{
    return listBounds.contains (p) ? list.rowIndexAt (p - listBounds.getPosition()) : -1;
}

juce::Rectangle<int> PresetBrowserPopup::scrollHitBounds() const
{
    return list.scrollHitBounds() + listBounds.getPosition();
}

juce::Rectangle<int> PresetBrowserPopup::scrollTrackBounds() const
{
    return list.scrollTrackBounds() + listBounds.getPosition();
}

juce::Rectangle<int> PresetBrowserPopup::scrollThumbBounds() const
{
    return list.scrollThumbBounds() + listBounds.getPosition();
}

void PresetBrowserPopup::setScrollFromThumbTop (int y)
{
    list.setScrollFromThumbTop (y - listBounds.getY());
}

void PresetBrowserPopup::clampScroll()
{
    list.clampScroll();
}

juce::Rectangle<int> PresetBrowserPopup::removeBoxForRow (int row) const
{
    const auto box = list.removeBoxForRow (row);
    return box.isEmpty() ? box : box + listBounds.getPosition();
}

juce::Rectangle<int> PresetBrowserPopup::starBoxForRow (int row) const
{
    const auto box = list.starBoxForRow (row);
    return box.isEmpty() ? box : box + listBounds.getPosition();
}

juce::Rectangle<int> PresetBrowserPopup::copiesBoxForRow (int row) const
{
    return list.copiesBoxForRow (row) + listBounds.getPosition();
}

juce::Rectangle<int> PresetBrowserPopup::confirmCancelBounds() const
{
    return removeBox.cancelBounds() + panelBounds.getPosition();
}

juce::Rectangle<int> PresetBrowserPopup::confirmRemoveBounds() const
{
    return removeBox.removeBounds() + panelBounds.getPosition();
}

void PresetBrowserPopup::setPendingRemoval (const juce::File& file, const juce::String& name)
{
    pendingFile = file == juce::File() ? juce::String() : file.getFullPathName();
    pendingName = pendingFile.isEmpty() ? juce::String() : name;
    confirmShownMs = juce::Time::getMillisecondCounter();
    removeBox.hoverButton = -1;
    removeBox.setVisible (pendingFile.isNotEmpty() && panelBounds.getWidth() > 24);
    if (removeBox.isVisible())
        removeBox.toFront (false);
    addKicksButton.setEnabled (pendingFile.isEmpty());
    newFolderButton.setEnabled (pendingFile.isEmpty()); // it would start naming under the question
    repaint();
}

void PresetBrowserPopup::startNamingFolder()
{
    folderNamer.begin (fixedAddKicks.getUnion (fixedNewFolder));
    layout();
    repaint();
}

void PresetBrowserPopup::endNamingFolder()
{
    if (! folderNamer.isNaming())
        return;
    folderNamer.end();
    layout();
    if (isVisible() && isShowing())
        grabKeyboardFocus();
    repaint();
}

//==============================================================================
int PresetBrowserPopup::currentRow() const
{
    const auto& rows = activeRows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].kind == Row::Kind::kick && rows[i].entry->id == currentId)
            return (int) i;
    return -1;
}

void PresetBrowserPopup::selectRow (int row)
{
    const auto& rows = activeRows();
    if (row < 0 || row >= (int) rows.size() || rows[(size_t) row].kind != Row::Kind::kick)
        return;
    const auto file = rows[(size_t) row].entry->file;
    list.scrollToShow (row);
    if (onKickChosen)
        onKickChosen (file);
    repaint();
}

void PresetBrowserPopup::moveSelection (int delta, bool wrap)
{
    const auto& rows = activeRows();
    int first = 0;
    while (first < (int) rows.size() && rows[(size_t) first].kind != Row::Kind::kick)
        ++first;
    const int last = (int) rows.size() - 1;
    if (first > last)
        return;

    const int current = currentRow();
    int target;
    if (current < 0)
        target = delta < 0 ? last : first;
    else if (wrap)
        target = current + delta < first ? last : (current + delta > last ? first : current + delta);
    else
        target = juce::jlimit (first, last, current + delta);
    if (target != current)
        selectRow (target);
}

void PresetBrowserPopup::scrollToCurrent()
{
    if (const int row = currentRow(); row >= 0)
        list.scrollToShow (row);
}

//==============================================================================
void PresetBrowserPopup::mouseDown (const juce::MouseEvent& e)
{
    if (pendingFile.isEmpty() && ! panelBounds.contains (e.getPosition()))
        hide(); // a press outside the panel
}

bool PresetBrowserPopup::keyPressed (const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    const auto mods = key.getModifiers();

    if (pendingFile.isNotEmpty())
    {
        if (code != juce::KeyPress::escapeKey)
            return false;
        setPendingRemoval ({}, {});
        return true;
    }

    if (mods.isCommandDown() || mods.isAltDown())
        return false; // undo, redo and the host's own keys

    const int page = list.visibleRows();
    if (code == juce::KeyPress::escapeKey)
    {
        if (model.isShowingLike())
            endKicksLike();
        else
            hide();
    }
    else if (code == juce::KeyPress::upKey)       moveSelection (-1, true);
    else if (code == juce::KeyPress::downKey)     moveSelection (+1, true);
    else if (code == juce::KeyPress::pageUpKey)   moveSelection (-page, false);
    else if (code == juce::KeyPress::pageDownKey) moveSelection (+page, false);
    else if (code == juce::KeyPress::homeKey)     moveSelection (-(int) activeRows().size(), false);
    else if (code == juce::KeyPress::endKey)      moveSelection (+(int) activeRows().size(), false);
    else if (code == juce::KeyPress::returnKey)   hide();
    else if (code == juce::KeyPress::spaceKey
             && (typedSoFar.isEmpty() || juce::Time::getMillisecondCounter() - lastTypedMs > typeAheadMs))
    {
        if (onReplay)
            onReplay();
    }
    else
    {
        const auto c = key.getTextCharacter();
        if (c < ' ' || c == 0x7f)
            return false;
        // Letters typed close together spell one name; a pause starts a new one.
        const auto now = juce::Time::getMillisecondCounter();
        if (now - lastTypedMs > typeAheadMs)
            typedSoFar.clear();
        lastTypedMs = now;
        typedSoFar += juce::String::charToString (c);
        const int current = currentRow();
        // The same letter again walks on to the next name with it; more letters spell on from
        // the row already chosen.
        const bool oneLetter = typedSoFar.removeCharacters (juce::String::charToString (c)).isEmpty();
        const auto wanted = oneLetter ? juce::String::charToString (c) : typedSoFar;
        const int row = model.nextRowStartingWith (wanted, oneLetter ? current : current - 1);
        if (row >= 0 && row != current)
            selectRow (row);
    }
    return true;
}

juce::String PresetBrowserPopup::getTooltip()
{
    // The window's tooltips ask the part under the pointer; this answers for the whole browser.
    const auto p = getMouseXYRelative();
    if (pendingFile.isNotEmpty() || ! panelBounds.contains (p))
        return {};
    if (tabsBounds.contains (p))
        return tabs.getTooltip();
    if (searchBounds.contains (p))
        return searchRow.getTooltip();
    if (listBounds.contains (p))
        return list.getTooltip();
    if (headers.isVisible() && headers.getBounds().contains (p))
        return headers.getTooltip();
    return {};
}

//==============================================================================
void PresetBrowserPopup::paint (juce::Graphics& g)
{
    if (panelBounds.isEmpty())
        return;

    const juce::Rectangle<float> panelArea ((float) panelBounds.getX() + 0.5f, (float) panelBounds.getY() + 0.5f,
                                            juce::jmax (0.0f, (float) panelBounds.getWidth() - 1.0f),
                                            juce::jmax (0.0f, (float) panelBounds.getHeight() - 1.0f));
    g.setColour (Colours::screen());
    g.fillRoundedRectangle (panelArea, 7.0f);
    g.setColour (Colours::screenEdge());
    g.drawRoundedRectangle (panelArea, 7.0f, 1.0f);

    g.setColour (Colours::screenRule().brighter (0.35f));
    g.fillRect ((float) tabsBounds.getX() + 6.0f, (float) tabsBounds.getBottom(), (float) tabsBounds.getWidth() - 12.0f, 1.0f);
}

} // namespace ozm
