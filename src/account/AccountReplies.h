#pragma once

#include <juce_core/juce_core.h>

namespace vlp::account
{

/** The body of a reply as JSON: void when it is empty, larger than maxBytes, nested too deep or not strict
    JSON. Replies come from outside: nothing here trusts their size, depth or types. */
juce::var readReplyBody (const juce::MemoryBlock& bytes, size_t maxBytes);

/**
    The elements of the array that the reply object holds under member, each read on its own: an element that
    the strict reader refuses (a "\u0000" in a text, which the framework cannot hold, say) is left out and
    counted in unreadable, so that it cannot spoil the others. False when the reply is larger than maxBytes,
    no object, holds no such array, or is damaged outside its elements.
*/
bool readArrayElements (const juce::MemoryBlock& bytes, size_t maxBytes, const juce::String& member,
                        juce::Array<juce::var>& elements, int& unreadable);

/** True for a JSON object (an array is none, though the framework says so). */
bool isJsonObject (const juce::var& value);

/** A property of a JSON object when it is a non-empty string; empty for anything else. */
juce::String stringProperty (const juce::var& object, const juce::Identifier& name);

/** The two tokens of a sign-in. */
struct TokenPair
{
    juce::String accessToken, refreshToken;
};

/** The tokens of a sign-in reply (password or browser): both must be non-empty strings. */
bool readSignInTokens (const juce::var& body, TokenPair& tokens);

/** The tokens of a refresh reply: "access_token" must be a non-empty string; a missing or unusable
    "refresh_token" keeps the current one (a service that does not rotate it sends none). */
bool readRefreshTokens (const juce::var& body, const juce::String& currentRefreshToken, TokenPair& tokens);

/** The longest user code of a browser sign-in that is shown: the codes are a few characters long. */
constexpr int kMaxUserCodeChars = 64;

/** A blank of any script: the ASCII white space (tab to carriage return, the space) and every space separator
    of Unicode (U+00A0, U+2000..U+200A, U+3000 …). */
bool isUnicodeBlank (juce::juce_wchar c) noexcept;

/** A character that shows nothing of its own or moves what stands around it: C0 and C1 controls, format
    characters (U+200B, the bidi controls U+202A..U+202E and U+2066..U+2069, U+FEFF …), the line and paragraph
    separators, surrogates and the fillers that draw as blanks. */
bool isHiddenCharacter (juce::juce_wchar c) noexcept;

/** The "user_code" of a browser sign-in start reply, blanks of any script trimmed from both ends; empty when it
    is missing, not a text, only blanks, longer than kMaxUserCodeChars, or holds a blank, a control, format or
    bidi character or a line separator inside: a code the user cannot compare with the browser's is no code. */
juce::String readUserCode (const juce::var& body);

/** The e-mail that a profile object names, or the current one when it names none. */
juce::String profileEmail (const juce::var& profile, const juce::String& currentEmail);

} // namespace vlp::account
