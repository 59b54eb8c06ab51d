#include "AccountManager.h"

namespace vlp::account
{

AccountManager::AccountManager (juce::PropertiesFile& settingsFile, juce::File folder)
    : settings (settingsFile), appDataFolder (std::move (folder))
{
}

AccountManager::~AccountManager() = default;

} // namespace vlp::account
