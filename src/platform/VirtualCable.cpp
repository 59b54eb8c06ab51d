/*
 * Builds a virtual audio cable from two sound-server modules: a mono sink and a source that reads
 * the sink's monitor. One table, kModules, feeds both ways to get it: create() loads the modules
 * through a PulseSession, and commands() writes the same as shell lines. create() returns the
 * empty text on success and a German message otherwise.
 */
#include "VirtualCable.h"

#include "PulseSession.h"

namespace vlp
{

namespace
{
    struct Module
    {
        const char* name;
        const char* arguments;  // before the property list
        const char* properties; // the property list's key
        const char* description;

        /** The arguments as the server takes them; the description is quoted inside the property list so that
            PulseAudio and PipeWire both keep its blank. */
        juce::String forServer() const
        {
            return juce::String (arguments) + " " + properties + "='device.description=\"" + description + "\"'";
        }

        /** The same as one shell command. */
        juce::String asCommand() const
        {
            // The outer double quotes make the property list one shell word, and the backslashes
            // keep the inner quotes: "sink_properties='device.description=\"CABLE Input\"'".
            return juce::String ("pactl load-module ") + name + " " + arguments + " \"" + properties
                   + "='device.description=\\\"" + description + "\\\"'\"";
        }
    };

    // The order counts: the second module's master is the monitor of the sink that the first one
    // creates.
    const Module kModules[] = {
        { "module-null-sink", "sink_name=vellora_cable rate=48000 channels=1 channel_map=mono", "sink_properties", "CABLE Input" },
        { "module-remap-source", "master=vellora_cable.monitor source_name=vellora_cable_output rate=48000 channels=1 channel_map=mono",
          "source_properties", "CABLE Output" },
    };

    juce::String failedText (const juce::String& reason)
    {
        return juce::String::fromUTF8 ("Das virtuelle Kabel konnte nicht angelegt werden.\n") + reason;
    }

    struct LoadResult
    {
        bool done = false;
        // The library also passes PA_INVALID_INDEX when a load failed, so `done` is needed to tell
        // a refusal from no answer.
        uint32_t index = PA_INVALID_INDEX;
    };

    void onLoaded (pa_context*, uint32_t index, void* userdata)
    {
        auto* result = static_cast<LoadResult*> (userdata);
        result->index = index;
        result->done = true;
    }

    void onUnloaded (pa_context*, int, void* userdata)
    {
        *static_cast<bool*> (userdata) = true;
    }
} // namespace

juce::StringArray VirtualCable::commands()
{
    juce::StringArray lines;
    for (const auto& module : kModules)
        lines.add (module.asCommand());
    return lines;
}

juce::String VirtualCable::create (int timeoutMs)
{
    // One time limit covers connecting, the loads and any unloading.
    PulseSession session (timeoutMs);
    if (! session.isConnected())
        return failedText (juce::String::fromUTF8 ("Soundserver nicht erreichbar."));

    std::vector<uint32_t> loaded;
    for (const auto& module : kModules)
    {
        LoadResult result;
        // finish() turns the loop, so onLoaded fills `result` through its address during this
        // call; `done` goes by reference so that finish() sees it change.
        const bool answered =
            session.finish (pa_context_load_module (session.get(), module.name, module.forServer().toRawUTF8(), onLoaded, &result),
                            result.done);

        if (! answered || result.index == PA_INVALID_INDEX)
        {
            // An answer without an index is a refusal, and the context's errno holds the reason.
            const auto reason = answered ? PulseSession::fromServer (pa_strerror (pa_context_errno (session.get())))
                                         : juce::String::fromUTF8 ("Soundserver antwortet nicht.");
            // `loaded` is empty when the sink was refused and holds the sink's index when the
            // source was.
            for (const auto index : loaded)
            {
                bool unloaded = false;
                session.finish (pa_context_unload_module (session.get(), index, onUnloaded, &unloaded), unloaded);
            }
            return failedText (reason);
        }
        loaded.push_back (result.index);
    }
    return {};
}

} // namespace vlp
