#pragma once

// The fuzz targets' update key: a key pair from an all-zero seed, so that any manifest text can be signed and
// reach the checks behind the signature.

#include "FuzzChecks.h"

#include <sodium.h>

#include <string>

namespace vlp::fuzz
{

struct UpdateKey
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    std::string publicBase64;

    UpdateKey()
    {
        require (sodium_init() >= 0, "libsodium does not start");
        unsigned char seed[crypto_sign_SEEDBYTES] = {};
        crypto_sign_seed_keypair (publicKey, secretKey, seed);
        publicBase64 = base64 (publicKey, sizeof (publicKey));
    }

    /** The signature of the bytes in standard Base64. */
    std::string sign (const void* data, size_t size) const
    {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached (signature, nullptr, static_cast<const unsigned char*> (data), size, secretKey);
        return base64 (signature, sizeof (signature));
    }

    static std::string base64 (const unsigned char* bytes, size_t size)
    {
        std::string text (sodium_base64_encoded_len (size, sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64 (text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
        text.resize (text.size() - 1);
        return text;
    }
};

} // namespace vlp::fuzz
