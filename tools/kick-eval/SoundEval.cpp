#include "KickEval.h"

#include <iostream>

namespace ozm::eval
{
int runSoundEval (const juce::StringArray& folders)
{
    std::cout << "sound evaluation: not written yet (" << folders.size() << " folders)\n";
    return 0;
}
} // namespace ozm::eval
