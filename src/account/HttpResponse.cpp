#include "account/HttpResponse.h"

#include "dsp/GermanText.h"
#include "state/JsonText.h"

namespace vlp::account
{

namespace
{
/** A property of a JSON object as text; empty for anything that is no object (arrays included). */
juce::String propertyText (const juce::var& body, const juce::Identifier& name)
{
    if (body.isArray() || body.getDynamicObject() == nullptr)
        return {};
    return JsonText::textOf (body.getDynamicObject()->getProperty (name));
}
} // namespace

juce::String insecureAddressError()
{
    return "unsichere Serveradresse";
}

juce::String connectionFailedError()
{
    return "Verbindung fehlgeschlagen";
}

juce::String replyTooLargeError()
{
    return utf8 ("Antwort des Servers zu groß");
}

juce::String HttpResponse::errorMessage() const
{
    if (status == 0)
    {
        // A reply came, but more of it than any reply of the service may hold: the connection is not to blame.
        if (error == replyTooLargeError())
            return utf8 ("Die Antwort des Servers ist zu groß.");

        auto text = utf8 ("Keine Verbindung zum Server. Prüfe deine Internetverbindung.");
        if (error.isNotEmpty())
            text << " (" << error << ")";
        return text;
    }

    if (const auto message = propertyText (body, "message"); message.isNotEmpty())
        return message;

    if (status < 500)
        return "Fehler " + juce::String (status);

    return utf8 ("Der Server ist gerade nicht erreichbar. Bitte später erneut versuchen.");
}

juce::String HttpResponse::errorCode() const
{
    if (status == 0)
        return "offline";
    return propertyText (body, "code");
}

HttpResponse HttpResponse::unusableReply()
{
    // The server answered: its reply was of no use, which is no matter of reaching it.
    auto* body = new juce::DynamicObject();
    body->setProperty ("message", unusableReplyText());
    HttpResponse response;
    response.status = 502;
    response.body = juce::var (body);
    return response;
}

juce::String unusableReplyText()
{
    return utf8 ("Die Antwort des Servers war unbrauchbar. Bitte später erneut versuchen.");
}

HttpResponse HttpResponse::notSignedIn()
{
    HttpResponse response;
    response.status = 401;
    return response;
}

} // namespace vlp::account
