#pragma once

#include "platform/SingleInstance.h"

namespace vlp::test
{

/** A single instance kept in memory: the test decides whether the claim is won and plays later starts through
    the handler the program installed. The handler runs at once, as the message thread would run it. */
class FakeSingleInstance final : public SingleInstance
{
public:
    bool claim() override { return claimWon; }
    bool handOver (const juce::StringArray& arguments) override
    {
        handedOver.push_back (arguments);
        return true;
    }
    void startListening (Handler h) override { handler = std::move (h); }
    void stopListening() override { handler = nullptr; }

    /** A later start with these arguments; false when nobody listens. */
    bool start (const juce::StringArray& arguments)
    {
        if (! handler)
            return false;
        handler (arguments);
        return true;
    }

    bool claimWon = true;
    std::vector<juce::StringArray> handedOver;
    Handler handler;
};

} // namespace vlp::test
