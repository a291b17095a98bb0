#pragma once

#include "analysis/SoundPrint.h"

#include <cstddef>
#include <vector>

namespace ozm::analysis
{
/** One candidate of a similarity query. */
struct Neighbour
{
    size_t index = 0;    // into the candidates
    float distance = 0.0f;
};

/** The ranking "Kicks like this" and dov-kicks similar share: the n candidates that sound most
    like the kick by soundDistance, nearest first, ties by index; null and silent candidates
    (prints of zeros) left out, and a silent kick has none. */
std::vector<Neighbour> nearest (const SoundPrint& kick, const std::vector<const SoundPrint*>& candidates, size_t n);
} // namespace ozm::analysis
