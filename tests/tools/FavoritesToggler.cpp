// Helper for the favourites tests: a separate process that toggles favourites through
// ozm::FavoritesStore against the machine folder under $HOME, so several of them can race
// on one shared favorites.xml.
//
// Usage: dov_favorites_toggler <id prefix> <count> [start time, ms since epoch]
// Toggles "<prefix>00", "<prefix>01", ... (count ids, once each), after waiting for the start
// time so that all children begin together. Exit code 0 on success, 1 on bad arguments.

#include "library/FavoritesStore.h"

#include <juce_core/juce_core.h>

int main (int argc, char** argv)
{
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
        store.toggleFavorite (prefix + juce::String (i).paddedLeft ('0', 2));

    return 0;
}
