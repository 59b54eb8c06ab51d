#include "RefusedStart.h"

#include "app/AppLog.h"
#include "app/VelloraApplication.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace vlp
{

namespace
{
    /** The framework's application for the one message box of a refused start: it ends when the box is closed. */
    class RefusedStartApplication final : public juce::JUCEApplication
    {
    public:
        explicit RefusedStartApplication (juce::String why) : reason (std::move (why)) {}

        const juce::String getApplicationName() override { return VelloraApplication::kName; }
        const juce::String getApplicationVersion() override { return VelloraApplication::kVersion; }
        bool moreThanOneInstanceAllowed() override { return true; }

        void initialise (const juce::String&) override
        {
            setApplicationReturnValue (1);

            // A display that cannot be reached after all: the log and stderr have said it.
            if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            {
                quit();
                return;
            }

            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, VelloraApplication::kName, reason,
                                                    {}, nullptr, juce::ModalCallbackFunction::create ([] (int) { quit(); }));
        }

        void shutdown() override {}
        void systemRequestedQuit() override { quit(); }
        void anotherInstanceStarted (const juce::String&) override {}

    private:
        const juce::String reason;
    };

    juce::String refusedReason; // handed to the application object that the framework creates

    juce::JUCEApplicationBase* createRefusedStartApplication()
    {
        return new RefusedStartApplication (refusedReason);
    }
} // namespace

void logRefusedStart (const juce::String& reason)
{
    if (auto log = openLog (getLogFile(), juce::String (VelloraApplication::kName) + " " + VelloraApplication::kVersion))
        log->logMessage (reason);
}

int refuseStart (const juce::String& reason, int argc, char* argv[])
{
    std::fputs ((reason + "\n").toRawUTF8(), stderr);
    logRefusedStart (reason);

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return 1;

    refusedReason = reason;
    juce::JUCEApplicationBase::createInstance = &createRefusedStartApplication;
    juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
    return 1;
}

} // namespace vlp
