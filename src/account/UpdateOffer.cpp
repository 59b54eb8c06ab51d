/*
 * Turns the reply of an update check into an accepted offer, or into a state and German text that
 * tell why there is none. The checks run in a fixed order and the first that fails returns: the
 * request, the update flag, the manifest's verification, then version and channel. Manifest fields
 * are read only after verification, and the download fields are filled only once every check has
 * passed.
 */
#include "account/UpdateOffer.h"

#include "account/HttpRequest.h"

#include <algorithm>

namespace vlp::account
{

namespace
{
constexpr int kIdle = 0, kAvailable = 2, kFailed = 5, kUpToDate = 6;

/** A text value as the reply gives it: strings as they are, any other value empty (never its JSON form, so that
    an object or array cannot pass as a manifest). */
juce::String textOf (const juce::var& value)
{
    return value.isString() ? value.toString() : juce::String();
}

// Booleans and numbers count, so 1 is true and 0 is false; a string such as "true", a null or an
// object gives false.
bool flagOf (const juce::var& value)
{
    return value.isBool() || value.isInt() || value.isInt64() || value.isDouble() ? (bool)value : false;
}

std::string utf8 (const juce::String& text)
{
    return text.toStdString();
}
} // namespace

juce::String offerStatusText (const UpdateManifest& manifest, bool isRollback, bool critical)
{
    auto text = juce::String (isRollback ? "Korrekturversion " : "Neue Version ")
              + juce::String::fromUTF8 (manifest.version.c_str()) + juce::String::fromUTF8 (" verfügbar");
    if (critical)
        text << juce::String::fromUTF8 (" – wichtiges Sicherheitsupdate");
    return text;
}

UpdateOffer evaluateUpdateReply (const HttpResponse& reply, bool beta, bool userInitiated,
                                 const std::string& publicKeyBase64)
{
    UpdateOffer offer;

    if (! reply.isSuccess())
    {
        // A failed background check falls back to idle, one the user started shows as failed; the
        // error text is set either way.
        offer.state = userInitiated ? kFailed : kIdle;
        offer.text = reply.errorMessage();
        return offer;
    }

    const auto& body = reply.body;
    if (! body.isObject() || ! flagOf (body["update"]))
    {
        offer.state = kUpToDate;
        offer.text = juce::String ("Vellora Pro ist aktuell (") + kAppVersion + ").";
        return offer;
    }

    const auto release = body["release"];
    const auto manifestText = textOf (release["manifest"]);
    const auto signatureText = textOf (release["signature"]);

    UpdateManifest manifest;
    // Verified as the text received: parsing and rewriting it could change bytes the signature
    // covers.
    const auto error = verifyUpdateManifest (utf8 (manifestText), utf8 (signatureText), publicKeyBase64, manifest);
    if (! error.empty())
    {
        offer.state = kFailed;
        offer.text = juce::String::fromUTF8 (error.c_str());
        return offer;
    }

    // Any other kind, even a missing one, is held to the version test, which refuses the running
    // version itself. A rollback skips that test but needs the running version in rollbackFrom, so
    // an empty list refuses it.
    const bool isRollback = textOf (body["kind"]) == "rollback";
    const bool allowed = isRollback ? std::find (manifest.rollbackFrom.begin(), manifest.rollbackFrom.end(),
                                                 std::string (kAppVersion))
                                          != manifest.rollbackFrom.end()
                                    : compareVersions (manifest.version, kAppVersion) > 0;

    if (! allowed || (manifest.channel == "beta" && ! beta))
    {
        offer.state = kFailed;
        offer.text = juce::String::fromUTF8 ("Der Server hat ein unzulässiges Update angeboten – ignoriert.");
        return offer;
    }

    offer.accepted = true;
    offer.manifest = manifest;
    offer.manifestText = manifestText;
    offer.signatureText = signatureText;
    offer.notes = textOf (release["notes"]);
    offer.critical = flagOf (release["critical"]);
    offer.downloadUrl = textOf (release["download_url"]);
    offer.isRollback = isRollback;
    offer.state = kAvailable;
    offer.text = offerStatusText (manifest, isRollback, offer.critical);
    return offer;
}

} // namespace vlp::account
