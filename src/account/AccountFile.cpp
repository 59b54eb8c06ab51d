/*
 * Turns the sign-in data into an encrypted, authenticated block and back. The 32 stored random
 * bytes are hashed into the working key, which the caller keeps and passes to both directions.
 * Sealing writes JSON behind a fresh nonce; opening checks size and magic, then decrypts, and only
 * then parses. Failure is reported by a false result or an empty block, so callers must check
 * before they use or store anything.
 */
#include "account/AccountFile.h"

#include "account/AccountReplies.h"
#include "state/JsonText.h"
#include "state/SafeFile.h"

#include <sodium.h>

#include <cstring>
#include <sys/stat.h>

namespace vlp::account
{

namespace
{
constexpr char kMagic[4] = { 'V', 'L', 'A', '1' };
// With the 4 magic bytes and the 24-byte nonce this is 28; the 16-byte authentication tag follows,
// so the shortest block that can open has 44 bytes.
constexpr size_t kHeaderBytes = sizeof (kMagic) + crypto_secretbox_NONCEBYTES;
constexpr size_t kMaxPlainBytes = 64 * 1024;

// Mixed into every key: a copied key file alone opens nothing without the program. 22 characters and the
// terminating zero byte.
constexpr char kEntropy[23] = "VelloraPro-Konto-2024!";

bool initialiseSodium()
{
    // The static is set once, even when several threads arrive together, and keeps a failure for
    // the whole run. A repeated sodium_init returns 1, which also counts as ready.
    static const bool ready = sodium_init() >= 0;
    return ready;
}
} // namespace

bool AccountFile::loadOrCreateKey (const juce::File& keyFile, Key& key)
{
    if (! initialiseSodium())
        return false;

    std::array<unsigned char, 32> stored {};
    juce::MemoryBlock content;
    const bool haveStored = SafeFile::readLimited (keyFile, stored.size(), content) && content.getSize() == stored.size();

    if (haveStored)
    {
        std::memcpy (stored.data(), content.getData(), stored.size());
    }
    else
    {
        const auto folder = keyFile.getParentDirectory();
        if (! folder.createDirectory())
            return false;
        ::chmod (folder.getFullPathName().toRawUTF8(), 0700);

        // A new key means that an account file sealed with the earlier one no longer opens.
        randombytes_buf (stored.data(), stored.size());
        if (SafeFile::replaceContent (keyFile, stored.data(), stored.size(), 0600).isNotEmpty())
            return false;
    }

    // A keyed hash: kEntropy is its key and the stored bytes are its message. The terminating zero
    // belongs to that key through sizeof, so any change to the text or its length makes existing
    // account files unreadable.
    crypto_generichash (key.data(), key.size(), stored.data(), stored.size(),
                        reinterpret_cast<const unsigned char*> (kEntropy), sizeof (kEntropy));
    sodium_memzero (stored.data(), stored.size());
    if (content.getSize() > 0)
        sodium_memzero (content.getData(), content.getSize());
    return true;
}

juce::MemoryBlock AccountFile::seal (const Contents& contents, const Key& key)
{
    if (! initialiseSodium())
        return {};

    auto* object = new juce::DynamicObject();
    object->setProperty ("refresh_token", contents.refreshToken);
    object->setProperty ("email", contents.email);
    const auto text = JsonText::toOneLine (juce::var (object));
    const auto* plain = reinterpret_cast<const unsigned char*> (text.toRawUTF8());
    const auto plainBytes = text.getNumBytesAsUTF8();

    juce::MemoryBlock sealed (kHeaderBytes + crypto_secretbox_MACBYTES + plainBytes, true);
    auto* out = static_cast<unsigned char*> (sealed.getData());
    std::memcpy (out, kMagic, sizeof (kMagic));
    auto* nonce = out + sizeof (kMagic);
    // Each sealing needs its own nonce, since using one twice with the same key would break the
    // encryption. It is stored in the open because opening needs it.
    randombytes_buf (nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy (out + kHeaderBytes, plain, plainBytes, nonce, key.data());
    return sealed;
}

bool AccountFile::open (const juce::MemoryBlock& sealed, const Key& key, Contents& contents)
{
    contents = {};
    // The lower size limit must be tested before the memcmp and before the subtractions below,
    // which would wrap around for a short block.
    if (! initialiseSodium() || sealed.getSize() < kHeaderBytes + crypto_secretbox_MACBYTES
        || sealed.getSize() > kHeaderBytes + crypto_secretbox_MACBYTES + kMaxPlainBytes
        || std::memcmp (sealed.getData(), kMagic, sizeof (kMagic)) != 0)
        return false;

    const auto* in = static_cast<const unsigned char*> (sealed.getData());
    const auto cipherBytes = sealed.getSize() - kHeaderBytes;
    juce::MemoryBlock plain (cipherBytes - crypto_secretbox_MACBYTES, true);

    const bool opened = crypto_secretbox_open_easy (static_cast<unsigned char*> (plain.getData()), in + kHeaderBytes,
                                                    cipherBytes, in + sizeof (kMagic), key.data())
                        == 0;
    const bool parsed = opened && parseContents (plain, contents);
    if (plain.getSize() > 0)
        sodium_memzero (plain.getData(), plain.getSize());
    return parsed;
}

bool AccountFile::parseContents (const juce::MemoryBlock& utf8Json, Contents& contents)
{
    contents = {};
    juce::var parsed;
    if (! JsonText::parse (utf8Json, parsed, { kMaxPlainBytes, 4 }) || ! isJsonObject (parsed))
        return false;
    contents.refreshToken = stringProperty (parsed, "refresh_token");
    contents.email = stringProperty (parsed, "email");
    return true;
}

} // namespace vlp::account
