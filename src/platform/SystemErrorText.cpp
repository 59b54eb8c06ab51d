/*
 * Turns errno values and stat modes into German phrases through two stateless switches, each with
 * a default for values it does not list.
 */
#include "SystemErrorText.h"

#include <cerrno>
#include <sys/stat.h>

namespace vlp
{

juce::String systemErrorText (int errorNumber)
{
    // The literals hold umlauts in UTF-8, which juce::String's plain char constructor is not meant
    // for; fromUTF8 decodes them.
    const auto german = [] (const char* text) { return juce::String::fromUTF8 (text); };
    switch (errorNumber)
    {
        case EISDIR: return german ("ist ein Ordner");
        // open() with O_NOFOLLOW reports a symbolic link at the end of the path this way.
        case ELOOP: return german ("ist eine symbolische Verknüpfung");
        case EACCES:
        case EPERM: return german ("keine Berechtigung");
        case ENOENT: return german ("nicht vorhanden");
        case ENOTDIR: return german ("ein Teil des Pfads ist kein Ordner");
        case EROFS: return german ("schreibgeschütztes Dateisystem");
        case ENOSPC: return german ("kein Speicherplatz frei");
        case EDQUOT: return german ("Speicherkontingent erschöpft");
        case ENAMETOOLONG: return german ("Name zu lang");
        case EMFILE:
        case ENFILE: return german ("zu viele offene Dateien");
        case ENXIO: return german ("kein Gerät und keine Gegenstelle");
        case ETXTBSY: return german ("Datei wird gerade ausgeführt");
        case ENOLCK: return german ("keine Sperre verfügbar");
        case EIO: return german ("Ein-/Ausgabefehler");
        case ENOMEM: return german ("nicht genug Arbeitsspeicher");
        // An unlisted value keeps its number: 9999 gives "Systemfehler 9999".
        default: return "Systemfehler " + juce::String (errorNumber);
    }
}

juce::String fileTypeText (unsigned int mode)
{
    const auto german = [] (const char* text) { return juce::String::fromUTF8 (text); };
    // The mask drops the permission bits: octal 100644 & 170000 leaves 100000, which is S_IFREG.
    // Unmasked, that mode would match no case.
    switch (mode & S_IFMT)
    {
        case S_IFIFO: return german ("eine Pipe (FIFO)");
        case S_IFSOCK: return german ("ein Socket");
        case S_IFDIR: return german ("ein Ordner");
        case S_IFCHR:
        case S_IFBLK: return german ("ein Gerät");
        // Needs a mode from lstat(); stat() follows the link and reports its target.
        case S_IFLNK: return german ("eine symbolische Verknüpfung");
        case S_IFREG: return german ("eine gewöhnliche Datei");
        default: return german ("etwas Unbekanntes");
    }
}

} // namespace vlp
