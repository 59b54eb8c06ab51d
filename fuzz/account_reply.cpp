// Web-service replies: any bytes as the body of a reply, read as the request layer reads it, then through every
// reader of token, user-code and profile replies and the two error texts.

#include "FuzzChecks.h"
#include "account/AccountReplies.h"
#include "account/HttpResponse.h"

using namespace vlp;
using namespace vlp::account;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const juce::MemoryBlock bytes (data, size);
    const auto body = readReplyBody (bytes, 4 * 1024 * 1024);

    // Every status class, with the parsed body.
    for (const int status : { 0, 200, 302, 401, 503 })
    {
        HttpResponse response;
        response.status = status;
        response.body = body;
        const auto message = response.errorMessage();
        const auto code = response.errorCode();
        fuzz::require (message.isNotEmpty(), "an empty error message");
        fuzz::require (status != 0 || code == "offline", "no reply without the offline code");
        fuzz::require (! message.contains ("Object 0x") && ! code.contains ("Object 0x"), "a heap address in a text");
    }

    TokenPair signIn;
    if (readSignInTokens (body, signIn))
        fuzz::require (isJsonObject (body) && signIn.accessToken.isNotEmpty() && signIn.refreshToken.isNotEmpty(),
                       "sign-in tokens from no object or empty");

    TokenPair refreshed;
    if (readRefreshTokens (body, "ref-current", refreshed))
    {
        fuzz::require (refreshed.accessToken.isNotEmpty(), "a refresh without an access token");
        fuzz::require (refreshed.refreshToken.isNotEmpty(), "a refresh that loses the refresh token");
    }
    else
    {
        fuzz::require (stringProperty (body, "access_token").isEmpty(), "a usable refresh refused");
    }

    // The code of a browser sign-in: shown as it is, so never blank, never of a line break, never long.
    const auto code = readUserCode (body);
    fuzz::require (code == code.trim(), "a user code with blanks around it");
    fuzz::require (code.length() <= kMaxUserCodeChars, "a user code longer than its bound");
    fuzz::require (! code.containsAnyOf ("\r\n\t"), "a user code with a line break");
    for (auto c = code.getCharPointer(); ! c.isEmpty(); ++c)
        fuzz::require (! isUnicodeBlank (*c) && ! isHiddenCharacter (*c), "a user code with a blank, an invisible or a turning character");
    fuzz::require (code.isEmpty() || stringProperty (body, "user_code").contains (code), "a user code made up");

    const auto email = profileEmail (body, "alt@example.org");
    fuzz::require (isJsonObject (body) || email == "alt@example.org", "an e-mail from no object");
    fuzz::require (! email.contains ("Object 0x"), "a heap address as e-mail");
    return 0;
}
