// Update manifests: any manifest text with a signature the fuzzer's key makes, so that the field checks are
// reached; and the same bytes as signature and key, which must never verify.

#include "FuzzChecks.h"
#include "FuzzUpdateKey.h"
#include "account/UpdateManifest.h"

#include <string>

using namespace vlp;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const fuzz::UpdateKey key;
    const std::string text (reinterpret_cast<const char*> (data), size);

    account::UpdateManifest manifest;
    const auto error = account::verifyUpdateManifest (text, key.sign (data, size), key.publicBase64, manifest);

    if (error.empty())
    {
        fuzz::require (manifest.product == account::kUpdateProduct, "another product accepted");
        fuzz::require (std::regex_match (manifest.version, account::versionPattern()), "a version of another form accepted");
        fuzz::require (manifest.sha256.size() == 64 && manifest.size > 0, "an incomplete manifest accepted");
        fuzz::require (manifest.file.find_first_of ("/\\ ") == std::string::npos
                           && manifest.file.size() >= 5
                           && manifest.file.compare (manifest.file.size() - 4, 4, account::kReleaseFileEnding) == 0,
                       "an unsafe file name accepted");
    }

    // The text itself as signature and key: a forgery that must fail before any field is read.
    account::UpdateManifest untouched;
    const auto forged = account::verifyUpdateManifest (text, text, text, untouched);
    fuzz::require (! forged.empty() && untouched.product.empty() && untouched.size == 0, "an unsigned manifest passed");
    return 0;
}
