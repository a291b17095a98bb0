/*
 * Draws two header strips of the browser, the key filter switch and the header of a like-list, and
 * handles the mouse on them. Only the hover flags are kept here: the rectangles, the texts and the
 * filter and scope states are read from the owner and its model on every event and paint, and
 * clicks are handed back to the owner. The owner's rectangles are in browser coordinates, so they
 * go through local() before they are tested or drawn.
 */
#include "editor/PresetBrowserPopup.h"
#include "editor/Popups.h"

#include "engine/TrackKey.h"
#include "theme/Colours.h"
#include "theme/Fonts.h"
#include "theme/TextFit.h"

namespace ozm
{
namespace
{
// Indexed by the LikeScope value, so the order must match that enum and the items in
// showScopeMenu().
const char* const scopeLabels[] = { "WHOLE LIBRARY", "MY KICKS", "ITS FOLDER" };
} // namespace

BrowserListHeaders::BrowserListHeaders (PresetBrowserPopup& o) : owner (o)
{
    setWantsKeyboardFocus (false);
}

juce::Rectangle<int> BrowserListHeaders::local (juce::Rectangle<int> inBrowser) const
{
    // With this component at (10, 40), a browser rectangle at (16, 43) becomes (6, 3). An empty
    // rectangle passes through unchanged, and the paint methods take it as a strip with nothing to
    // draw.
    return inBrowser.isEmpty() ? inBrowser : inBrowser - getPosition();
}

void BrowserListHeaders::mouseDown (const juce::MouseEvent& e)
{
    // The cross takes clicks up to 4 pixels outside its box; mouseMove() and getTooltip() use the
    // same margin, so highlight, tip and click agree. A popup-menu click does not close the
    // like-list, while the scope button and the filter switch answer to any mouse button.
    const auto p = e.getPosition();
    if (local (owner.likeScopeBounds()).contains (p))
        showScopeMenu();
    else if (local (owner.likeCloseBounds()).expanded (4).contains (p) && ! e.mods.isPopupMenu())
        owner.endKicksLike();
    else if (local (owner.keyFilterBounds).contains (p))
        owner.setKeyFilter (! owner.model.isKeyFilterOn());
}

void BrowserListHeaders::mouseMove (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    const bool close = local (owner.likeCloseBounds()).expanded (4).contains (p);
    const bool scope = local (owner.likeScopeBounds()).contains (p);
    const bool filter = local (owner.keyFilterBounds).contains (p);
    // Moves within one target change no flag, so a repaint happens only when the pointer enters or
    // leaves one.
    if (close != hoverClose || filter != hoverFilter || scope != hoverScope)
    {
        hoverClose = close;
        hoverScope = scope;
        hoverFilter = filter;
        repaint();
    }
}

void BrowserListHeaders::mouseExit (const juce::MouseEvent&)
{
    // No further move arrives once the pointer has left, so a highlight would stay lit without
    // this.
    if (hoverClose || hoverFilter || hoverScope)
    {
        hoverClose = hoverFilter = hoverScope = false;
        repaint();
    }
}

juce::String BrowserListHeaders::getTooltip()
{
    // One component holds several targets, so the tip is chosen by the pointer's position;
    // elsewhere the empty string means no tip.
    const auto p = getMouseXYRelative();
    if (local (owner.likeScopeBounds()).contains (p))
        return "Which kicks to rank: the whole library, only the kicks you added, or only the kicks in this kick's folder";
    if (local (owner.likeCloseBounds()).expanded (4).contains (p))
        return "Back to the list";
    if (local (owner.keyFilterBounds).contains (p))
        return owner.model.isKeyFilterOn() ? "Show every kick again"
                                           : "Show only the kicks that need at most two semitones of TUNE to land on the track's key";
    return {};
}

void BrowserListHeaders::showScopeMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Rank kicks from");
    const char* const items[] = { "The whole library", "My own kicks", "The kick's folder" };
    // Item ids start at 1 because a menu dismissed without a choice reports 0. The second item has
    // id 2 and comes back as scope 1, and the current scope is ticked.
    for (int s = 0; s < 3; ++s)
        menu.addItem (s + 1, items[s], true, (int) owner.model.getLikeScope() == s);
    popups::showMenu (menu, owner, owner.likeScopeBounds(), [safe = juce::Component::SafePointer<PresetBrowserPopup> (&owner)] (int result)
    {
        // The answer arrives through a callback, by which time the browser may have been deleted.
        if (safe != nullptr && result > 0)
            safe->setLikeScope ((LikeScope) (result - 1));
    });
}

void BrowserListHeaders::paint (juce::Graphics& g)
{
    // The strips are independent: each method returns early when its own rectangle is empty.
    paintKeyFilter (g);
    paintLikeHeader (g);
}

void BrowserListHeaders::paintKeyFilter (juce::Graphics& g)
{
    const auto strip = local (owner.keyFilterBounds);
    if (strip.isEmpty())
        return;

    const bool on = owner.model.isKeyFilterOn();
    const auto area = strip.reduced (6, 3);
    if (hoverFilter)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0a));
        g.fillRect (area);
    }

    // A switch: a rounded track with its knob to the right and in the accent when on.
    const juce::Rectangle<float> track ((float) area.getX() + 8.0f, (float) area.getCentreY() - 7.0f, 26.0f, 14.0f);
    g.setColour (on ? Colours::accent() : Colours::screenRule().brighter (0.35f));
    g.fillRoundedRectangle (track, 7.0f);
    g.setColour (on ? Colours::screenText() : Colours::muted());
    // The knob is 10 wide in a track of 26 by 14, which leaves 2 pixels around it at either end:
    // it starts 12 before the right edge when on, and 2 after the left edge when off.
    g.fillEllipse (on ? track.getRight() - 12.0f : track.getX() + 2.0f, track.getY() + 2.0f, 10.0f, 10.0f);

    g.setColour (on ? Colours::screenText() : Colours::muted());
    g.setFont (Fonts::semiBold (12.0f).withExtraKerningFactor (0.08f));
    // The 44 pixels on the left are the track's inset of 8, its width of 26 and a gap of 10.
    g.drawFittedText ("ONLY KICKS IN " + trackkey::name (owner.trackKey), area.withTrimmedLeft (44), juce::Justification::centredLeft, 1);

    // How far the analysis is, while kicks are left: the filter cannot know their keys yet.
    // Said once: a like-list's header below says it too.
    if (const auto progress = owner.model.analysingText(); progress.isNotEmpty() && ! owner.model.isShowingLike())
    {
        g.setColour (Colours::muted());
        g.setFont (Fonts::regular (11.0f));
        g.drawFittedText (progress, area.withTrimmedRight (6), juce::Justification::centredRight, 1);
    }

    g.setColour (Colours::screenRule().brighter (0.35f));
    // A one-pixel rule along the bottom of the full strip, below the hover fill, which ends 3
    // pixels higher; the 6 pixel inset lines up their ends.
    g.fillRect ((float) strip.getX() + 6.0f, (float) strip.getBottom() - 1.0f, (float) strip.getWidth() - 12.0f, 1.0f);
}

void BrowserListHeaders::paintLikeHeader (juce::Graphics& g)
{
    const auto header = local (owner.likeHeaderBounds);
    if (header.isEmpty())
        return;

    g.setColour (Colours::accent().withAlpha ((juce::uint8) 0x24));
    g.fillRect (header.reduced (6, 3));

    const auto scope = local (owner.likeScopeBounds());
    const auto progress = owner.model.analysingText();
    // The title ends 4 pixels before the scope button, so a long one is fitted into that width and
    // does not run under it.
    auto text = header.withTrimmedLeft (14).withRight (scope.getX() - 4);
    g.setColour (Colours::screenText());
    if (progress.isEmpty())
    {
        text::drawFitted (g, owner.model.likeHeader(), Fonts::semiBold (13.5f), text.toFloat(), juce::Justification::centredLeft, 1);
    }
    else
    {
        // The ranking knows only the kicks analysed so far.
        text::drawFitted (g, owner.model.likeHeader(), Fonts::semiBold (13.5f),
                          text.removeFromTop (text.getHeight() / 2 + 3).withTrimmedTop (3).toFloat(), juce::Justification::centredLeft, 1);
        // removeFromTop has already cut the title's part off the text area, so the progress gets
        // what is left. A header 34 high gives 20 to the title, 3 of them as top margin, and 14 to
        // this line.
        g.setColour (Colours::muted());
        g.setFont (Fonts::regular (11.0f));
        g.drawFittedText (progress, text, juce::Justification::topLeft, 1);
    }

    // Which kicks are ranked: a small menu button.
    g.setColour (hoverScope ? Colours::screenEdge().brighter (0.25f) : Colours::screenEdge());
    g.fillRoundedRectangle (scope.toFloat(), 4.0f);
    g.setColour (Colours::screenText());
    g.setFont (Fonts::semiBold (10.5f).withExtraKerningFactor (0.06f));
    g.drawFittedText (scopeLabels[(int) owner.model.getLikeScope()], scope.withTrimmedRight (12), juce::Justification::centred, 1);
    // The arrow is 6 wide, centred 11 pixels from the button's right edge, with its tip pointing
    // down.
    const float ax = (float) scope.getRight() - 11.0f, ay = (float) scope.getCentreY();
    juce::Path arrow;
    arrow.addTriangle (ax - 3.0f, ay - 1.5f, ax + 3.0f, ay - 1.5f, ax, ay + 2.0f);
    g.setColour (Colours::muted());
    g.fillPath (arrow);

    // The cross gets its plain box, without the 4 pixel margin of the mouse tests, so it lights up
    // slightly before the pointer reaches it.
    drawRemoveCross (g, local (owner.likeCloseBounds()), hoverClose);
}
} // namespace ozm
