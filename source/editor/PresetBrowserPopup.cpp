#include "PresetBrowserPopup.h"

#include "library/FavoritesStore.h"
#include "theme/Colours.h"

namespace ozm
{
void drawFavoriteStar (juce::Graphics& g, juce::Rectangle<float> area, bool filled, bool hot)
{
    const auto c = area.getCentre();
    const float outer = 0.48f * area.getWidth();
    const float inner = 0.42f * outer;

    juce::Path star;
    for (int i = 0; i < 10; ++i)
    {
        const float radius = (i % 2 == 0) ? outer : inner;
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

PresetBrowserPopup::PresetBrowserPopup()
{
    setWantsKeyboardFocus (true);
}

void PresetBrowserPopup::setEntries (std::vector<Entry> newEntries, const juce::StringArray& newFolders)
{
    entries = std::move (newEntries);
    folders = newFolders;
    if (currentFolder.isNotEmpty() && ! folders.contains (currentFolder))
        currentFolder = {};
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

void PresetBrowserPopup::hide()
{
    pendingFile = {};
    setVisible (false);
}

void PresetBrowserPopup::layout() {}

void PresetBrowserPopup::setActiveTab (Tab tab)
{
    if (tab == activeTab)
        return;
    activeTab = tab;
    scrollY = 0;
    clampScroll();
    repaint();
    if (onFolderOpened)
        onFolderOpened();
}

void PresetBrowserPopup::openFolder (const juce::String& path)
{
    if (path == currentFolder)
        return;
    currentFolder = path;
    scrollY = 0;
    clampScroll();
    repaint();
    if (onFolderOpened)
        onFolderOpened();
}

std::vector<const PresetBrowserPopup::Entry*> PresetBrowserPopup::activeList() const
{
    std::vector<const Entry*> list;
    list.reserve (entries.size());
    for (const auto& e : entries)
        list.push_back (&e);
    return list;
}

std::vector<PresetBrowserPopup::Row> PresetBrowserPopup::activeRows() const
{
    std::vector<Row> rows;
    for (const auto* e : activeList())
        rows.push_back ({ 2, e, {} });
    return rows;
}

void PresetBrowserPopup::clampScroll()
{
    const int rows = (int) activeRows().size();
    scrollY = juce::jlimit (0, juce::jmax (0, rows * rowHeight - listBounds.getHeight()), scrollY);
}
} // namespace ozm
