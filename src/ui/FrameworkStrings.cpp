/*
 * Gives the framework's built-in texts their German or reworded English form from one constant
 * table. setFrameworkLanguage writes the table out as the text of a JUCE translation file and
 * installs the result as the current mappings, while getFrameworkStrings hands out the same table
 * for reading. No state is kept here: the installed mappings belong to JUCE.
 */
#include "ui/FrameworkStrings.h"

#include <juce_core/juce_core.h>

namespace vlp::ui
{

// The framework writes these in English; its localisation mappings give them in German while German is active.
static const FrameworkString strings[] = {
    // Message boxes
    { "OK", "OK" },
    { "Cancel", "Abbrechen" },
    { "Yes", "Ja" },
    { "No", "Nein" },
    { "Quit", "Beenden" },

    // File chooser
    { "file:", "Datei:", "File:" }, // the file name field's label
    { "Open", "Öffnen" },
    { "Save", "Speichern" },
    { "Choose", "Auswählen" },
    { "New Folder", "Neuer Ordner" },
    { "Please enter the name for the folder", "Bitte gib den Namen des Ordners ein" },
    { "Create Folder", "Ordner anlegen" },
    { "Couldn't create the folder!", "Der Ordner konnte nicht angelegt werden." },
    { "File already exists", "Die Datei gibt es schon" },
    { "There's already a file called: FLNM", "Es gibt schon eine Datei namens: FLNM" },
    { "Are you sure you want to overwrite it?", "Möchtest du sie wirklich überschreiben?" },
    { "Overwrite", "Überschreiben" },
    { "Go up to parent directory", "Zum übergeordneten Ordner" },
    { "Hard Drive", "Festplatte" },
    { "CD/DVD drive", "CD/DVD-Laufwerk" },
    { "Documents", "Dokumente" },
    { "Music", "Musik" },
    { "Pictures", "Bilder" },
    { "Desktop", "Schreibtisch" },
    { "Home folder", "Persönlicher Ordner" },
    { "(no recently selected files)", "(keine zuletzt gewählten Dateien)" },
    { "Choose a new directory", "Neuen Ordner wählen" },
    { "Choose a new file", "Neue Datei wählen" },
    { "click to browse for a different file", "klicken, um eine andere Datei zu wählen" },
    { "The file doesn't exist", "Die Datei gibt es nicht" },
    { "Failed to open file...", "Die Datei konnte nicht geöffnet werden ..." },
    { "Error writing to file...", "Fehler beim Schreiben der Datei ..." },

    // Colour picker
    { "red", "Rot" },
    { "green", "Grün" },
    { "blue", "Blau" },
    { "alpha", "Deckkraft" },
    { "Use this swatch as the current colour", "Dieses Farbfeld als aktuelle Farbe verwenden" },
    { "Set this swatch to the current colour", "Dieses Farbfeld auf die aktuelle Farbe setzen" },

    // Text fields, lists and combo boxes
    { "Cut", "Ausschneiden" },
    { "Copy", "Kopieren" },
    { "Paste", "Einfügen" },
    { "Delete", "Löschen" },
    { "Select All", "Alles auswählen" },
    { "Undo", "Rückgängig" },
    { "Redo", "Wiederholen" },
    { "(no choices)", "(keine Auswahl)" },
    { "(nothing selected)", "(nichts ausgewählt)" },
    { "On", "An" },
    { "Off", "Aus" },
};

// The span points into the static table, so it stays valid for the whole run and copies nothing.
std::span<const FrameworkString> getFrameworkStrings() noexcept
{
    return strings;
}

// Each call builds and installs a complete set, so nothing of the previous language is left
// behind.
void setFrameworkLanguage (bool english)
{
    if (english)
    {
        // The framework's own words, but for those the program words itself.
        juce::String mappings ("language: English\n");
        // Entries without an own English form are left out, because JUCE returns a text unchanged
        // when it has no mapping for it. The label entry, for example, becomes the line "file:" =
        // "File:".
        for (const auto& entry : strings)
            if (entry.ownEnglish != nullptr)
                mappings << '"' << juce::String::fromUTF8 (entry.english) << "\" = \"" << juce::String::fromUTF8 (entry.ownEnglish)
                         << "\"\n";
        // JUCE takes ownership of the raw pointer and deletes the mappings it held before. The
        // false keeps keys case-sensitive, so "red" does not match "Red".
        juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (mappings, false));
        return;
    }

    // Texts go between the quotes unescaped, so a table entry must hold neither a double quote nor
    // a line break, or JUCE's parser would split it wrongly.
    juce::String mappings ("language: German\n");
    for (const auto& entry : strings)
        mappings << '"' << juce::String::fromUTF8 (entry.english) << "\" = \"" << juce::String::fromUTF8 (entry.german)
                 << "\"\n";

    juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (mappings, false));
}

} // namespace vlp::ui
