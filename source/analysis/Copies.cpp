#include "analysis/Copies.h"

#include <algorithm>
#include <numeric>

namespace ozm::analysis
{
namespace
{
/** Silence has no print (all zeros), and every two silences would otherwise be copies. */
bool hasSound (const ContentPrint& p)
{
    return std::any_of (p.begin(), p.end(), [] (float v) { return v != 0.0f; });
}
} // namespace

std::vector<std::vector<int>> copyGroups (const std::vector<ContentPrint>& prints)
{
    const int n = (int) prints.size();
    std::vector<CopyKeys> key ((size_t) n);
    std::vector<bool> sounds ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        key[(size_t) i] = copyKeys (prints[(size_t) i]);
        sounds[(size_t) i] = hasSound (prints[(size_t) i]);
    }

    // Sorted by one key, each print is compared with those within that key's reach after it
    // whose other keys are within reach too: every pair sameRecording could take, and few others.
    std::vector<int> order ((size_t) n);
    std::iota (order.begin(), order.end(), 0);
    std::sort (order.begin(), order.end(), [&key] (int x, int y)
    {
        return key[(size_t) x].level < key[(size_t) y].level || (key[(size_t) x].level == key[(size_t) y].level && x < y);
    });

    // Every pair that is one recording, each print's partners in ascending order.
    std::vector<std::vector<int>> partners ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const int a = order[(size_t) i];
        const auto& ka = key[(size_t) a];
        for (int j = i + 1; j < n && key[(size_t) order[(size_t) j]].level - ka.level <= levelKeyReach; ++j)
        {
            const int b = order[(size_t) j];
            const auto& kb = key[(size_t) b];
            if (std::abs (kb.start - ka.start) > startKeyReach)
                continue;
            float apart = 0.0f;
            for (size_t m = 0; m < ka.wave.size(); ++m)
                apart += (kb.wave[m] - ka.wave[m]) * (kb.wave[m] - ka.wave[m]);
            if (apart > waveKeyReach * waveKeyReach)
                continue;
            if (sounds[(size_t) a] && sounds[(size_t) b] && sameRecording (prints[(size_t) a], prints[(size_t) b]))
            {
                partners[(size_t) a].push_back (b);
                partners[(size_t) b].push_back (a);
            }
        }
    }

    // In index order, each print joins the first group whose first member it matches, or
    // starts one: no member is more than one match from the first, so nothing chains.
    std::vector<int> groupLedBy ((size_t) n, -1);
    std::vector<std::vector<int>> groups;
    for (int i = 0; i < n; ++i)
    {
        auto& mine = partners[(size_t) i];
        std::sort (mine.begin(), mine.end());
        int joined = -1;
        for (const int p : mine)
        {
            if (p > i)
                break;
            if (groupLedBy[(size_t) p] >= 0)
            {
                joined = groupLedBy[(size_t) p];
                break;
            }
        }
        if (joined < 0)
        {
            joined = groupLedBy[(size_t) i] = (int) groups.size();
            groups.emplace_back();
        }
        groups[(size_t) joined].push_back (i);
    }

    groups.erase (std::remove_if (groups.begin(), groups.end(), [] (const auto& g) { return g.size() < 2; }), groups.end());
    return groups;
}
} // namespace ozm::analysis
