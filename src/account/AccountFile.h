#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace vlp::account
{

/**
    The protected account file: the refresh token and the e-mail, sealed so that only this user on this
    computer can open it. The key is a random one in a key file that only the user may read (0600, in a folder
    0700) under the local application-data folder, mixed with a fixed value built into the program; a file
    copied to another user or computer does not open there, and counts as no sign-in.

    Layout: "VLA1", a 24-byte nonce, then the sealed one-line JSON object {"refresh_token", "email"}.
*/
namespace AccountFile
{
    using Key = std::array<unsigned char, 32>;

    struct Contents
    {
        juce::String refreshToken, email;
    };

    /** The key of this user: read from the key file, or made and stored there the first time (a key file of
        the wrong size is replaced). False when no key can be stored (then nothing is saved). */
    bool loadOrCreateKey (const juce::File& keyFile, Key& key);

    /** The sealed bytes of the contents. */
    juce::MemoryBlock seal (const Contents& contents, const Key& key);

    /** Opens sealed bytes. False for anything that was not sealed with this key or whose content is no JSON
        object; refresh token and e-mail are then empty. */
    bool open (const juce::MemoryBlock& sealed, const Key& key, Contents& contents);

    /** Reads the opened JSON text: the two strings, empty where missing or of another type. */
    bool parseContents (const juce::MemoryBlock& utf8Json, Contents& contents);
} // namespace AccountFile

} // namespace vlp::account
