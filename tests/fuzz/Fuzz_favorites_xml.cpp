// "favorites.xml", read by every instance and rewritten on each toggle.
#include "FuzzSupport.h"
#include "library/LibraryPaths.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& proc = fuzz::processor();
    const auto f = ozm::paths::machineFolder().getChildFile ("favorites.xml");
    f.getParentDirectory().createDirectory();
    f.replaceWithData (data, size);
    proc.favoritesStore.refresh();
    proc.favoritesStore.toggleFavorite ("Kick 1.wav");
    return 0;
}
