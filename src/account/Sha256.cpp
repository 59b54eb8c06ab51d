/*
 * Computes SHA-256 digests from bytes fed in pieces and decodes Base64 text. update gathers bytes
 * in block and hands each full 64 bytes to processBlock, which folds them into h; finishHex adds
 * the padding, compresses what is left and prints h. h, block, total and fill carry the digest
 * from call to call, so pieces must be fed in order, and reset must come before another digest on
 * the same context. sha256Hex makes that round for one buffer; base64Decode keeps no state between
 * calls.
 */
#include "account/Sha256.h"

#include <cstring>

namespace vlp::account
{

namespace
{
constexpr uint32_t kInitialHash[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t rotr (uint32_t x, int n) noexcept
{
    // n must stay within 1..31, since a shift by 32 is undefined for a 32-bit word; the callers
    // use 2 to 25.
    return (x >> n) | (x << (32 - n));
}

inline uint32_t loadBigEndian (const uint8_t* p) noexcept
{
    // Built byte by byte, so neither the machine's byte order nor the alignment of p matters: 01
    // 02 03 04 gives 0x01020304. The casts come before the shifts to keep a high first byte out of
    // an int's sign bit.
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}
} // namespace

void Sha256::reset() noexcept
{
    std::memcpy (h, kInitialHash, sizeof (h));
    std::memset (block, 0, sizeof (block));
    total = 0;
    fill = 0;
}

void Sha256::processBlock (const uint8_t* in) noexcept
{
    uint32_t w[64];
    for (int t = 0; t < 16; ++t)
        w[t] = loadBigEndian (in + 4 * t);

    // Each further word is made from four earlier ones, so the words must be filled in ascending
    // order.
    for (int t = 16; t < 64; ++t)
    {
        const auto s0 = rotr (w[t - 15], 7) ^ rotr (w[t - 15], 18) ^ (w[t - 15] >> 3);
        const auto s1 = rotr (w[t - 2], 17) ^ rotr (w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }

    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];

    for (int t = 0; t < 64; ++t)
    {
        const auto sum1 = rotr (e, 6) ^ rotr (e, 11) ^ rotr (e, 25);
        const auto choice = (e & f) ^ (~e & g);
        const auto t1 = hh + sum1 + choice + kRoundConstants[t] + w[t];
        const auto sum0 = rotr (a, 2) ^ rotr (a, 13) ^ rotr (a, 22);
        const auto majority = (a & b) ^ (a & c) ^ (b & c);
        const auto t2 = sum0 + majority;

        // Moved from the last word to the first, so that each takes its neighbour's old value; t1
        // and t2 were computed before anything moved.
        hh = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }

    // The block's result is added to the previous hash, modulo 2^32, which chains the blocks
    // together.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
}

void Sha256::update (const void* data, size_t size) noexcept
{
    // Leaves before data is touched, so a null pointer with size 0 is allowed.
    if (size == 0)
        return;

    auto* in = static_cast<const uint8_t*> (data);
    total += size;

    // Top up a partly filled block first.
    if (fill > 0)
    {
        // With fill 60 and size 10, 4 bytes complete the block, which is compressed, and the other
        // 6 end up at the start of the emptied block.
        const auto take = std::min<size_t> (size, 64 - (size_t)fill);
        std::memcpy (block + fill, in, take);
        fill += take;
        in += take;
        size -= take;

        if (fill < 64)
            return;

        processBlock (block);
        fill = 0;
    }

    // Whole blocks straight from the caller's bytes.
    for (; size >= 64; in += 64, size -= 64)
        processBlock (in);

    // Fewer than 64 bytes remain and fill is 0 here, so the rest goes to the start of block.
    std::memcpy (block, in, size);
    fill = size;
}

std::string Sha256::finishHex()
{
    // The padding is written straight into block and does not count towards total.
    const auto bitLength = total * 8;

    block[fill++] = 0x80;
    // The last 8 bytes of the final block hold the length. After 55 bytes the 0x80 mark makes fill
    // 56 and one block is enough; after 56 bytes fill is 57, so this block is zero-filled and
    // compressed and a second one carries the length.
    if (fill > 56)
    {
        std::memset (block + fill, 0, 64 - fill);
        processBlock (block);
        fill = 0;
    }

    std::memset (block + fill, 0, 56 - fill);
    for (int i = 0; i < 8; ++i)
        block[56 + i] = (uint8_t)(bitLength >> (56 - 8 * i));
    processBlock (block);
    fill = 0;

    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex (64, '0');
    for (int word = 0; word < 8; ++word)
        for (int nibble = 0; nibble < 8; ++nibble)
            hex[(size_t)(word * 8 + nibble)] = kDigits[(h[word] >> (28 - 4 * nibble)) & 0xf];
    return hex;
}

std::string sha256Hex (const void* data, size_t size)
{
    Sha256 context;
    context.update (data, size);
    return context.finishHex();
}

// A caller cannot tell a refused character from text that holds no data: both give an empty
// vector.
std::vector<uint8_t> base64Decode (const std::string& text, bool urlSafe)
{
    std::vector<uint8_t> out;
    out.reserve (text.size() * 3 / 4);

    uint32_t accumulator = 0;
    int pendingBits = 0;

    for (const char ch : text)
    {
        int value;
        if (ch == '=' || ch == ' ' || ch == '\n' || ch == '\r')
            continue;
        if (ch >= 'A' && ch <= 'Z')
            value = ch - 'A';
        else if (ch >= 'a' && ch <= 'z')
            value = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9')
            value = ch - '0' + 52;
        else if (ch == (urlSafe ? '-' : '+'))
            value = 62;
        else if (ch == (urlSafe ? '_' : '/'))
            value = 63;
        else
            return {};

        // Only the pending bits matter; the accumulator keeps at most 13 of them.
        accumulator = ((accumulator << 6) | (uint32_t)value) & 0x3fff;
        pendingBits += 6;
        // "TWE=": T (19) and W (22) give 12 bits, of which the upper 8 are 77 and 4 stay pending;
        // E (4) makes 10, giving 97, and the last 2 bits are dropped.
        if (pendingBits >= 8)
        {
            pendingBits -= 8;
            out.push_back ((uint8_t)(accumulator >> pendingBits));
        }
    }

    return out;
}

} // namespace vlp::account
