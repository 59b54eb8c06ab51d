#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <vector>

namespace vlp
{

/** The lists of the sound-server types, in one form on every type: outputs and inputs by their description, each
    name unique within its list, the server's default first. `Endpoint` has a server `name` and a `description`. */

/** Two endpoints with one description would be one entry in a list of names: the later ones carry their server
    name too. */
template <typename Endpoint>
void makeDescriptionsUnique (std::vector<Endpoint>& list)
{
    juce::StringArray seen;
    for (auto& e : list)
    {
        if (e.description.isEmpty())
            e.description = e.name;
        if (seen.contains (e.description))
            e.description << " (" << e.name << ")";
        seen.add (e.description);
    }
}

template <typename Endpoint>
void moveToFront (std::vector<Endpoint>& list, const juce::String& serverName)
{
    const auto it = std::find_if (list.begin(), list.end(), [&] (const Endpoint& e) { return e.name == serverName; });
    if (it != list.end())
        std::rotate (list.begin(), it, it + 1);
}

template <typename Endpoint>
int indexOfDescription (const std::vector<Endpoint>& list, const juce::String& description)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].description == description)
            return (int)i;
    return -1;
}

} // namespace vlp
