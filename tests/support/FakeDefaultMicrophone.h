/*
 * Answers the DefaultMicrophone calls from a scripted list of sources and a default id held in
 * memory. A test fills the list with add and remove or sets the public fields directly; each
 * override looks at serverRunning before anything else.
 */
#pragma once

#include "platform/DefaultMicrophone.h"

#include <algorithm>

namespace vlp::test
{

/** A sound server as a test scripts it: its sources, its default, and whether it answers or refuses.
    Installed as the program's own for its lifetime. */
class FakeDefaultMicrophone final : public DefaultMicrophone
{
public:
    FakeDefaultMicrophone() { DefaultMicrophone::setCurrent (this); }
    ~FakeDefaultMicrophone() override { DefaultMicrophone::setCurrent (nullptr); }

    juce::String listSources (std::vector<SoundSource>& result) override
    {
        result.clear();
        if (! serverRunning)
            return noServerText();
        result = sources;
        return {};
    }

    juce::String getDefaultSourceId() override { return serverRunning ? defaultId : juce::String(); }

    juce::String setDefaultSource (const juce::String& id) override
    {
        // Counted ahead of the checks, so attempts that fail are included.
        ++setCalls;
        if (! serverRunning)
            return cannotOpenSettingsText();
        // An id that is not in sources is refused just as with refusing set, and defaultId keeps
        // its old value.
        if (refusing || std::none_of (sources.begin(), sources.end(), [&] (auto& s) { return s.id == id; }))
            return refusedText();
        defaultId = id;
        return {};
    }

    void add (const juce::String& id, const juce::String& description, bool isMonitor = false)
    {
        sources.push_back ({ id, description, isMonitor });
    }

    // Leaves defaultId alone, so the default can name a source that is no longer listed.
    void remove (const juce::String& id)
    {
        sources.erase (std::remove_if (sources.begin(), sources.end(), [&] (auto& s) { return s.id == id; }),
                       sources.end());
    }

    std::vector<SoundSource> sources;
    juce::String defaultId;
    bool serverRunning = true;
    bool refusing = false;
    int setCalls = 0;
};

} // namespace vlp::test
