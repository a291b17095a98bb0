#pragma once

#include "analysis/AnalysisStore.h"

#include <juce_core/juce_core.h>

#include <type_traits>
#include <utility>
#include <vector>

namespace ozm::analysis
{
/** Sharing the analysis between processes: before analysing kicks a process claims them in the
    store for a lease, and only the kicks it then holds are its to analyse; the others are being
    analysed elsewhere (or are current already). A killed process's lease runs out, so nothing is
    claimed for ever. A store without claims grants every kick (each process analyses alone). */
namespace detail
{
    template <typename Store>
    auto claim (Store& store, const std::vector<juce::String>& paths, int leaseMs, int) -> decltype (store.claim (paths, leaseMs))
    {
        return store.claim (paths, leaseMs);
    }

    template <typename Store>
    std::vector<juce::String> claim (Store&, const std::vector<juce::String>& paths, int, long)
    {
        return paths;
    }

    template <typename Store>
    auto release (Store& store, const std::vector<juce::String>& paths, int) -> decltype (store.releaseClaims (paths))
    {
        store.releaseClaims (paths);
    }

    template <typename Store>
    void release (Store&, const std::vector<juce::String>&, long) {}
} // namespace detail

/** The paths this process now holds for leaseMs. */
inline std::vector<juce::String> claim (AnalysisStore& store, const std::vector<juce::String>& paths, int leaseMs)
{
    return detail::claim (store, paths, leaseMs, 0);
}

/** Gives up claims before their lease is out (the rows are written, or the work is dropped). */
inline void releaseClaims (AnalysisStore& store, const std::vector<juce::String>& paths)
{
    detail::release (store, paths, 0);
}

template <typename Store, typename = void>
struct SharesWork : std::false_type {};
template <typename Store>
struct SharesWork<Store, std::void_t<decltype (std::declval<Store&>().claim (std::declval<const std::vector<juce::String>&>(), 0))>>
    : std::true_type {};

/** True when the store shares work between processes. */
constexpr bool storeSharesWork = SharesWork<AnalysisStore>::value;
} // namespace ozm::analysis
