/*
 * Opens menus, tooltip windows and a file chooser over the host that a caller's component belongs
 * to, and reports choices later through callbacks. FileChooser keeps at most one chooser: launch()
 * drops the previous one, then uses the platform's dialog or builds a Drawn, whose look, filter,
 * browser and box depend on one another. Answers arrive after launch() has returned, so the drawn
 * chooser's callback first checks that its box still exists.
 */
#include "Popups.h"

#include "theme/Colours.h"
#include "theme/Fonts.h"
#include "theme/OZMLookAndFeel.h"

namespace ozm::popups
{
void showMenu (juce::PopupMenu menu, juce::Component& c, juce::Rectangle<int> area,
               std::function<void (int)> chosen, int minimumWidth)
{
    // The menu was passed by value, so setting its look here leaves the caller's own menu as it
    // was.
    menu.setLookAndFeel (&c.getLookAndFeel());
    // The target in true screen pixels: the menu converts it into the host's own coordinates.
    const auto options = juce::PopupMenu::Options()
                             .withParentComponent (&hostOf (c))
                             .withTargetScreenArea (c.localAreaToGlobal (area))
                             .withMinimumWidth (minimumWidth);
    menu.showMenuAsync (options, [done = std::move (chosen)] (int result)
    {
        // An empty function would throw when called. A dismissed menu is reported too, as 0.
        if (done)
            done (result);
    });
}

void showMenuAt (juce::PopupMenu menu, juce::Component& c, juce::Point<int> at, std::function<void (int)> chosen)
{
    // The point becomes a 1 x 1 target area, still in c's coordinates; showMenu() turns it into
    // screen coordinates.
    showMenu (std::move (menu), c, { at.x, at.y, 1, 1 }, std::move (chosen));
}

std::unique_ptr<juce::TooltipWindow> makeTooltipWindow (juce::Component& host)
{
    auto window = std::make_unique<juce::TooltipWindow> (&host);
    // The look is read once, here. If the host is given another look later, the tooltip window
    // keeps this one.
    window->setLookAndFeel (&host.getLookAndFeel());
    window->setOpaque (false); // the box's rounded corners show what is under it
    return window;
}

//==============================================================================
/** JUCE's own chooser box, as a window of its own at the scale of what it opened over. */
struct FileChooser::Drawn
{
    /** The window's look with the palette's screen colours for what a chooser is made of: a
        screen like the browser's, in the theme the chooser opened in. */
    struct Look : OZMLookAndFeel
    {
        // The colours are copied in as values, so a theme change while the chooser is open does
        // not reach it. The next chooser builds a new Look and picks up the new theme.
        Look()
        {
            using namespace Colours;
            setDefaultSansSerifTypeface (Fonts::regular (14.0f).getTypefacePtr());
            for (const auto& [id, colour] : std::initializer_list<std::pair<int, juce::Colour>> {
                     { juce::ResizableWindow::backgroundColourId, screen() },
                     { juce::AlertWindow::backgroundColourId, screen() },
                     { juce::FileChooserDialogBox::titleTextColourId, screenText() },
                     { juce::FileBrowserComponent::currentPathBoxBackgroundColourId, screenEdge() },
                     { juce::FileBrowserComponent::currentPathBoxTextColourId, screenText() },
                     { juce::FileBrowserComponent::currentPathBoxArrowColourId, muted() },
                     { juce::FileBrowserComponent::filenameBoxBackgroundColourId, screenEdge() },
                     { juce::FileBrowserComponent::filenameBoxTextColourId, screenText() },
                     { juce::DirectoryContentsDisplayComponent::highlightColourId, accent().withAlpha ((juce::uint8) 0x38) },
                     { juce::DirectoryContentsDisplayComponent::textColourId, screenText() },
                     { juce::DirectoryContentsDisplayComponent::highlightedTextColourId, accentHot() },
                     { juce::ListBox::backgroundColourId, screen().brighter (0.06f) },
                     { juce::ListBox::outlineColourId, screenEdge() },
                     { juce::ScrollBar::thumbColourId, muted() },
                     { juce::TextButton::buttonColourId, screenEdge() },
                     { juce::TextButton::buttonOnColourId, accent() },
                     { juce::TextButton::textColourOffId, screenText() },
                     { juce::TextButton::textColourOnId, onAccent() },
                     { juce::TextEditor::backgroundColourId, screenEdge() },
                     { juce::TextEditor::textColourId, screenText() },
                     { juce::TextEditor::outlineColourId, screenEdge() },
                     { juce::TextEditor::focusedOutlineColourId, accent() },
                     { juce::Label::textColourId, muted() },
                     { juce::DrawableButton::textColourId, screenText() } })
                setColour (id, colour);
        }

        juce::AttributedString createFileChooserHeaderText (const juce::String& title, const juce::String& instructions) override
        {
            juce::AttributedString s;
            s.setJustification (juce::Justification::centred);
            s.append (title + "\n\n", Fonts::bold (17.0f), Colours::screenText());
            s.append (instructions, Fonts::regular (14.0f), Colours::screenText());
            return s;
        }
    };


    // JUCE's own default size for the box.
    static constexpr int defaultWidth = 600, defaultHeight = 500;

    struct Box : juce::FileChooserDialogBox
    {
        Box (const juce::String& title, juce::FileBrowserComponent& browser, float s)
            : juce::FileChooserDialogBox (title, {}, browser, false,
                                          browser.findColour (juce::AlertWindow::backgroundColourId)),
              scale (s)
        {
        }

        // The constructor was given the host's scale divided by the global one, so multiplying by
        // the global factor here gives the host's scale back. With a host at 1.5 and a global
        // factor of 2, scale is 0.75 and the result is 1.5.
        float getDesktopScaleFactor() const override
        {
            return scale * juce::Desktop::getInstance().getGlobalScaleFactor();
        }

        const float scale;
    };

    Drawn (int flags, const juce::String& title, const juce::File& start, const juce::String& patterns, juce::Component& host)
        : filter (patterns, (flags & juce::FileBrowserComponent::canSelectDirectories) != 0 ? "*" : "", {}), // folders chosen too, as JUCE's own chooser allows
          browser (flags, start, &filter, nullptr),
          box (title, browser, scaleOf (host) / juce::Desktop::getInstance().getGlobalScaleFactor())
    {
        box.setLookAndFeel (&look);
        // The box took its background from the browser before any look was set on it, so that
        // colour came from the default look. It is replaced here with the chooser's own.
        box.setBackgroundColour (look.findColour (juce::AlertWindow::backgroundColourId));
    }

    ~Drawn()
    {
        // Leaving the modal state queues the callback, which finds the box gone and returns
        // without an answer. The look has to be detached before the look member is destroyed.
        box.exitModalState (0);
        box.setLookAndFeel (nullptr);
    }

    // The order of these members matters: the browser points at the filter and the box refers to
    // the browser and the look. Members are destroyed in reverse, so the box goes first.
    Look look;
    juce::WildcardFileFilter filter;
    juce::FileBrowserComponent browser;
    Box box;
};

// The host is looked up once and held weakly. If it is deleted before launch(), the pointer turns
// null and the platform chooser is used.
FileChooser::FileChooser (const juce::String& t, const juce::File& s, const juce::String& p, juce::Component& c)
    : title (t), patterns (p), start (s), over (&hostOf (c))
{
}

// Defined here because unique_ptr needs the complete Drawn type to delete it.
FileChooser::~FileChooser() = default;

void FileChooser::launch (int flags, std::function<void (const juce::Array<juce::File>&)> done)
{
    drawn.reset();
    system.reset();

    if (juce::FileChooser::isPlatformDialogAvailable() || over == nullptr)
    {
        system = std::make_unique<juce::FileChooser> (title, start, patterns);
        system->launchAsync (flags, [done = std::move (done)] (const juce::FileChooser& chooser)
        {
            if (done)
                done (chooser.getResults());
        });
        return;
    }

    drawn = std::make_unique<Drawn> (flags, title, start, patterns, *over);
    auto& box = drawn->box;
    box.centreAroundComponent (over.getComponent(), Drawn::defaultWidth, Drawn::defaultHeight);

    // Called later, by the modal manager: the box may be gone by then, and this with it.
    auto safe = juce::Component::SafePointer<juce::Component> (&box);
    // The final false stops JUCE from deleting the box on dismissal: it is a member of Drawn and
    // goes with it.
    box.enterModalState (true, juce::ModalCallbackFunction::create ([this, safe, done = std::move (done)] (int result)
    {
        if (safe == nullptr)
            return;
        // The files are collected before drawn is reset, since the browser dies with it. The call
        // to done comes last and nothing here touches the chooser afterwards.
        juce::Array<juce::File> files;
        if (result != 0)
            for (int i = 0; i < drawn->browser.getNumSelectedFiles(); ++i)
                files.add (drawn->browser.getSelectedFile (i));
        drawn.reset(); // closed, as JUCE's own chooser closes once it has answered
        if (done)
            done (files);
    }), false);
}

juce::FileChooserDialogBox* FileChooser::drawnBox() const
{
    // A box that exists but is not on screen counts as closed.
    return drawn != nullptr && drawn->box.isShowing() ? &drawn->box : nullptr;
}
} // namespace ozm::popups
