#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vlp::account
{

/**
    One running SHA-256 digest (FIPS 180-4), owned by the caller: reset, feed bytes in pieces of any size,
    then finishHex. Holds nothing outside itself; one context per thread.
*/
struct Sha256
{
    uint32_t h[8] {};     // the eight hash words
    uint8_t block[64] {}; // bytes not yet compressed
    uint64_t total = 0;   // bytes fed so far (bytes, not bits)
    uint64_t fill = 0;    // valid bytes in block (0..63 between calls)

    Sha256() { reset(); }

    /** The initial hash words; nothing fed. */
    void reset() noexcept;

    /** Adds the bytes; any size, 0 included. */
    void update (const void* data, size_t size) noexcept;

    /** The compression function over one 64-byte block. */
    void processBlock (const uint8_t* block64) noexcept;

    /** Pads, compresses the rest and returns the digest as 64 lower-case hexadecimal characters. The context is
        spent afterwards: reset before using it again. */
    std::string finishHex();
};

/** The digest of one buffer as 64 lower-case hexadecimal characters. */
std::string sha256Hex (const void* data, size_t size);

/**
    Decodes Base64 (RFC 4648, the standard alphabet, or with urlSafe the "-" and "_" one), lenient about layout
    and strict about characters: "=", blanks, line feeds and carriage returns are skipped wherever they stand,
    the length need not be a multiple of 4, and bits left over at the end are dropped. Any other character
    (a tab, "+" or "/" in the URL-safe alphabet, any non-ASCII byte) gives an empty result.
*/
std::vector<uint8_t> base64Decode (const std::string& text, bool urlSafe);

} // namespace vlp::account
