// Update manifests: any manifest text with a signature the fuzzer's key makes, so that the field checks are
// reached; and the same bytes as signature and key, which must never verify.

#include "FuzzChecks.h"
#include "account/UpdateManifest.h"

#include <sodium.h>

#include <string>

using namespace vlp;

namespace
{
struct TestKey
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    std::string publicBase64;

    TestKey()
    {
        fuzz::require (sodium_init() >= 0, "libsodium does not start");
        unsigned char seed[crypto_sign_SEEDBYTES] = {};
        crypto_sign_seed_keypair (publicKey, secretKey, seed);
        publicBase64 = base64 (publicKey, sizeof (publicKey));
    }

    static std::string base64 (const unsigned char* bytes, size_t size)
    {
        std::string text (sodium_base64_encoded_len (size, sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64 (text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
        text.resize (text.size() - 1);
        return text;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const TestKey key;
    const std::string text (reinterpret_cast<const char*> (data), size);

    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached (signature, nullptr, data, size, key.secretKey);

    account::UpdateManifest manifest;
    const auto error = account::verifyUpdateManifest (text, TestKey::base64 (signature, sizeof (signature)),
                                                      key.publicBase64, manifest);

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
