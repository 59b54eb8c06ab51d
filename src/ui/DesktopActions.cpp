/*
 * Opens a folder or the sound settings through the current DesktopOpener and turns a failed start
 * into a warning for the user. The true or false that each opening function returns says whether a
 * program was started, and the warning has been requested by the time false comes back. An empty
 * folder is the exception: it gives false without a message.
 */
#include "ui/DesktopActions.h"

#include "platform/DesktopOpener.h"
#include "ui/UserMessage.h"

namespace vlp::ui
{

bool openFolderOnDesktop (const juce::File& folder, const juce::String& title)
{
    if (folder == juce::File())
        return false;

    // The directory is looked up again after creating it, so success is taken from what is on the
    // disk and not only from the result of the call.
    if (! folder.isDirectory() && (folder.createDirectory().failed() || ! folder.isDirectory()))
    {
        showMessage (MessageKind::warning, title,
                     juce::String::fromUTF8 ("Der Ordner konnte nicht angelegt werden:\n") + folder.getFullPathName());
        return false;
    }

    if (DesktopOpener::getCurrent().openFolder (folder))
        return true;

    reportMissingProgram (title,
                          juce::String::fromUTF8 ("Kein Programm zum Öffnen von Ordnern gefunden (xdg-open aus dem Paket "
                                                  "xdg-utils). Der Ordner liegt hier:"),
                          folder.getFullPathName());
    return false;
}

bool openSoundSettingsOnDesktop()
{
    if (DesktopOpener::getCurrent().openSoundSettings())
        return true;

    reportMissingProgram (juce::String::fromUTF8 ("Toneinstellungen öffnen"),
                          juce::String::fromUTF8 ("Kein Programm für die Toneinstellungen gefunden. Bitte \"pavucontrol\" "
                                                  "installieren (Paket pavucontrol) und erneut klicken."));
    return false;
}

void reportMissingProgram (const juce::String& title, const juce::String& explanation, const juce::String& path)
{
    // The path stands on a line of its own: it is never translated, and can be copied from there.
    showMessage (MessageKind::warning, title, path.isEmpty() ? explanation : explanation + "\n" + path);
}

} // namespace vlp::ui
