#include "account/AccountReplies.h"

#include "state/JsonText.h"

namespace vlp::account
{

juce::var readReplyBody (const juce::MemoryBlock& bytes, size_t maxBytes)
{
    juce::var parsed;
    if (bytes.getSize() == 0 || ! JsonText::parse (bytes, parsed, { maxBytes, 64 }))
        return {};
    return parsed;
}

bool isJsonObject (const juce::var& value)
{
    return ! value.isArray() && value.getDynamicObject() != nullptr;
}

juce::String stringProperty (const juce::var& object, const juce::Identifier& name)
{
    if (! isJsonObject (object))
        return {};
    const auto& value = object.getDynamicObject()->getProperty (name);
    return value.isString() ? value.toString() : juce::String();
}

bool readSignInTokens (const juce::var& body, TokenPair& tokens)
{
    TokenPair read { stringProperty (body, "access_token"), stringProperty (body, "refresh_token") };
    if (read.accessToken.isEmpty() || read.refreshToken.isEmpty())
        return false;
    tokens = read;
    return true;
}

bool readRefreshTokens (const juce::var& body, const juce::String& currentRefreshToken, TokenPair& tokens)
{
    const auto access = stringProperty (body, "access_token");
    if (access.isEmpty())
        return false;
    const auto refresh = stringProperty (body, "refresh_token");
    tokens = { access, refresh.isNotEmpty() ? refresh : currentRefreshToken };
    return true;
}

juce::String profileEmail (const juce::var& profile, const juce::String& currentEmail)
{
    if (! isJsonObject (profile) || ! profile.getDynamicObject()->hasProperty ("email"))
        return currentEmail;
    return JsonText::textOf (profile.getDynamicObject()->getProperty ("email"));
}

} // namespace vlp::account
