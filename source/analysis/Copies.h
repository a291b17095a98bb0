#pragma once

#include "analysis/ContentPrint.h"

#include <vector>

namespace ozm::analysis
{
/** Indices of the prints grouped by recording, the one grouping the copies search, the import
    notice and dov-kicks duplicates share.

    Every member of a group is one recording with its first member by sameRecording: a print
    joins the first group whose first member it matches, so a chain of near neighbours (A like
    B, B like C) never puts A and C together, and two members are never further apart than two
    copies' tolerance. Candidates come from a sweep over the prints sorted by copyKeys, whose
    reach covers every pair sameRecording could accept, so no boundary of a key splits a group.

    A silent kick (a print of zeros) is in no group. Each group has two or more members in ascending order; groups are ordered by their first
    member. */
std::vector<std::vector<int>> copyGroups (const std::vector<ContentPrint>& prints);
} // namespace ozm::analysis
