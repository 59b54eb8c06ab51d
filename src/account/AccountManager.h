#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace vlp::account
{

/**
    The user's account with the maker's web service. This build has no account service yet: the manager holds
    what it is given and does nothing else, so that the program's start-up, shutdown and interface stand as they
    will with the service.
*/
class AccountManager
{
public:
    /** The user settings file and the application-data folder; reports nothing and cannot fail. */
    AccountManager (juce::PropertiesFile& settings, juce::File appDataFolder);
    ~AccountManager();

private:
    juce::PropertiesFile& settings;
    juce::File appDataFolder;

    JUCE_DECLARE_NON_COPYABLE (AccountManager)
};

} // namespace vlp::account
