/*
 * Claims the session's instance, then the home's, and keeps in lostTo the one that was lost. After
 * a lost claim, getRefusal(), handOver() and getHandOverFailure() depend on lostTo; after a won
 * one, startListening() gives both instances the same handler.
 */
#include "SessionAndHomeInstance.h"

namespace vlp
{

SessionAndHomeInstance::SessionAndHomeInstance (std::unique_ptr<LocalSocketInstance> sessionInstance,
                                                std::unique_ptr<LocalSocketInstance> homeInstance, juce::File folder)
    : session (std::move (sessionInstance)), home (std::move (homeInstance)), homeFolder (std::move (folder))
{
}

bool SessionAndHomeInstance::claim()
{
    lostTo = nullptr;
    if (! session->claim())
    {
        lostTo = session.get();
        return false;
    }

    if (home == nullptr || home->claim())
        return true;

    // Another program runs on this home: this start lets go of its session at once (its lock and its socket), so
    // that a start of this session finds the running program through the home's socket too.
    lostTo = home.get();
    // lostTo points to home, which stays alive for the hand-over. session is null from here on, so
    // claim() must not be called on this object again.
    session.reset();
    return false;
}

juce::String SessionAndHomeInstance::getRefusal() const
{
    return lostTo != nullptr ? lostTo->getRefusal() : juce::String();
}

bool SessionAndHomeInstance::handOver (const juce::StringArray& arguments)
{
    return lostTo != nullptr && lostTo->handOver (arguments);
}

juce::String SessionAndHomeInstance::getHandOverFailure() const
{
    // Only a claim lost at the home has this explanation; one lost at the session gives the empty
    // text.
    if (lostTo == nullptr || lostTo != home.get())
        return {};
    return juce::String::fromUTF8 ("Vellora Pro läuft bereits mit diesem Benutzerordner (") + homeFolder.getFullPathName()
         + juce::String::fromUTF8 (") in einer anderen Sitzung und ist von hier aus nicht erreichbar. Zwei Programme auf "
                                   "einem Benutzerordner würden sich Einstellungen und Aufnahmen gegenseitig "
                                   "überschreiben. Bitte das laufende Programm verwenden oder es zuerst beenden.");
}

void SessionAndHomeInstance::startListening (Handler handler)
{
    // Copied here and moved only in the last use; moving it first would leave the second instance
    // without a usable handler.
    if (home != nullptr)
        home->startListening (handler);
    if (session != nullptr)
        session->startListening (std::move (handler));
}

void SessionAndHomeInstance::stopListening()
{
    if (session != nullptr)
        session->stopListening();
    if (home != nullptr)
        home->stopListening();
}

} // namespace vlp
