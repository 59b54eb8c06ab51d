#include "PulseDefaultMicrophone.h"
#include "PulseSession.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

namespace vlp
{

namespace
{
    struct SourceListing
    {
        std::vector<SoundSource>* sources = nullptr;
        bool done = false;
        bool failed = false;
    };

    void onSourceInfo (pa_context*, const pa_source_info* info, int endOfList, void* user)
    {
        auto& listing = *static_cast<SourceListing*> (user);
        if (endOfList < 0)
            listing.failed = true;
        if (endOfList != 0)
        {
            listing.done = true;
            return;
        }
        listing.sources->push_back ({ PulseSession::fromServer (info->name), PulseSession::fromServer (info->description),
                                      info->monitor_of_sink != PA_INVALID_INDEX });
    }

    struct ServerInfo
    {
        juce::String defaultSource;
        bool done = false;
    };

    void onServerInfo (pa_context*, const pa_server_info* info, void* user)
    {
        auto& result = *static_cast<ServerInfo*> (user);
        if (info != nullptr)
            result.defaultSource = PulseSession::fromServer (info->default_source_name);
        result.done = true;
    }

    struct Outcome
    {
        bool succeeded = false;
        bool done = false;
    };

    void onSuccess (pa_context*, int success, void* user)
    {
        auto& outcome = *static_cast<Outcome*> (user);
        outcome.succeeded = success != 0;
        outcome.done = true;
    }
} // namespace

PulseDefaultMicrophone::PulseDefaultMicrophone (int timeout) : timeoutMs (timeout) {}

juce::String PulseDefaultMicrophone::listSources (std::vector<SoundSource>& sources)
{
    sources.clear();
    PulseSession session (timeoutMs);
    if (! session.isConnected())
        return noServerText();

    SourceListing listing { &sources };
    if (! session.finish (pa_context_get_source_info_list (session.get(), onSourceInfo, &listing), listing.done)
        || listing.failed)
    {
        sources.clear();
        return noServerText();
    }
    return {};
}

juce::String PulseDefaultMicrophone::getDefaultSourceId()
{
    PulseSession session (timeoutMs);
    if (! session.isConnected())
        return {};

    ServerInfo info;
    if (! session.finish (pa_context_get_server_info (session.get(), onServerInfo, &info), info.done))
        return {};
    return info.defaultSource;
}

juce::String PulseDefaultMicrophone::setDefaultSource (const juce::String& id)
{
    PulseSession session (timeoutMs);
    if (! session.isConnected())
        return cannotOpenSettingsText();

    // PipeWire's pulse server accepts any name as the configured default, even one without a source: make
    // sure it exists, so that a vanished device is reported instead of silently leaving the old default.
    std::vector<SoundSource> sources;
    SourceListing listing { &sources };
    if (! session.finish (pa_context_get_source_info_list (session.get(), onSourceInfo, &listing), listing.done)
        || listing.failed)
        return cannotOpenSettingsText();
    if (std::none_of (sources.begin(), sources.end(), [&] (const SoundSource& s) { return s.id == id; }))
        return refusedText();

    Outcome outcome;
    const auto name = id.toStdString();
    if (! session.finish (pa_context_set_default_source (session.get(), name.c_str(), onSuccess, &outcome),
                          outcome.done)
        || ! outcome.succeeded)
        return refusedText();
    return {};
}

} // namespace vlp
