#pragma once

namespace ozm::analysis
{
/** How much of the library the store holds current analyses for. */
struct Progress
{
    int analysed = 0;
    int total = 0;

    bool complete() const noexcept { return analysed >= total; }
};
} // namespace ozm::analysis
