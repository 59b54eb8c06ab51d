#pragma once

#include "account/AccountManager.h"

namespace vlp
{
class AppState;
}

namespace vlp::account
{

/** The cloud backup of presets and settings. Not offered in this build: it holds its two partners and does
    nothing. Both outlive it. */
class CloudSync
{
public:
    CloudSync (AccountManager& accountManager, AppState& appState);
    ~CloudSync();

private:
    AccountManager& accountManager;
    AppState& appState;

    JUCE_DECLARE_NON_COPYABLE (CloudSync)
};

} // namespace vlp::account
