// hostutil::settleWindowEvents (HostUtils.h), apart from the tests: X11's headers define names
// (None, Bool, Status) that clash with GoogleTest's.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace hostutil
{
void settleWindowEvents()
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    auto* x11 = juce::X11Symbols::getInstance();
    if (display == nullptr)
        return;

    for (int round = 0; round < 100; ++round)
    {
        int pending = 0;
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            x11->xSync (display, False); // the server has answered every request made so far
            pending = x11->xPending (display);
        }
        // XSync read the events in, so the connection need not be readable any more: the event
        // loop is asked to handle them now.
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (x11->xConnectionNumber (display));

        // Messages are run in order: once this one has run, so have the calls the events posted.
        bool ran = false;
        juce::MessageManager::callAsync ([&ran] { ran = true; });
        while (! ran)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        if (pending == 0)
            break;
    }
}
} // namespace hostutil
