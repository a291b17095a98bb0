/*
 * Scores the audible candidates against one kick in a single pass, then sorts only as far as the
 * part that is returned.
 */
#include "analysis/Similarity.h"

#include <algorithm>

namespace ozm::analysis
{
namespace
{
/** Silence has no print (all zeros): it sounds like nothing, and nothing like it. */
bool hasSound (const SoundPrint& p)
{
    return std::any_of (p.begin(), p.end(), [] (float v) { return v != 0.0f; });
}
} // namespace

std::vector<Neighbour> nearest (const SoundPrint& kick, const std::vector<const SoundPrint*>& candidates, size_t n)
{
    std::vector<Neighbour> all;
    if (! hasSound (kick))
        return all;
    all.reserve (candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i] != nullptr && hasSound (*candidates[i]))
            all.push_back ({ i, soundDistance (kick, *candidates[i]) });

    const auto closer = [] (const Neighbour& a, const Neighbour& b)
    {
        // The index settles equal distances, since partial_sort keeps no order among equals.
        return a.distance < b.distance || (a.distance == b.distance && a.index < b.index);
    };
    // Asking for 10 of 3 scored candidates gives 3; a larger keep would put the sort's middle past
    // the end.
    const auto keep = std::min (n, all.size());
    std::partial_sort (all.begin(), all.begin() + (std::ptrdiff_t) keep, all.end(), closer);
    all.resize (keep);
    return all;
}
} // namespace ozm::analysis
