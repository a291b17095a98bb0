#pragma once

#include "DisplayLock.h"

#include "BareXServer.h"
#include "editor/PluginEditor.h"
#include "engine/PluginProcessor.h"
#include "theme/Colours.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace gui
{
/** Puts a top-level component in a real window and feeds it input through the window's peer,
    the way the platform layer does: hit-testing, enter/exit, drags, double-clicks and focus all
    go through the framework. Positions are in the component's own coordinates. */
class OnScreen
{
public:
    explicit OnScreen (juce::Component& c) : component (c)
    {
        holdTheDisplay();
        seedWindowManagerAtoms();
        // A top-level window asks for its own flags (JUCE asserts on any others).
        if (auto* window = dynamic_cast<juce::TopLevelWindow*> (&component))
            window->addToDesktop();
        else
            component.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        component.setVisible (true);
        peer = component.getPeer();
        // The window is mapped and focused asynchronously: wait until the framework has seen
        // the focus arrive, or its late arrival would move the focus back to the window mid-test
        // (as if the user had clicked elsewhere).
        for (int i = 0; i < 100 && ! focusWindow (peer->getNativeHandle()); ++i)
            pump (5);
        for (int i = 0; i < 100 && ! component.hasKeyboardFocus (true); ++i)
            pump (5);
        pump();
    }

    ~OnScreen()
    {
        juce::ModifierKeys::currentModifiers = {};
        component.removeFromDesktop();
    }

    void move (juce::Point<float> p, juce::ModifierKeys mods = {})     { send (p, mods.withoutMouseButtons()); }

    /** Moves the system's pointer too, for what asks the system where it is (tooltips). The
        server reports that move as an event of its own, which is let through before going on,
        so it cannot arrive late, after later synthesised events. */
    void pointAt (juce::Point<float> p)
    {
        juce::Desktop::setMousePosition (component.localPointToGlobal (p).roundToInt());
        pump (30);
        move (p);
    }
    void down (juce::Point<float> p, juce::ModifierKeys mods = {})     { send (p, mods.withFlags (juce::ModifierKeys::leftButtonModifier)); }
    void dragTo (juce::Point<float> p, juce::ModifierKeys mods = {})   { send (p, mods.withFlags (juce::ModifierKeys::leftButtonModifier)); }
    void up (juce::Point<float> p, juce::ModifierKeys mods = {})       { send (p, mods.withoutMouseButtons()); }

    void click (juce::Point<float> p, juce::ModifierKeys mods = {})
    {
        move (p, mods);
        down (p, mods);
        up (p, mods);
        time += 500; // far enough apart that two clicks are not a double-click
    }

    /** A right-click at p, then the menu's item-th entry (from 1) chosen with the arrow keys and
        Return; false when no menu opened. */
    bool chooseFromMenu (juce::Point<float> p, int item)
    {
        click (p, juce::ModifierKeys::rightButtonModifier);
        pump();
        if (juce::Component::getCurrentlyModalComponent() == nullptr)
            return false;
        for (int i = 0; i < item; ++i)
            key (juce::KeyPress (juce::KeyPress::downKey));
        key (juce::KeyPress (juce::KeyPress::returnKey));
        pump (50);
        return true;
    }

    void doubleClick (juce::Point<float> p)
    {
        move (p);
        down (p);
        up (p);
        time += 50;
        down (p);
        up (p);
        time += 500;
    }

    void wheel (juce::Point<float> p, float deltaY, juce::ModifierKeys mods = {}, float deltaX = 0.0f, bool reversed = false)
    {
        move (p, mods);
        juce::MouseWheelDetails w;
        w.deltaX = deltaX;
        w.deltaY = deltaY;
        w.isReversed = reversed;
        w.isSmooth = false;
        w.isInertial = false;
        juce::ModifierKeys::currentModifiers = mods;
        peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, p, time += 100, w);
        juce::ModifierKeys::currentModifiers = {};
    }

    bool key (const juce::KeyPress& k)
    {
        juce::ModifierKeys::currentModifiers = k.getModifiers();
        const bool used = peer->handleKeyPress (k);
        juce::ModifierKeys::currentModifiers = {};
        return used;
    }

    static void pump (int ms = 20) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    juce::ComponentPeer* peer = nullptr;

private:
    static void holdTheDisplay() { testutil::holdTheDisplay(); }

    void send (juce::Point<float> p, juce::ModifierKeys mods)
    {
        juce::ModifierKeys::currentModifiers = mods;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                time += 10);
    }

    juce::Component& component;
    juce::int64 time = juce::Time::currentTimeMillis();
};

/** Renders a component and its children as the screen would show them. */
inline juce::Image render (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

/** Sets the theme for a test and puts the light theme back afterwards. */
struct ThemeScope
{
    explicit ThemeScope (bool dark) { ozm::Colours::detail::darkModeFlag() = dark; }
    ~ThemeScope() { ozm::Colours::detail::darkModeFlag() = false; }
};

inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()),
                       std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()));
}
/** The window tests show every size: the display must hold a 200 % window and a frame
    (with-display.sh makes one of 1920 x 1600). */
inline void requireRoomFor200Percent()
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    ASSERT_GE (display->userArea.getHeight(), 1420 + DovAudioProcessorEditor::unmeasuredFrameHeight)
        << "run the window tests on a display of at least 800 x 1476 (tests/gui/with-display.sh)";
}
} // namespace gui
