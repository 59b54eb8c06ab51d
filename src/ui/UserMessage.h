#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace vlp::ui
{

/** How a message box looks: an information or a failure. */
enum class MessageKind
{
    information,
    warning
};

/** Shows a message to the user without blocking (an alert window whose texts the look-and-feel translates).
    Every failure the interface reports goes through here. Message thread only. */
void showMessage (MessageKind kind, const juce::String& title, const juce::String& message);

using MessageHandler = std::function<void (MessageKind, const juce::String& title, const juce::String& message)>;

/** Replaces how messages are shown (tests record them instead); an empty handler restores the alert window.
    Returns the handler that was set before. */
MessageHandler setMessageHandler (MessageHandler handler);

} // namespace vlp::ui
