// Update check replies: any bytes as the reply body, read as the request layer reads it, then judged as the update
// manager judges it. The first byte chooses beta access, who asked, and whether the reply's manifest text is
// signed with the fuzzer's key first, so that hostile replies also reach everything behind the signature.

#include "FuzzChecks.h"
#include "FuzzUpdateKey.h"
#include "account/AccountReplies.h"
#include "account/HttpRequest.h"
#include "account/UpdateOffer.h"

#include <algorithm>

using namespace vlp;
using namespace vlp::account;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const fuzz::UpdateKey key;
    if (size == 0)
        return 0;

    const bool beta = (data[0] & 1) != 0;
    const bool userInitiated = (data[0] & 2) != 0;
    const bool signManifest = (data[0] & 4) != 0;

    HttpResponse reply;
    reply.status = (data[0] & 8) != 0 ? 503 : 200;
    reply.body = readReplyBody (juce::MemoryBlock (data + 1, size - 1), 4 * 1024 * 1024);

    if (signManifest)
        if (auto* release = reply.body["release"].getDynamicObject())
            if (const auto manifest = release->getProperty ("manifest"); manifest.isString())
            {
                const auto bytes = manifest.toString().toStdString();
                release->setProperty ("signature", juce::String (key.sign (bytes.data(), bytes.size())));
            }

    const auto offer = evaluateUpdateReply (reply, beta, userInitiated, key.publicBase64);

    fuzz::require (offer.text.isNotEmpty(), "a state without its text");
    if (! offer.accepted)
    {
        fuzz::require (offer.state == 0 || offer.state == 5 || offer.state == 6, "a refused reply in an odd state");
        fuzz::require (offer.manifestText.isEmpty() && offer.manifest.version.empty(), "a refused offer kept");
        return 0;
    }

    fuzz::require (offer.state == 2, "an accepted offer not available");
    fuzz::require (reply.isSuccess(), "an offer from a failed request");
    const auto& rollback = offer.manifest.rollbackFrom;
    fuzz::require (offer.isRollback ? std::find (rollback.begin(), rollback.end(), kAppVersion) != rollback.end()
                                    : compareVersions (offer.manifest.version, kAppVersion) > 0,
                   "an offer that is not newer accepted");
    fuzz::require (beta || offer.manifest.channel != "beta", "a beta accepted without beta access");

    UpdateManifest again;
    fuzz::require (verifyUpdateManifest (offer.manifestText.toStdString(), offer.signatureText.toStdString(),
                                         key.publicBase64, again)
                       .empty(),
                   "the kept manifest and signature do not verify");
    return 0;
}
