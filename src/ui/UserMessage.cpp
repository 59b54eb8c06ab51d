/*
 * Hands each message to one handler shared by the whole program, or to a non-blocking alert window
 * while that handler is empty. A replacement takes effect from the next message on.
 */
#include "ui/UserMessage.h"

#include "ui/Dialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vlp::ui
{
namespace
{
    // Made empty on the first call and returned by reference, so that setMessageHandler can swap
    // it in place.
    MessageHandler& currentHandler()
    {
        static MessageHandler handler;
        return handler;
    }
} // namespace

void showMessage (MessageKind kind, const juce::String& title, const juce::String& message)
{
    if (const auto& handler = currentHandler())
    {
        handler (kind, title, message);
        return;
    }

    // Centred on the main window, wherever the desktop put it and whichever window is active.
    juce::AlertWindow::showMessageBoxAsync (kind == MessageKind::warning ? juce::MessageBoxIconType::WarningIcon
                                                                         : juce::MessageBoxIconType::InfoIcon,
                                            title, message, {}, getDialogParent());
}

MessageHandler setMessageHandler (MessageHandler handler)
{
    return std::exchange (currentHandler(), std::move (handler));
}

} // namespace vlp::ui
