#pragma once

#include "account/HttpResponse.h"
#include "account/UpdateManifest.h"

namespace vlp::account
{

/** What one check reply means for the update manager: the state and text it leads to and, when the offer is
    accepted, everything the manager keeps of it. */
struct UpdateOffer
{
    int state = 0;             // the update state the reply leads to
    juce::String text;         // its German status text
    bool accepted = false;     // the offer may be downloaded; the fields below are filled only then
    UpdateManifest manifest;
    juce::String manifestText; // the signed bytes exactly as received
    juce::String signatureText;
    juce::String notes;
    juce::String downloadUrl;
    bool critical = false;
    bool isRollback = false;
};

/**
    Reads a reply of "/api/v1/updates/check": a failed request, "no update", an offer whose manifest does not
    verify with the key, an offer that is not newer than the running version (a rollback only from a version it
    names, a beta only with beta access), or an accepted offer. Pure; any thread. Hostile replies (any JSON, any
    types) end in a failure state with a German text.
*/
UpdateOffer evaluateUpdateReply (const HttpResponse& reply, bool beta, bool userInitiated,
                                 const std::string& publicKeyBase64);

/** The status text of an accepted offer (state 2). */
juce::String offerStatusText (const UpdateManifest& manifest, bool isRollback, bool critical);

} // namespace vlp::account
