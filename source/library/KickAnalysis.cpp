#include "library/KickAnalysis.h"

// Placeholder implementation: replaced by the real analysis.
namespace ozm::analysis
{
KickAnalysis analyseFile (const juce::File&) { return {}; }
KickAnalysis analyseAudio (const juce::AudioBuffer<float>&, double) { return {}; }
float soundDistance (const SoundPrint&, const SoundPrint&) noexcept { return 0.0f; }
bool sameRecording (const ContentPrint&, const ContentPrint&) noexcept { return false; }
std::vector<std::vector<int>> duplicateGroups (const std::vector<ContentPrint>&) { return {}; }
} // namespace ozm::analysis
