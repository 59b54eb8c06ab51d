#pragma once

#include "account/AccountManager.h"
#include "account/SyncRun.h"

#include <atomic>
#include <memory>

namespace vlp::account
{

/**
    The requests of one sync run, sent on behalf of the sign-in the run began under. The run stops when its owner
    is gone (the alive flag), when the pool asks its job to stop, or when that sign-in has ended. Pool thread.
*/
class AccountSyncTransport : public SyncTransport
{
public:
    AccountSyncTransport (AccountManager& accountManager, uint64_t runSession, std::shared_ptr<std::atomic<bool>> aliveFlag)
        : account (accountManager), session (runSession), alive (std::move (aliveFlag))
    {
    }

    HttpResponse send (const juce::String& method, const juce::String& path, const juce::var& body) override
    {
        return account.authorisedRequestFor (session, method, path, body);
    }

    bool shouldStop() override
    {
        const auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
        return ! alive->load() || (job != nullptr && job->shouldExit()) || account.getSession() != session;
    }

private:
    AccountManager& account;
    const uint64_t session;
    std::shared_ptr<std::atomic<bool>> alive;
};

} // namespace vlp::account
