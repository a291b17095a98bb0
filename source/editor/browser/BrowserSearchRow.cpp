/*
 * Runs the popup's search field, sort button and kick count. The search text and sort order live
 * in the owner's model: edits go out through the owner's setSearch and setSort, and the row reads
 * them back when it opens the field or labels the button. The field exists only while search is
 * open, and the row listens to its keys so that the arrows can still move through the list.
 */
#include "editor/PresetBrowserPopup.h"
#include "editor/Popups.h"

#include "theme/Colours.h"
#include "theme/OZMLookAndFeel.h"
#include "theme/Fonts.h"

namespace ozm
{
namespace
{
// Both tables are indexed by the integer value of BrowserSort, so their order must follow that
// enum.
const char* const sortNames[] = { "LIBRARY ORDER", "NAME", "KEY", "LOUDNESS", "LENGTH" };
const char* const sortMenuNames[] = { "Library order", "Name", "Key (nearest the track key first)", "Loudness (loudest first)",
                                      "Length (shortest first)" };
} // namespace

BrowserSearchRow::BrowserSearchRow (PresetBrowserPopup& o) : owner (o)
{
    setWantsKeyboardFocus (false);
    sortButton.setWantsKeyboardFocus (false);
    // A click here would otherwise hand the keys to the row's one focusable part, the field.
    sortButton.setMouseClickGrabsKeyboardFocus (false);
    sortButton.setTooltip ("Order the list by name, key, loudness or length");
    sortButton.onClick = [this]
    {
        juce::PopupMenu menu;
        menu.addSectionHeader ("Sort kicks by");
        // Item ids start at 1 because JUCE reports 0 for a menu dismissed without a choice. The
        // callback takes the 1 off again: id 3 becomes sort 2, KEY.
        for (int s = 0; s < 5; ++s)
            menu.addItem (s + 1, sortMenuNames[s], true, (int) owner.model.getSort() == s);
        popups::showMenu (menu, *this, sortButton.getBounds(), [safe = juce::Component::SafePointer<PresetBrowserPopup> (&owner)] (int result)
        {
            // The SafePointer turns null if the popup is deleted before the menu answers.
            if (safe != nullptr && result > 0)
                safe->setSort ((BrowserSort) (result - 1));
        });
    };
    addAndMakeVisible (sortButton);
    updateSortLabel();
}

BrowserSearchRow::~BrowserSearchRow()
{
    // The field holds a plain pointer to this listener, so it is taken off before either object
    // goes.
    if (editor != nullptr)
        editor->removeKeyListener (this);
}

juce::String BrowserSearchRow::sortLabel (int sort)
{
    // The clamp keeps the index inside the table: sort 2 gives "BY KEY", and 9 would give "BY
    // LENGTH".
    return juce::String (sort == 0 ? "SORT" : "BY ") + (sort == 0 ? "" : sortNames[juce::jlimit (0, 4, sort)]);
}

void BrowserSearchRow::updateSortLabel()
{
    sortButton.setButtonText (sortLabel ((int) owner.model.getSort()));
}

void BrowserSearchRow::setOpen (bool open)
{
    // The field's existence is the open state, so a repeated call must not build a second field
    // over the first.
    if (open == (editor != nullptr))
        return;
    if (! open)
    {
        editor->removeKeyListener (this);
        editor.reset();
        return;
    }

    editor = std::make_unique<juce::TextEditor>();
    auto& e = *editor;
    e.setMultiLine (false);
    e.setTitle ("Search kicks");
    e.setTextToShowWhenEmpty ("Search name or folder", Colours::muted());
    e.setJustification (juce::Justification::centredLeft);
    e.setFont (Fonts::regular (14.0f));
    e.setIndents (8, 3);
    // Filled without a change message, since the text comes from the model and must not be sent
    // back as a new search.
    e.setText (owner.model.getSearch(), false);
    e.onTextChange = [this] { owner.setSearch (editor->getText()); };
    e.onReturnKey = [this]
    {
        if (owner.currentRow() < 0)
            owner.moveSelection (+1, false); // the first kick found
        owner.hide();
    };
    // Escape works in two steps: the first press empties the field and the search, the next gives
    // the keys back to the popup.
    e.onEscapeKey = [this]
    {
        if (editor->isEmpty())
            owner.grabKeyboardFocus();
        else
            editor->clear(), owner.setSearch ({});
    };
    e.addKeyListener (this);
    applyColours();
    addAndMakeVisible (e);
    // The row's own size has not changed, so the new field gets its bounds only through this
    // direct call.
    resized();
}

void BrowserSearchRow::setText (const juce::String& text)
{
    // Equal text is left alone, and new text is set silently, so an update from the popup can't
    // loop back through onTextChange.
    if (editor != nullptr && editor->getText() != text)
        editor->setText (text, false);
    repaint();
}

bool BrowserSearchRow::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // Moving through the list works from the field too: what is typed narrows, the arrows choose.
    for (int code : { juce::KeyPress::upKey, juce::KeyPress::downKey, juce::KeyPress::pageUpKey, juce::KeyPress::pageDownKey })
        if (key.getKeyCode() == code)
            return owner.keyPressed (key);
    // False lets the field handle the key itself, as ordinary typing needs.
    return false;
}

void BrowserSearchRow::refreshThemeColours()
{
    sortButton.setColour (juce::TextButton::buttonColourId, Colours::screenEdge());
    sortButton.setColour (juce::TextButton::textColourOffId, Colours::screenText());
    applyColours();
    repaint();
}

void BrowserSearchRow::applyColours()
{
    if (editor == nullptr)
        return;
    auto& e = *editor;
    OZMLookAndFeel::applyScreenEditorColours (e, false);
    // The placeholder's colour is stored along with its text, so a theme change has to set both
    // again.
    e.setTextToShowWhenEmpty ("Search name or folder", Colours::muted());
}

void BrowserSearchRow::resized()
{
    if (editor != nullptr)
        editor->setBounds (10, 4, 178, 22);
    sortButton.setBounds (getWidth() - 98, 3, 88, 24);
}

void BrowserSearchRow::paint (juce::Graphics& g)
{
    // The count of kicks the view holds, between the field and the button.
    const int count = (int) owner.activeList().size();
    // The count ends 6 pixels before the button: in a row 400 wide it spans 192 to 296 and the
    // button starts at 302.
    g.setColour (Colours::muted());
    g.setFont (Fonts::regular (12.5f));
    g.drawFittedText (juce::String (count) + (count == 1 ? " kick" : " kicks"),
                      juce::Rectangle<int> (192, 0, getWidth() - 98 - 192 - 6, getHeight()), juce::Justification::centredRight, 1);
}

juce::String BrowserSearchRow::getTooltip()
{
    const auto p = getMouseXYRelative();
    if (editor != nullptr && editor->getBounds().contains (p))
        return "Type part of a name or a folder to show only those kicks";
    if (sortButton.getBounds().contains (p))
        return sortButton.getTooltip();
    return "How many kicks this view holds";
}
} // namespace ozm
