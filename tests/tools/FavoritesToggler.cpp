// Helper for the favourites tests: a separate process that toggles favourites through
// ozm::FavoritesStore against the machine folder under $HOME, so several of them can race
// on one shared favorites.xml.
//
// Usage: dov_favorites_toggler [--ui] <id prefix> <count> [start time, ms since epoch]
// Toggles "<prefix>00", "<prefix>01", ... (count ids, once each), after waiting for the start
// time so that all children begin together. With --ui it saves each of those names as a UI
// preference ("1") in ui.xml instead. Exit code 0 on success, 1 on bad arguments.

#include "library/FavoritesStore.h"
#include "library/UiPrefs.h"

#include <juce_core/juce_core.h>

int main (int argc, char** argv)
{
    const bool ui = argc > 1 && juce::String (argv[1]) == "--ui";
    if (ui)
    {
        --argc;
        ++argv;
    }
    if (argc < 3)
        return 1;

    const auto prefix = juce::String::fromUTF8 (argv[1]);
    const int count = juce::String (argv[2]).getIntValue();
    const juce::int64 startAt = argc > 3 ? juce::String (argv[3]).getLargeIntValue() : 0;
    if (prefix.isEmpty() || count <= 0)
        return 1;

    while (juce::Time::currentTimeMillis() < startAt)
        juce::Thread::sleep (1);

    ozm::FavoritesStore store;
    for (int i = 0; i < count; ++i)
    {
        const auto name = prefix + juce::String (i).paddedLeft ('0', 2);
        if (ui)
            ozm::UiPrefs::save (name, true);
        else
            store.toggleFavorite (name);
    }

    return 0;
}
