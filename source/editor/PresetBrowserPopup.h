#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace ozm
{
/** The favourite star of the kick bar and the browser rows. */
void drawFavoriteStar (juce::Graphics&, juce::Rectangle<float> area, bool filled, bool hot);

/** The kick browser overlay. This holds the model the main panel relies on (entries, the
    active list and rows, the current kick, scrolling); the overlay's own drawing and
    interaction live here too once the browser is built. */
class PresetBrowserPopup : public juce::Component
{
public:
    struct Entry
    {
        juce::File file;
        juce::String name;
        juce::String id;
        bool isUser = false;
        juce::String folder;
    };

    enum class Tab { allKicks, favorites, user };

    struct Row
    {
        int kind = 2; // 0 back, 1 folder, 2 kick
        const Entry* entry = nullptr;
        juce::String folder;
    };

    PresetBrowserPopup();

    void setEntries (std::vector<Entry> newEntries, const juce::StringArray& newFolders);
    void setCurrentFile (const juce::File&);
    void hide();
    void layout();
    void setActiveTab (Tab);
    void openFolder (const juce::String& path);
    void refreshThemeColours() {}

    std::vector<const Entry*> activeList() const;
    std::vector<Row> activeRows() const;
    void clampScroll();

    std::function<void (const juce::File&)> onKickChosen;
    std::function<void()> onChanged, onFolderOpened;
    std::function<void (const juce::String&)> onAddKicks, onCreateFolder, onDeleteFolder;
    std::function<void (const juce::File&)> onRemoveKick;
    std::function<void (const juce::File&, const juce::String&)> onMoveKick;

    std::vector<Entry> entries;
    juce::StringArray folders;
    Tab activeTab = Tab::allKicks;
    juce::String currentFolder;
    juce::String currentId;
    int scrollY = 0;
    juce::String pendingFile;
    juce::Rectangle<int> listBounds { 21, 201, 358, 329 };

    static constexpr int rowHeight = 30;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowserPopup)
};
} // namespace ozm
