/*
 * Runs the text field in which a new folder's name is typed. begin() builds the field on first
 * need and shows it; Return, Escape and a real loss of focus each report to the owner. end() hides
 * the field at once but destroys it in a later message, and the naming flag tells that message
 * whether the field is in use again.
 */
#include "editor/PresetBrowserPopup.h"

#include "theme/Colours.h"
#include "theme/OZMLookAndFeel.h"
#include "theme/Fonts.h"

namespace ozm
{
BrowserFolderNamer::BrowserFolderNamer (PresetBrowserPopup& o) : owner (o) {}

void BrowserFolderNamer::begin (juce::Rectangle<int> bounds)
{
    naming = true;
    if (editor == nullptr)
    {
        editor = std::make_unique<juce::TextEditor>();
        auto& e = *editor;
        e.setMultiLine (false);
        e.setTextToShowWhenEmpty ("Folder name", Colours::muted());
        e.setJustification (juce::Justification::centredLeft);
        e.setFont (Fonts::regular (15.5f));
        e.onReturnKey = [this] { returnPressed(); };
        e.onEscapeKey = [this] { owner.endNamingFolder(); };
        // Reported after the fact: a loss the window already got back (a focus flicker) is no loss.
        e.onFocusLost = [this]
        {
            if (editor != nullptr && ! editor->hasKeyboardFocus (false))
                owner.endNamingFolder();
        };
        applyColours();
        owner.addChildComponent (e);
    }
    // The field may be left from a naming whose deletion is still pending, so its old text has to
    // go.
    editor->clear();
    setBounds (bounds, owner.isVisible());
    // A component can take the focus only while it is showing, so this follows setBounds.
    editor->grabKeyboardFocus();
}

void BrowserFolderNamer::end()
{
    if (! naming)
        return;
    // Cleared before the field is hidden, so a call that comes back in during the hiding returns
    // at the check above.
    naming = false;
    if (editor != nullptr)
        editor->setVisible (false);

    // Often called from the editor's own callbacks, so it goes once they have returned.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<PresetBrowserPopup> (&owner)]
    {
        // The browser may be gone by now, or begin() may have run again and be using this same
        // field.
        if (safe != nullptr && ! safe->folderNamer.naming)
            safe->folderNamer.editor.reset();
    });
}

void BrowserFolderNamer::setBounds (juce::Rectangle<int> bounds, bool visible)
{
    if (editor == nullptr)
        return;
    editor->setBounds (bounds);
    editor->setVisible (visible);
}

void BrowserFolderNamer::refreshThemeColours()
{
    applyColours();
}

void BrowserFolderNamer::applyColours()
{
    if (editor == nullptr)
        return;
    auto& e = *editor;
    OZMLookAndFeel::applyScreenEditorColours (e, true);
}

void BrowserFolderNamer::returnPressed()
{
    auto name = editor->getText().trim();
    if (name.isEmpty())
    {
        owner.endNamingFolder();
        return;
    }

    if (name.containsAnyOf (forbidden))
    {
        // The cleaned name goes back into the field without a change notification, and a second
        // Return is needed to accept it.
        editor->setText (name.removeCharacters (forbidden), false);
        editor->moveCaretToEnd();
        return;
    }

    const auto& model = owner.model;
    // In folder "A" the name "B" gives "A/B"; at the top level it stays "B".
    const auto path = model.getFolder().isEmpty() ? name : model.getFolder() + "/" + name;
    owner.endNamingFolder();
    if (model.getFolders().contains (path))
        owner.openFolder (path);
    else if (owner.onCreateFolder)
        owner.onCreateFolder (path);
}
} // namespace ozm
