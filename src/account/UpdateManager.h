#pragma once

#include "account/AccountManager.h"

namespace vlp::account
{

/** Signed self-updates. Not offered in this build: it never checks, so its state stays 0 (idle). */
class UpdateManager
{
public:
    /** The states of an update, as the interface reads them. */
    enum State
    {
        idle = 0,         // idle or failed quietly
        checking = 1,
        available = 2,    // an update is there
        downloading = 3,  // downloading and verifying
        readyToInstall = 4,
        failed = 5,
        upToDate = 6
    };

    explicit UpdateManager (AccountManager& accountManager);
    ~UpdateManager();

    /** The update state; message thread. */
    int getState() const noexcept { return state; }

private:
    AccountManager& accountManager;
    int state = idle;

    JUCE_DECLARE_NON_COPYABLE (UpdateManager)
};

} // namespace vlp::account
