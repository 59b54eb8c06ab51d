#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace vlp::ui
{

/** The user's answer to a question, a text input, a menu or a file chooser. */
struct DialogAnswer
{
    int choice = 0;    // question and text input: 1 for the confirming button, 0 otherwise; menu: the item's ID,
                       // 0 when dismissed; file chooser: 1 when a file or folder was chosen, 0 when cancelled
    juce::String text; // text input: the edited text
    juce::File file;   // file chooser: the chosen file or folder
    juce::StringArray texts; // text input: every field's edited text, in order (text is the first)
};

using DialogCallback = std::function<void (const DialogAnswer&)>;

/** One dialog that waits for the user: what it shows and the callback that gets the answer. The callback always
    runs later on the message thread, possibly after the component that asked is gone: it must reach its owner
    through a weak reference (juce::Component::SafePointer) and do nothing when the owner was deleted. */
struct DialogRequest
{
    enum class Kind
    {
        question,   // a message box with a confirming and a cancelling button
        textInput,  // a message box with one line of text
        menu,       // a popup menu
        openFile,   // a file chooser for one existing file
        saveFile,   // a file chooser for a file to write
        saveFileName, // a file chooser that only picks the name of a file to write, without asking about an
                      // existing file: the caller settles the final name (its extension) and asks itself
        openFolder  // a file chooser for one folder
    };

    Kind kind = Kind::question;
    juce::String title;          // question, text input and choosers: the title (German, translated when shown)
    juce::String message;        // question and text input
    juce::StringArray buttons;   // question and text input: confirming button, cancelling button
    juce::String text;           // text input: the text it starts with
    juce::StringArray captions;  // text input with several fields: each field's caption (German)
    juce::StringArray texts;     // text input with several fields: each field's initial text
    juce::PopupMenu menu;        // menu
    juce::Component* target = nullptr; // menu: the component it opens at (may be null)
    juce::File initialFile;      // choosers: where they start
    juce::String patterns;       // choosers: the file patterns, e.g. "*.vlpreset"
    DialogCallback callback;
};

/** Shows a dialog (or hands it to the installed handler). A chooser is kept in `owner`, which deletes any chooser it
    held before; so a page keeps at most one open file chooser. Message thread only. */
void askQuestion (const juce::String& title, const juce::String& message, const juce::String& confirmButton,
                  const juce::String& cancelButton, DialogCallback callback);
void askForText (const juce::String& title, const juce::String& message, const juce::String& initialText,
                 const juce::String& confirmButton, const juce::String& cancelButton, DialogCallback callback);
/** A text input with one captioned field per caption, started with the initial texts; the answer's texts hold
    every field in order. */
void askForTexts (const juce::String& title, const juce::String& message, const juce::StringArray& captions,
                  const juce::StringArray& initialTexts, const juce::String& confirmButton,
                  const juce::String& cancelButton, DialogCallback callback);
void showMenu (const juce::PopupMenu& menu, juce::Component* target, DialogCallback callback);
void chooseFile (std::unique_ptr<juce::FileChooser>& owner, DialogRequest::Kind kind, const juce::String& title,
                 const juce::File& initialFile, const juce::String& patterns, DialogCallback callback);

/** The window every message box, question, text input and file chooser of the program opens centred on: the main
    window registers itself while it exists. Without one (or while it is hidden or minimised) the framework places
    them. Message thread only. */
void setDialogParent (juce::Component* window);

/** The registered window while it is on the screen, else nullptr. */
juce::Component* getDialogParent();

/** Draws every window that is open on the desktop beside the main window (message boxes, questions, text inputs,
    the colour picker's box, the framework's file chooser) anew in the current palette. A rebuild of the interface calls it after a change of
    theme or accent: a message box lays its text out in the colour of the palette it was opened in, and a text field
    keeps the colour its text was typed in. Message thread only. */
void repaintOpenWindows();

/** The window a question or text input shows, translated, not yet shown (file choosers and menus have none
    here). The dialogs open it modally; tests draw it. Message thread only. */
std::unique_ptr<juce::AlertWindow> createDialogWindow (const DialogRequest& request);

/** While it lives, a message box with a text field (ours, or the framework's "New Folder" box) gives the field the
    keyboard focus when it opens; the framework would give it to the first button. The look-and-feel holds one.
    Message thread only. */
class DialogFieldFocus : private juce::FocusChangeListener
{
public:
    DialogFieldFocus();
    ~DialogFieldFocus() override;

private:
    void globalFocusChanged (juce::Component* focused) override;

    JUCE_DECLARE_NON_COPYABLE (DialogFieldFocus)
};

using DialogHandler = std::function<void (DialogRequest)>;

/** Replaces how dialogs are shown (tests keep each request and answer it themselves); an empty handler restores
    the real dialogs. Returns the handler that was set before. */
DialogHandler setDialogHandler (DialogHandler handler);

} // namespace vlp::ui
