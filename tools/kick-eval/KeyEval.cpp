#include "KickEval.h"

#include <iostream>

namespace ozm::eval
{
int runKeyEval (const juce::StringArray& folders)
{
    std::cout << "key evaluation: not written yet (" << folders.size() << " folders)\n";
    return 0;
}
} // namespace ozm::eval
