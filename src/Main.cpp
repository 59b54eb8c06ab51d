// The program's entry point: one running Vellora Pro per user, then the framework's application loop.

#include "app/CommandLine.h"
#include "app/RefusedStart.h"
#include "app/VelloraApplication.h"
#include "platform/SingleInstance.h"

namespace
{
    /** The instance claimed in main, handed to the application object when the framework creates it. */
    std::unique_ptr<vlp::SingleInstance> claimedInstance;

    juce::JUCEApplicationBase* createApplication()
    {
        return new vlp::VelloraApplication (std::move (claimedInstance));
    }
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::CharPointer_UTF8 (argv[i]));

    // Screenshot mode renders pictures and ends: it runs beside a running program and claims nothing.
    if (! vlp::CommandLine::fromArguments (arguments).isScreenshotMode())
    {
        claimedInstance = vlp::SingleInstance::createForUser();
        if (! claimedInstance->claim())
        {
            if (const auto refusal = claimedInstance->getRefusal(); refusal.isNotEmpty())
                return vlp::refuseStart (refusal, argc, argv);

            if (claimedInstance->handOver (arguments))
                return 0;

            if (const auto failure = claimedInstance->getHandOverFailure(); failure.isNotEmpty())
                return vlp::refuseStart (failure, argc, argv);
            return vlp::refuseStart (juce::String::fromUTF8 ("Vellora Pro läuft bereits, antwortet aber nicht."), argc, argv);
        }
    }

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
