/*
 * Parameters are registered, looked up and stored in the state tree under these IDs, so renaming
 * one orphans values saved under it.
 */
#pragma once

namespace ozm::ParamIDs
{
inline constexpr const char* transientAmount = "transientAmount";
inline constexpr const char* punchAmount     = "punchAmount";
inline constexpr const char* lengthAmount    = "lengthAmount";
inline constexpr const char* toneAmount      = "toneAmount";
inline constexpr const char* tuneSemitones   = "tuneSemitones";
inline constexpr const char* outputGainDb    = "outputGainDb";
} // namespace ozm::ParamIDs
