#pragma once

#include "LocalSocketInstance.h"

#include <memory>

namespace vlp
{

/**
    One running program per login session and per home folder. The session's instance (in the runtime folder) is
    claimed first, as ever; then the home's, a lock and a socket in the program's folder of the home
    (~/.config/Vellora Pro), which a start with another runtime folder shares (a start outside the desktop session):
    two programs on one home would write the same settings and take each other's recordings apart. A start that
    loses the home's claim lets go of its session's and hands over through the home's socket; when the running
    program cannot be reached from there (another computer on the same home), the start is refused with a text
    that says so. Both locks are the kernel's: they go with the process, so a killed program blocks nothing.
*/
class SessionAndHomeInstance final : public SingleInstance
{
public:
    /** home may be nullptr: the home's folder takes no file (read-only), so no second program can write there. */
    SessionAndHomeInstance (std::unique_ptr<LocalSocketInstance> session, std::unique_ptr<LocalSocketInstance> home,
                            juce::File homeFolder);

    bool claim() override;
    juce::String getRefusal() const override;
    bool handOver (const juce::StringArray& arguments) override;
    juce::String getHandOverFailure() const override;
    void startListening (Handler handler) override;
    void stopListening() override;

private:
    std::unique_ptr<LocalSocketInstance> session, home;
    juce::File homeFolder;
    LocalSocketInstance* lostTo = nullptr; // the instance whose claim was lost

    JUCE_DECLARE_NON_COPYABLE (SessionAndHomeInstance)
};

} // namespace vlp
