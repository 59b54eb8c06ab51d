/*
 * Turns each question, text input, menu and file choice into either a request for the installed
 * handler or a real JUCE window. The asking functions do not wait for the user: the answer arrives
 * through the callback, where choice 0 stands for cancelled or dismissed. Two values are shared,
 * the handler and the window that dialogs are centred on; neither has a lock, so all of this
 * belongs on the message thread. The rest keeps open windows in step with a new palette and moves
 * the first keyboard focus of a message box to its text field.
 */
#include "ui/Dialogs.h"

#include "ui/Translation.h"

namespace vlp::ui
{
namespace
{
    DialogHandler& currentHandler()
    {
        // An empty function means that the real dialogs are shown; each asking function tests for
        // that.
        static DialogHandler handler;
        return handler;
    }

    juce::Component::SafePointer<juce::Component>& dialogParent()
    {
        // The pointer turns null by itself when the window is deleted, so a stale window is never
        // used as a parent.
        static juce::Component::SafePointer<juce::Component> parent;
        return parent;
    }

    constexpr const char* kTextEditorName = "text";

    // Gives "text", "text1", "text2" and so on. The window is built and read back with the same
    // names, so both sides must go through this function.
    juce::String fieldName (int index)
    {
        return index == 0 ? juce::String (kTextEditorName) : kTextEditorName + juce::String (index);
    }

    void showQuestion (DialogRequest request)
    {
        // Taken out of the request because the request ends with this function, while the answer
        // comes later; the lambda keeps its own copy.
        auto callback = std::move (request.callback);
        // The last argument makes JUCE delete the window when it is dismissed, which is why the
        // unique_ptr gives up its ownership here.
        createDialogWindow (request).release()->enterModalState (true,
                                                                 juce::ModalCallbackFunction::create (
                                                                     [callback] (int result)
                                                                     {
                                                                         if (callback)
                                                                             callback ({ result == 1 ? 1 : 0, {}, {}, {} });
                                                                     }),
                                                                 true);
    }

    void showTextInput (DialogRequest request)
    {
        auto callback = std::move (request.callback);
        const int fields = juce::jmax (1, request.captions.size());
        auto* window = createDialogWindow (request).release();
        // Should the window be gone when the answer arrives, each field reads as empty text, and
        // the answer still has one entry per field.
        juce::Component::SafePointer<juce::AlertWindow> safeWindow (window);
        window->enterModalState (true,
                                 juce::ModalCallbackFunction::create (
                                     [callback, safeWindow, fields] (int result)
                                     {
                                         juce::StringArray texts;
                                         for (int i = 0; i < fields; ++i)
                                             texts.add (safeWindow != nullptr
                                                            ? safeWindow->getTextEditorContents (fieldName (i))
                                                            : juce::String());
                                         if (callback)
                                             callback ({ result == 1 ? 1 : 0, texts[0], {}, texts });
                                     }),
                                 true);
    }

    void showPopupMenu (DialogRequest request)
    {
        auto options = juce::PopupMenu::Options();
        // Without a target the default options open the menu at the mouse position.
        if (request.target != nullptr)
            options = options.withTargetComponent (request.target);

        auto callback = std::move (request.callback);
        request.menu.showMenuAsync (options,
                                    [callback] (int result)
                                    {
                                        if (callback)
                                            callback ({ result, {}, {}, {} });
                                    });
    }

    int chooserFlags (DialogRequest::Kind kind)
    {
        switch (kind)
        {
            case DialogRequest::Kind::saveFile:
                return juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                     | juce::FileBrowserComponent::warnAboutOverwriting;
            case DialogRequest::Kind::saveFileName:
                return juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles;
            case DialogRequest::Kind::openFolder:
                return juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
            // openFile is handled here.
            default:
                return juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
        }
    }
} // namespace

// A question is built by the look-and-feel; any other kind becomes a window with text fields. The
// caller owns the result until it is shown. Captions and texts are read with StringArray's
// operator[], which gives an empty string for an index out of range, so short arrays do no harm.
std::unique_ptr<juce::AlertWindow> createDialogWindow (const DialogRequest& request)
{
    if (request.kind == DialogRequest::Kind::question)
    {
        // The look-and-feel translates the window's title, message and buttons when it creates them; the
        // confirming button answers 1, the cancelling one 0.
        return std::unique_ptr<juce::AlertWindow> (juce::LookAndFeel::getDefaultLookAndFeel().createAlertWindow (
            request.title, request.message, request.buttons[0], request.buttons[1], {},
            juce::MessageBoxIconType::QuestionIcon, 2, getDialogParent()));
    }

    // A window made here does not pass through the look-and-feel's creation: its texts are translated here.
    auto window = std::make_unique<juce::AlertWindow> (tr (request.title), tr (request.message),
                                                       juce::MessageBoxIconType::NoIcon, getDialogParent());
    // askForText passes no captions, and max (1, 0) still gives one field, with an empty caption.
    // With two captions and one initial text, the second field starts empty.
    const int fields = juce::jmax (1, request.captions.size());
    for (int i = 0; i < fields; ++i)
        window->addTextEditor (fieldName (i), i == 0 ? request.text : request.texts[i], tr (request.captions[i]));
    // The numbers 1 and 0 are what showTextInput compares the result with; Return confirms and
    // Escape cancels.
    window->addButton (tr (request.buttons[0]), 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton (tr (request.buttons[1]), 0, juce::KeyPress (juce::KeyPress::escapeKey));
    return window;
}

void askQuestion (const juce::String& title, const juce::String& message, const juce::String& confirmButton,
                  const juce::String& cancelButton, DialogCallback callback)
{
    DialogRequest request;
    request.kind = DialogRequest::Kind::question;
    request.title = title;
    request.message = message;
    request.buttons = { confirmButton, cancelButton };
    request.callback = std::move (callback);

    if (const auto& handler = currentHandler())
        handler (std::move (request));
    else
        showQuestion (std::move (request));
}

void askForText (const juce::String& title, const juce::String& message, const juce::String& initialText,
                 const juce::String& confirmButton, const juce::String& cancelButton, DialogCallback callback)
{
    // No captions means one field, whose initial text is the only entry of the array.
    askForTexts (title, message, {}, juce::StringArray (initialText), confirmButton, cancelButton, std::move (callback));
}

void askForTexts (const juce::String& title, const juce::String& message, const juce::StringArray& captions,
                  const juce::StringArray& initialTexts, const juce::String& confirmButton,
                  const juce::String& cancelButton, DialogCallback callback)
{
    DialogRequest request;
    request.kind = DialogRequest::Kind::textInput;
    request.title = title;
    request.message = message;
    request.captions = captions;
    request.texts = initialTexts;
    // The first field is filled from text and the later ones from texts, so the first entry has to
    // be in both.
    request.text = initialTexts[0];
    request.buttons = { confirmButton, cancelButton };
    request.callback = std::move (callback);

    if (const auto& handler = currentHandler())
        handler (std::move (request));
    else
        showTextInput (std::move (request));
}

void showMenu (const juce::PopupMenu& menu, juce::Component* target, DialogCallback callback)
{
    DialogRequest request;
    request.kind = DialogRequest::Kind::menu;
    // The request holds a copy of the menu, so the caller's own may go away while the popup is
    // open.
    request.menu = menu;
    request.target = target;
    request.callback = std::move (callback);

    if (const auto& handler = currentHandler())
        handler (std::move (request));
    else
        showPopupMenu (std::move (request));
}

// The chooser runs asynchronously and lives in `owner`, so the caller must keep `owner` alive
// until the answer: deleting the chooser closes it.
void chooseFile (std::unique_ptr<juce::FileChooser>& owner, DialogRequest::Kind kind, const juce::String& title,
                 const juce::File& initialFile, const juce::String& patterns, DialogCallback callback)
{
    // Replacing the owned chooser closes the one that may still be open. The desktop's chooser does not go
    // through the look-and-feel, so its title is translated here.
    owner = std::make_unique<juce::FileChooser> (tr (title), initialFile, patterns);

    // A handler receives the title untranslated. The new chooser then stays in `owner` without
    // being launched.
    if (const auto& handler = currentHandler())
    {
        DialogRequest request;
        request.kind = kind;
        request.title = title;
        request.initialFile = initialFile;
        request.patterns = patterns;
        request.callback = std::move (callback);
        handler (std::move (request));
        return;
    }

    owner->launchAsync (chooserFlags (kind),
                        [callback = std::move (callback)] (const juce::FileChooser& chooser)
                        {
                            // An empty file is how the chooser reports a cancel, so it becomes
                            // choice 0.
                            const auto chosen = chooser.getResult();
                            if (callback)
                                callback ({ chosen == juce::File() ? 0 : 1, {}, chosen, {} });
                        });

    // The framework's own chooser (no desktop chooser installed) centres itself on the screen: it goes over the
    // window instead. A desktop chooser is placed by the desktop, over the window that is active.
    if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent()))
        if (auto* parent = getDialogParent())
            box->centreWithDefaultSize (parent);
}

namespace
{
    /** Text typed into a field keeps the colour it was typed in: it takes the field's colour of now. */
    void recolourTypedText (juce::Component& component)
    {
        if (auto* field = dynamic_cast<juce::TextEditor*> (&component))
            field->applyColourToAllText (field->findColour (juce::TextEditor::textColourId));
        // Fields can sit at any depth, as in the framework's file chooser, hence the walk through
        // all children.
        for (auto* child : component.getChildren())
            recolourTypedText (*child);
    }
} // namespace

void repaintOpenWindows()
{
    auto& desktop = juce::Desktop::getInstance();
    // Runs from the last window to the first; the null check below covers an index that no longer
    // has a window.
    for (int i = desktop.getNumComponents(); --i >= 0;)
    {
        // The main window is left alone: the rebuild replaces it with one made in the new palette.
        auto* window = desktop.getComponent (i);
        // Compares with the registered pointer and not with getDialogParent(), which gives nullptr
        // for a hidden or minimised main window and would let it be redrawn here.
        if (window == nullptr || window == dialogParent().getComponent())
            continue;

        // The look-and-feel's colours were set anew: every component of the window looks them up again (a message
        // box lays its text out again in the new text colour, keeping its centre).
        window->sendLookAndFeelChange();

        // Must follow the look-and-feel change, since it reads the colour the field has by then.
        recolourTypedText (*window);
        window->repaint();
    }
}

void setDialogParent (juce::Component* window)
{
    // Held weakly and not owned; nullptr clears the registration.
    dialogParent() = window;
}

juce::Component* getDialogParent()
{
    // Checked anew on each call: a minimised window yields nullptr now and counts again once it is
    // restored.
    auto* parent = dialogParent().getComponent();
    if (parent == nullptr || ! parent->isShowing())
        return nullptr;
    if (auto* peer = parent->getPeer(); peer != nullptr && peer->isMinimised())
        return nullptr;
    return parent;
}

DialogFieldFocus::DialogFieldFocus()
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

DialogFieldFocus::~DialogFieldFocus()
{
    // The desktop keeps a plain pointer to its listeners, so it must not outlive this object.
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

void DialogFieldFocus::globalFocusChanged (juce::Component* focused)
{
    if (focused == nullptr)
        return;

    // The focus may land on the window itself or on something inside it. The search for a parent
    // starts above the focused component, so the window itself is tested first.
    auto* window = dynamic_cast<juce::AlertWindow*> (focused);
    if (window == nullptr)
        window = focused->findParentComponentOfClass<juce::AlertWindow>();

    // Only the first focus of a window is moved: a user who tabs on to the buttons keeps them.
    static const juce::Identifier fieldFocused ("vlpFieldFocused");
    // The mark is stored in the window's own properties, so it goes away with the window and a new
    // box starts without it.
    if (window == nullptr || window->getProperties().contains (fieldFocused))
        return;

    // Looks at direct children only, and the first text field found wins.
    for (auto* child : window->getChildren())
    {
        if (auto* field = dynamic_cast<juce::TextEditor*> (child))
        {
            if (! field->isShowing())
                return; // asked again when the window shows
            // Marked before the focus is grabbed: the grab causes another focus change, which then
            // ends at the check above.
            window->getProperties().set (fieldFocused, true);
            if (field != focused)
                field->grabKeyboardFocus();
            return;
        }
    }
    // A window without a text field is marked too, so later focus changes in it skip the search.
    window->getProperties().set (fieldFocused, true);
}

DialogHandler setDialogHandler (DialogHandler handler)
{
    // Handing back the old handler lets a caller put it in place again afterwards.
    return std::exchange (currentHandler(), std::move (handler));
}

} // namespace vlp::ui
