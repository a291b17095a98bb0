#include "analysis/Similarity.h"

#include <algorithm>

namespace ozm::analysis
{
std::vector<Neighbour> nearest (const SoundPrint& kick, const std::vector<const SoundPrint*>& candidates, size_t n)
{
    std::vector<Neighbour> all;
    all.reserve (candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i] != nullptr)
            all.push_back ({ i, soundDistance (kick, *candidates[i]) });

    const auto closer = [] (const Neighbour& a, const Neighbour& b)
    {
        return a.distance < b.distance || (a.distance == b.distance && a.index < b.index);
    };
    const auto keep = std::min (n, all.size());
    std::partial_sort (all.begin(), all.begin() + (std::ptrdiff_t) keep, all.end(), closer);
    all.resize (keep);
    return all;
}
} // namespace ozm::analysis
