// The main function of the account tests under ThreadSanitizer: GoogleTest's, then the framework's own shutdown,
// so that its timer thread has ended before the process's static objects go.

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const int result = RUN_ALL_TESTS();
    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
    return result;
}
