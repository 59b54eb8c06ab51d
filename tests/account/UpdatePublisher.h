#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <string>

namespace vlp::test
{

inline std::string toBase64 (const unsigned char* bytes, size_t size)
{
    std::string text (sodium_base64_encoded_len (size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64 (text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize (std::strlen (text.c_str()));
    return text;
}

/** The publisher's side: a key pair from a fixed seed that signs manifests. The updater the tests build knows the
    public key of the default seed (kTestUpdateKey). */
struct Publisher
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];

    explicit Publisher (unsigned char seedStart = 1)
    {
        EXPECT_GE (sodium_init(), 0);
        unsigned char seed[crypto_sign_SEEDBYTES];
        for (size_t i = 0; i < sizeof (seed); ++i)
            seed[i] = (unsigned char)(i * 7 + seedStart);
        crypto_sign_seed_keypair (publicKey, secretKey, seed);
    }

    std::string key() const { return toBase64 (publicKey, sizeof (publicKey)); }

    std::string sign (const std::string& text) const
    {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached (signature, nullptr, reinterpret_cast<const unsigned char*> (text.data()), text.size(),
                              secretKey);
        return toBase64 (signature, sizeof (signature));
    }
};

} // namespace vlp::test
