#pragma once

#include "theme/PopupHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** Menus, tooltips and the file chooser, each sized by the host (theme/PopupHost.h). */
namespace ozm::popups
{
/** A menu in c's look-and-feel, drawn inside c's host beside `area` (c's own coordinates).
    The callback gets the chosen item's id, or 0. */
void showMenu (juce::PopupMenu menu, juce::Component& c, juce::Rectangle<int> area,
               std::function<void (int)> chosen, int minimumWidth = 0);

/** The same, opening at a point of c: the pointer, for a right-click. */
void showMenuAt (juce::PopupMenu menu, juce::Component& c, juce::Point<int> at, std::function<void (int)> chosen);

/** A tooltip window that shows its tips inside the host, in the host's look-and-feel. */
std::unique_ptr<juce::TooltipWindow> makeTooltipWindow (juce::Component& host);

/** A chooser of files to open: the system's where there is one (it scales itself), else JUCE's
    own, drawn at the host's scale in the window's look and centred on it. Destroying it
    closes it without calling back. */
class FileChooser
{
public:
    FileChooser (const juce::String& title, const juce::File& start, const juce::String& patterns,
                 juce::Component& over);
    ~FileChooser();

    /** Opens it; `done` gets the chosen files, none when cancelled. */
    void launch (int browserFlags, std::function<void (const juce::Array<juce::File>&)> done);

    /** JUCE's own chooser while it is open (for tests), else nullptr. */
    juce::FileChooserDialogBox* drawnBox() const;

private:
    struct Drawn;
    juce::String title, patterns;
    juce::File start;
    juce::Component::SafePointer<juce::Component> over;
    std::unique_ptr<juce::FileChooser> system;
    std::unique_ptr<Drawn> drawn;

    JUCE_DECLARE_NON_COPYABLE (FileChooser)
};
} // namespace ozm::popups
