/*
 * Checks that a replaced message handler gets each message in order, and that setMessageHandler
 * returns the handler it displaces, so a caller can put it back.
 */
#include "UiTestSupport.h"

#include "ui/UserMessage.h"

namespace vlp::ui
{

TEST (UserMessage, AReplacedHandlerReceivesEveryMessageAndCanBeRestored)
{
    struct Shown
    {
        MessageKind kind;
        juce::String title, message;
    };
    std::vector<Shown> shown;

    const auto previous = setMessageHandler ([&] (MessageKind kind, const juce::String& title, const juce::String& message)
                                             { shown.push_back ({ kind, title, message }); });
    EXPECT_FALSE (previous);

    showMessage (MessageKind::warning, "Achtung", "Export fehlgeschlagen.");
    showMessage (MessageKind::information, "Sicherung", "Sicherung gespeichert.");

    ASSERT_EQ (shown.size(), 2u);
    EXPECT_EQ (shown[0].kind, MessageKind::warning);
    EXPECT_EQ (shown[0].message, "Export fehlgeschlagen.");
    EXPECT_EQ (shown[1].title, "Sicherung");

    // The recording lambda refers to the local list, so it is taken out before the list goes away.
    const auto mine = setMessageHandler (previous);
    EXPECT_TRUE (mine);
}

} // namespace vlp::ui
