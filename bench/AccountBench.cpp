// The account services' byte work: SHA-256 against libsodium's on sync-item and download-sized buffers, and
// one update-manifest verification.

#include "account/Sha256.h"
#include "account/UpdateManifest.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
// The fixed seed gives the same bytes for the same size on every call, so both SHA-256 benchmarks
// hash identical input and their times can be compared directly.
std::vector<uint8_t> benchBytes (size_t size)
{
    std::mt19937 random (1);
    std::vector<uint8_t> bytes (size);
    for (auto& b : bytes)
        b = (uint8_t)random();
    return bytes;
}

void BM_Sha256Ours (benchmark::State& state)
{
    const auto bytes = benchBytes ((size_t)state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (vlp::account::sha256Hex (bytes.data(), bytes.size()));
    // Iterations times buffer size is reported as bytes per second, which makes the four buffer
    // sizes comparable: at 300 bytes the fixed cost per call weighs heavily, at 16 MiB hardly at
    // all.
    state.SetBytesProcessed ((int64_t)state.iterations() * state.range (0));
}
BENCHMARK (BM_Sha256Ours)->Arg (300)->Arg (5000)->Arg (64 * 1024)->Arg (16 * 1024 * 1024)->Unit (benchmark::kMicrosecond);

void BM_Sha256Libsodium (benchmark::State& state)
{
    // Only a negative result is a failure: sodium_init returns 1 when an earlier benchmark in the
    // process has already initialised the library.
    if (sodium_init() < 0)
        state.SkipWithError ("libsodium does not start");
    const auto bytes = benchBytes ((size_t)state.range (0));
    unsigned char digest[crypto_hash_sha256_BYTES];
    // Two digits per digest byte plus the terminating zero that sodium_bin2hex writes: 2 * 32 + 1
    // = 65.
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    for (auto _ : state)
    {
        // The same work as ours: the digest and its hexadecimal text.
        crypto_hash_sha256 (digest, bytes.data(), bytes.size());
        sodium_bin2hex (hex, sizeof (hex), digest, sizeof (digest));
        benchmark::DoNotOptimize (std::string (hex));
    }
    state.SetBytesProcessed ((int64_t)state.iterations() * state.range (0));
}
BENCHMARK (BM_Sha256Libsodium)->Arg (300)->Arg (5000)->Arg (64 * 1024)->Arg (16 * 1024 * 1024)->Unit (benchmark::kMicrosecond);

void BM_VerifyUpdateManifest (benchmark::State& state)
{
    if (sodium_init() < 0)
        state.SkipWithError ("libsodium does not start");

    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES], secretKey[crypto_sign_SECRETKEYBYTES];
    // A constant seed gives the same key pair in every run, and since Ed25519 signing is
    // deterministic, the same signature too.
    unsigned char seed[crypto_sign_SEEDBYTES] = {1};
    crypto_sign_seed_keypair (publicKey, secretKey, seed);

    // The signature covers these exact bytes, so the loop must pass this same string on; even a
    // changed space would invalidate it. The 64 letters have the length of a SHA-256 digest in
    // hexadecimal.
    const std::string manifest = "{\"product\":\"VelloraPro\",\"version\":\"1.4.2\",\"channel\":\"stable\","
                                 "\"file\":\"vellora-pro-1.4.2.bin\",\"sha256\":\""
                                 + std::string (64, 'a')
                                 + "\",\"released\":\"2026-12-01\",\"size\":48123904,\"rollback_from\":[\"1.5.0\"]}";
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached (signature, nullptr, reinterpret_cast<const unsigned char*> (manifest.data()), manifest.size(),
                          secretKey);

    const auto toBase64 = [] (const unsigned char* bytes, size_t size)
    {
        // The encoded length includes the terminating zero: the 32-byte key needs 44 characters +
        // 1 = 45. The resize below cuts the text back to 44, as the zero would otherwise remain
        // part of the string.
        std::string text (sodium_base64_encoded_len (size, sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64 (text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
        text.resize (std::strlen (text.c_str()));
        return text;
    };
    const auto key = toBase64 (publicKey, sizeof (publicKey));
    const auto signatureText = toBase64 (signature, sizeof (signature));

    for (auto _ : state)
    {
        vlp::account::UpdateManifest out;
        const auto error = vlp::account::verifyUpdateManifest (manifest, signatureText, key, out);
        // An empty text means that the manifest was accepted.
        if (! error.empty())
            state.SkipWithError (error.c_str());
        benchmark::DoNotOptimize (out);
    }
}
BENCHMARK (BM_VerifyUpdateManifest)->Unit (benchmark::kMicrosecond);
} // namespace
