/*
 * Shows the account page as four cards (account, cloud backup, updates, feedback) and passes the
 * user's actions to the three managers. A click calls a manager; its reply comes back through a
 * callback holding a SafePointer, because the page may be gone by then. Account and update changes
 * arrive as listener calls and end in updateView, which derives visibility, texts and colours from
 * the managers' states and then asks for a new layout. CloudSync is compared on each refresh
 * instead. layoutContent stacks the cards with CardRows, which skips hidden controls, so
 * visibility has to be settled before the layout.
 */
#include "ui/pages/AccountPage.h"

#include "account/HttpRequest.h"
#include "account/SyncRun.h"
#include "ui/Dialogs.h"
#include "ui/Theme.h"
#include "ui/Translation.h"

namespace vlp::ui
{
namespace
{
    // juce::String takes a plain char pointer as ASCII, so a literal with umlauts, dashes or an
    // ellipsis has to go through here or it would be shown garbled.
    juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

    // How long a line in resultLabel is kept from being emptied by updateView.
    constexpr int kResultHoldMs = 5000;
    // Has to be longer than kResultHoldMs: updateView empties the line only when the clock is past
    // the end of the hold, and the 200 ms on top make sure of that when the delayed call runs.
    constexpr int kResultRecheckMs = 5200;
    constexpr int kMessageLimit = 4000;    // characters of a feedback message
    constexpr int kMinFeedbackLength = 5;  // code points after trimming
    constexpr int kButtonTextPadding = 32; // the look-and-feel's inset of 8 on each side, and air
    constexpr int kToggleTextStart = 44;   // the switch's track before its text
    constexpr int kToggleTextPadding = 12;
    constexpr float kButtonFontSize = 14.0f;

    /** The label style of the page: the interface font at a size, a colour role, top-left, never squeezed. */
    void styleLabel (juce::Label& label, const juce::String& text, float size, juce::Colour colour)
    {
        label.setText (text, juce::dontSendNotification);
        label.setFont (uiFont (size));
        label.setColour (juce::Label::textColourId, colour);
        label.setJustificationType (juce::Justification::topLeft);
        label.setMinimumHorizontalScale (1.0f);
        label.setBorderSize ({ 1, 0, 1, 0 }); // flush with the editors and buttons below
    }

    /** The colour of a backup status: the warning colour while it names items the server refuses, else usual. */
    juce::Colour cloudStatusColour (const juce::String& status, juce::Colour usual)
    {
        return account::holdsUnsyncedItemsNote (status) ? Theme::warning : usual;
    }

    /** The height a label needs to show its whole text at that width, wrapped as the look-and-feel wraps it, and at
        least minimum: a status naming many items is never cut off. */
    int heightForWholeText (const juce::Label& label, int width, int minimum)
    {
        // The label holds the source text and the look-and-feel translates it while drawing, so
        // the translated text has to be measured; its length can differ from the source.
        const auto text = tr (label.getText());
        if (text.isEmpty())
            return minimum;

        const auto font = label.getFont();
        const auto border = label.getBorderSize();
        // A very narrow page can hand in a width of zero or less; wrapping then works with 1 px.
        const auto textWidth = (float) juce::jmax (1, width - border.getLeftAndRight());
        juce::GlyphArrangement wrapped;
        wrapped.addJustifiedText (font, text, 0.0f, 0.0f, textWidth, juce::Justification::topLeft);
        // The measured height is turned into a whole number of lines, so that small differences
        // between the glyph bounds and the font height do not add or lose a line.
        auto lines = juce::jmax (1, juce::roundToInt (wrapped.getBoundingBox (0, -1, true).getHeight() / font.getHeight()));

        // A text without line breaks that needs more than one line is split by its own estimate, which may take
        // a line more than the wrapping above.
        if (! text.containsAnyOf ("\r\n") && lines > 1)
            ++lines;
        // With a font height of 13.5, the 1 px borders of styleLabel and a text without breaks
        // that wraps to 3 lines, lines is 4 here: ceil (54.0) + 2 + 1 = 57 px, or minimum if that
        // is more.
        return juce::jmax (minimum, (int) std::ceil ((float) lines * font.getHeight()) + border.getTopAndBottom() + 1);
    }

    /** The editor style of the page: translated placeholder in the muted colour, the interface font at 15. */
    void styleEditor (juce::TextEditor& editor, const juce::String& placeholder, bool password)
    {
        editor.setTextToShowWhenEmpty (tr (placeholder), Theme::textMuted);
        editor.setFont (uiFont (15.0f));
        editor.setColour (juce::TextEditor::backgroundColourId, Theme::controlFill);
        editor.setColour (juce::TextEditor::outlineColourId, Theme::border);
        editor.setColour (juce::TextEditor::focusedOutlineColourId, Theme::accent);
        editor.setColour (juce::TextEditor::textColourId, Theme::text);
        editor.setIndents (10, 8);
        if (password)
            editor.setPasswordCharacter ((juce::juce_wchar) 0x2022); // "•"
    }

    bool profileFlag (const juce::var& profile, const char* key)
    {
        // A profile that is no object, or that lacks the key, counts as false. A signed-in user
        // whose profile has no "email_verified" is therefore shown as not yet verified.
        return profile.isObject() && (bool) profile.getProperty (key, false);
    }

    /**
        Places a card's controls in rows from the top of its content. Hidden controls take no room; a row whose
        controls do not fit the width goes on below.
    */
    class CardRows
    {
    public:
        // layoutContent passes a negative width when the page is narrower than its margins and
        // paddings; the floor of 1 keeps the sizes given to the controls positive.
        CardRows (int innerWidth) : width (juce::jmax (innerWidth, 1)) {}

        /** A control as wide as the card. */
        void line (juce::Component& control, int height)
        {
            // Returning before y moves is what closes the gap: a hidden control costs neither its
            // height nor the space below it.
            if (! control.isVisible())
                return;
            control.setBounds (Section::kPadding, y, width, height);
            y += height + AccountPage::kGap;
        }

        /** Controls side by side at their widths; `rest` (when given and visible) takes what is left of the last
            row, or a row of its own when that is narrower than restMinWidth. */
        void row (std::initializer_list<std::pair<juce::Component*, int>> controls, int height,
                  juce::Component* rest = nullptr, int restHeight = 0, int restMinWidth = 0)
        {
            // The right edge of the content, in the card's own coordinates like x and y. The
            // widths in the list are wishes: each is cut to the card's width and moved to a new
            // row when the current one is too full.
            const int right = Section::kPadding + width;
            int x = Section::kPadding;
            int rowHeight = 0;

            for (const auto& [control, controlWidth] : controls)
            {
                if (! control->isVisible())
                    continue;
                // A button whose translated text is wider than the card is cut to the card's width
                // instead of reaching past its edge.
                const int w = juce::jmin (controlWidth, width);
                // With a content width of 300, a control of 200 followed by one of 180 does not
                // fit, so the second starts a new row. The test on x keeps a control that is
                // already first in its row from wrapping, which would leave an empty row above it.
                if (x > Section::kPadding && x + w > right)
                {
                    // Closes the full row, so y is the top of the new one. rowHeight starts again
                    // at 0 because the height of the closed row is now part of y.
                    y += rowHeight + AccountPage::kGap;
                    x = Section::kPadding;
                    rowHeight = 0;
                }
                control->setBounds (x, y, w, height);
                x += w + AccountPage::kGap;
                rowHeight = height;
            }

            if (rest != nullptr && rest->isVisible())
            {
                // When the controls fill the row exactly, x lies one gap beyond the right edge and
                // right - x is negative. That is below even the default minimum of 0, so rest
                // moves to its own row and does not get a negative width.
                if (x > Section::kPadding && right - x < restMinWidth)
                {
                    y += rowHeight + AccountPage::kGap;
                    x = Section::kPadding;
                    rowHeight = 0;
                }
                rest->setBounds (x, y, right - x, restHeight);
                // The last row is as high as the taller of its controls and rest; otherwise a high
                // rest would reach into what follows.
                rowHeight = juce::jmax (rowHeight, restHeight);
            }

            // If everything in the row was hidden, rowHeight is still 0 and y stays, so the card
            // shows no empty band.
            if (rowHeight > 0)
                y += rowHeight + AccountPage::kGap;
        }

        /** The card's height: its content and the space below the last row. */
        int cardHeight() const { return y - AccountPage::kGap + AccountPage::kCardBottom; }

        // Top of the next row. After a row it already includes the gap below that row, which
        // cardHeight takes off again; the height is therefore right only once at least one visible
        // row has been placed.
        int y = AccountPage::kCardHeader;

    private:
        int width;
    };
} // namespace

juce::String AccountPage::accountDescription()
{
    return "Melde dich an, um Presets und Einstellungen zu sichern. Dein Passwort wird nie auf diesem PC gespeichert.";
}

juce::String AccountPage::verificationSentText()
{
    return utf8 ("Die Bestätigungs-E-Mail ist unterwegs – bitte schau in dein Postfach.");
}

juce::String AccountPage::browserSignInUnfinishedText()
{
    return utf8 ("Die Anmeldung im Browser wurde nicht abgeschlossen. Bitte erneut versuchen.");
}

juce::String AccountPage::sessionEndedText()
{
    return "Deine Sitzung ist abgelaufen. Bitte melde dich erneut an.";
}

//==============================================================================
AccountPage::AccountPage (AppState& state, account::AccountManager& account, account::CloudSync& sync,
                          account::UpdateManager& updates)
    : Page (state),
      accountManager (account),
      cloudSync (sync),
      updateManager (updates),
      accountSection ("Konto", accountDescription(), false),
      cloudSection ("Cloud-Sicherung",
                    utf8 ("Sichert Einstellungen, Presets und Mikrofonprofile verschlüsselt und gleicht sie zwischen "
                          "deinen PCs ab. Aufnahmen und Mikrofonsignal werden nie hochgeladen."),
                    false),
      updatesSection ("Updates",
                      utf8 ("Updates werden vor der Installation auf Echtheit (digitale Signatur) und Unversehrtheit "
                            "geprüft."),
                      false),
      feedbackSection ("Feedback", utf8 ("Idee, Fehler oder Lob? Schreib uns – wir lesen jede Nachricht."), false),
      signInButton ("Anmelden"),
      browserSignInButton (utf8 ("Im Browser anmelden (Google, Discord …)")),
      createAccountButton ("Konto erstellen"),
      forgotPasswordButton ("Passwort vergessen"),
      signOutButton ("Abmelden"),
      openAccountButton (utf8 ("Konto im Browser öffnen")),
      resendButton (utf8 ("Bestätigungs-E-Mail erneut senden")),
      cancelButton ("Abbrechen"),
      cloudToggle ("Cloud-Sicherung einschalten"),
      syncNowButton ("Jetzt abgleichen"),
      progressBar (downloadProgress),
      checkButton ("Nach Updates suchen"),
      downloadButton ("Update herunterladen"),
      installButton ("Installieren & neu starten"),
      sendFeedbackButton ("Feedback senden"),
      reviewButton ("Bewertung schreiben")
{
    // The cards, in page order, and every control in its card.
    for (auto* card : { &accountSection, &cloudSection, &updatesSection, &feedbackSection })
        content.addAndMakeVisible (*card);

    for (juce::Component* control : std::initializer_list<juce::Component*> {
             &emailCaption, &emailEditor, &passwordCaption, &passwordEditor, &codeCaption, &codeEditor, &signInButton,
             &browserSignInButton, &createAccountButton, &forgotPasswordButton, &signOutButton, &openAccountButton,
             &resendButton, &cancelButton, &statusLabel, &resultLabel })
        accountSection.addAndMakeVisible (*control);

    for (juce::Component* control : std::initializer_list<juce::Component*> { &cloudToggle, &syncNowButton, &cloudStatusLabel })
        cloudSection.addAndMakeVisible (*control);

    for (juce::Component* control : std::initializer_list<juce::Component*> {
             &versionLabel, &updateStatusLabel, &progressBar, &checkButton, &downloadButton, &installButton, &notesEditor })
        updatesSection.addAndMakeVisible (*control);

    for (juce::Component* control : std::initializer_list<juce::Component*> {
             &kindBox, &ratingBox, &messageEditor, &sendFeedbackButton, &reviewButton, &feedbackStatusLabel })
        feedbackSection.addAndMakeVisible (*control);

    // Styles and texts.
    styleLabel (emailCaption, "E-Mail", 13.5f, Theme::textSecondary);
    styleLabel (passwordCaption, "Passwort", 13.5f, Theme::textSecondary);
    styleLabel (codeCaption, utf8 ("Bestätigungscode (2FA)"), 13.5f, Theme::textSecondary);
    styleLabel (statusLabel, {}, 14.0f, Theme::text);
    styleLabel (resultLabel, {}, 15.0f, Theme::text);
    styleLabel (cloudStatusLabel, {}, 13.5f, Theme::textSecondary);
    styleLabel (versionLabel, juce::String ("Installierte Version: ") + account::kAppVersion, 13.5f, Theme::textSecondary);
    styleLabel (updateStatusLabel, {}, 14.0f, Theme::text);
    styleLabel (feedbackStatusLabel, {}, 13.5f, Theme::textSecondary);

    styleEditor (emailEditor, "E-Mail-Adresse", false);
    styleEditor (passwordEditor, "Passwort", true);
    styleEditor (codeEditor, "6-stelliger Code (E-Mail oder Authenticator-App)", false);
    styleEditor (notesEditor, {}, false);
    styleEditor (messageEditor,
                 utf8 ("Was können wir besser machen? Bei Fehlern: Was hast du gemacht, was ist passiert?"), false);
    // Fills in the address the manager knows, without a change message, so the user has only the
    // password left to type.
    emailEditor.setText (accountManager.getEmail(), false);

    // Handlers.
    signInButton.onClick = [this] { signInClicked(); };
    // Return in the password field and in the code field does the same as the sign-in button, so a
    // code can be typed and sent without the mouse.
    passwordEditor.onReturnKey = [this] { signInClicked(); };
    codeEditor.onReturnKey = [this] { signInClicked(); };
    browserSignInButton.onClick = [this] { browserSignInClicked(); };
    cancelButton.onClick = [this] { cancelBrowserSignInClicked(); };
    createAccountButton.onClick = [this] { accountManager.openWebsitePage ("/registrieren"); };
    forgotPasswordButton.onClick = [this] { accountManager.openWebsitePage ("/passwort-vergessen"); };
    openAccountButton.onClick = [this] { accountManager.openWebsitePage ("/konto"); };
    signOutButton.onClick = [this] { signOutClicked(); };
    resendButton.onClick = [this] { resendVerificationClicked(); };
    cloudToggle.onClick = [this] { cloudToggleClicked(); };
    syncNowButton.onClick = [this] { syncNowClicked(); };
    checkButton.onClick = [this] { updateManager.checkNow (true); };
    downloadButton.onClick = [this] { updateManager.download(); };
    installButton.onClick = [this] { installClicked(); };
    sendFeedbackButton.onClick = [this] { sendFeedbackClicked(); };
    reviewButton.onClick = [this] { accountManager.openWebsitePage ("/bewerten"); };
    reviewButton.setTooltip (utf8 ("Öffnet die Bewertungsseite im Browser. Bewertungen werden vor der "
                                   "Veröffentlichung geprüft."));

    // Multi-line editors and the two boxes.
    notesEditor.setMultiLine (true, true);
    notesEditor.setReadOnly (true);
    notesEditor.setScrollbarsShown (true);
    messageEditor.setMultiLine (true, true);
    messageEditor.setReturnKeyStartsNewLine (true);
    messageEditor.setScrollbarsShown (true);
    // The editor itself stops at the limit, so sendFeedbackClicked checks only the lower bound.
    messageEditor.setInputRestrictions (kMessageLimit);

    // The ids are the link to feedbackKindFor, which uses id - 1 as an index: a new or reordered
    // entry has to be changed in both places. They start at 1 because a ComboBox uses 0 for
    // "nothing selected".
    kindBox.addItem ("Idee / Verbesserung", 1);
    kindBox.addItem ("Fehler melden", 2);
    kindBox.addItem ("Lob", 3);
    kindBox.addItem ("Sonstiges", 4);
    kindBox.setSelectedId (1, juce::dontSendNotification);

    ratingBox.addItem ("Bewertung: keine Angabe", 1);
    const auto fullStar = juce::String::charToString ((juce::juce_wchar) 0x2605);
    const auto emptyStar = juce::String::charToString ((juce::juce_wchar) 0x2606);
    // A rating's id is its stars plus one, since id 1 means no rating: five stars get id 6, one
    // star gets id 2. feedbackRatingFor takes the one off again.
    for (int stars = 5; stars >= 1; --stars)
        ratingBox.addItem (juce::String::repeatedString (fullStar, stars) + juce::String::repeatedString (emptyStar, 5 - stars),
                           stars + 1);
    ratingBox.setSelectedId (1, juce::dontSendNotification);

    // The buttons' widths follow their texts, which stay as they are for the page's life.
    const auto buttonFont = uiFont (kButtonFontSize, true);
    // Measured once, on the translated texts and in the bold button font, so that layoutContent
    // can look widths up without measuring again. A button left out of this list gets only
    // kMinButtonWidth from widthFor and may cut its text.
    for (const auto* button : { &signInButton, &browserSignInButton, &createAccountButton, &forgotPasswordButton,
                                &signOutButton, &openAccountButton, &resendButton, &cancelButton, &syncNowButton,
                                &checkButton, &downloadButton, &installButton, &sendFeedbackButton, &reviewButton })
        controlWidths.emplace_back (button, juce::jmax (kMinButtonWidth,
                                                        buttonFont.getStringWidth (tr (button->getButtonText()))
                                                            + kButtonTextPadding));
    // The switch needs its own sum: its text starts after the track and is measured in the regular
    // face, not in the bold one of the buttons.
    controlWidths.emplace_back (&cloudToggle, kToggleTextStart + kToggleTextPadding
                                                  + uiFont (14.0f).getStringWidth (tr (cloudToggle.getButtonText())));

    accountManager.addListener (this);
    updateManager.addListener (this);
    // Every control was made visible when it was added to its card; this first pass hides what
    // does not fit the current state. It comes last because the layout it asks for needs
    // controlWidths.
    updateView();
}

AccountPage::~AccountPage()
{
    // The managers are only referenced here and keep calling their listeners, so the page has to
    // leave both lists before it goes. Replies still on their way are caught by the SafePointers
    // instead.
    updateManager.removeListener (this);
    accountManager.removeListener (this);
}

// A linear search by address through the widths measured in the constructor; a control that is not
// in the list gets the minimum button width.
int AccountPage::widthFor (const juce::Component& control) const
{
    for (const auto& [component, width] : controlWidths)
        if (component == &control)
            return width;
    return kMinButtonWidth;
}

void AccountPage::setMessage (juce::Label& label, const juce::String& text, juce::Colour colour)
{
    // Text and colour are set together, so a line does not keep the warning or error colour of the
    // message before it.
    label.setText (text, juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, colour);
}

//==============================================================================
void AccountPage::accountStateChanged()
{
    updateView();
}

void AccountPage::updateStateChanged()
{
    updateView();
}

// Brings the whole page in line with the managers and the page's own flags. It may run at any time
// and as often as needed: it works from current state, apart from the few remembered values that
// tell a change from a repeat, such as wasSignedIn and cloudStatusAtOutcome.
void AccountPage::updateView()
{
    const bool signedIn = accountManager.isSignedIn();
    const auto& profile = accountManager.getProfile();
    const bool verified = profileFlag (profile, "email_verified");
    // While a browser sign-in waits, the form gives way to the cancel button, and statusLabel
    // belongs to the messages of that sign-in.
    const bool pending = browserSignInPending;

    // 1-3: which view of the account card.
    const bool form = ! signedIn && ! pending;
    for (auto* control : std::initializer_list<juce::Component*> { &emailCaption, &emailEditor, &passwordCaption,
                                                                     &passwordEditor, &signInButton, &browserSignInButton,
                                                                     &createAccountButton, &forgotPasswordButton })
        control->setVisible (form);

    // The code field belongs to the form: it needs both the form and a server reply that asked for
    // a code, which codeFieldShown remembers. The caption follows the editor's visibility, so the
    // two cannot drift apart.
    codeEditor.setVisible (form && codeFieldShown);
    codeCaption.setVisible (codeEditor.isVisible());
    cancelButton.setVisible (pending);
    signOutButton.setVisible (signedIn);
    openAccountButton.setVisible (signedIn);
    resendButton.setVisible (signedIn && ! verified);

    // 4: the signed-in line; signed out or pending, the line keeps the last message, unless the sign-in ended
    // without the user: then it says so instead of naming an account that is gone.
    if (wasSignedIn && ! signedIn)
        setMessage (statusLabel, sessionEndedText(), Theme::warning);
    // Stored after the test above, so the message of an ended session is written once, on the
    // change itself. Later refreshes while signed out leave the line alone, and a newer message
    // there survives.
    wasSignedIn = signedIn;

    // The line is rebuilt on every pass while signed in, so a short message such as "Angemeldet."
    // lasts only until the next one. A pending browser sign-in is left out so that its code stays
    // readable.
    if (signedIn && ! pending)
    {
        auto text = "Angemeldet als " + accountManager.getEmail();
        if (! verified)
            text << "\n" << utf8 ("Bitte bestätige deine E-Mail-Adresse (Link in deinem Postfach).");
        setMessage (statusLabel, text, verified ? Theme::text : Theme::warning);
    }

    // 5: the result line empties once its hold is over and no account request runs.
    if (! accountManager.isBusy() && juce::Time::currentTimeMillis() > resultHoldUntil)
        resultLabel.setText ({}, juce::dontSendNotification);

    // 6-7: cloud backup. While a switch request runs the switch shows what was asked for, not the old profile.
    const bool cloudEnabled = cloudSync.isEnabled();
    const bool cloudBusy = cloudSync.isBusy();
    // The busy flag and the status text are kept as last shown; refresh compares them with the
    // live values to find out whether anything changed.
    cloudWasBusy = cloudBusy;
    cloudStatusSeen = cloudSync.getStatusText();
    cloudToggle.setEnabled (signedIn);
    syncNowButton.setEnabled (cloudEnabled && ! cloudBusy);
    const bool toggleOn = cloudSwitchesRunning > 0 ? cloudWanted : signedIn && profileFlag (profile, "cloud_sync");
    cloudToggle.setToggleState (toggleOn, juce::dontSendNotification);

    // An outcome such as "eingeschaltet" stays only as long as CloudSync reports the same status
    // as when showCloudOutcome stored it. Once the status moves on, that newer text is shown, and
    // after a sign-out the outcome is void.
    if (! signedIn || cloudStatusSeen != cloudStatusAtOutcome)
        cloudOutcome.clear();

    // The order of these cases is the priority. The outcome stands before the disabled case, or
    // the message confirming the switch-off would be replaced by the general "Ausgeschaltet" line.
    // With backup on and neither an outcome nor a status, the label keeps what it has.
    if (! signedIn)
        setMessage (cloudStatusLabel, utf8 ("Nach der Anmeldung verfügbar."), Theme::textSecondary);
    else if (cloudOutcome.isNotEmpty())
        setMessage (cloudStatusLabel, cloudOutcome, cloudOutcomeColour);
    else if (! cloudEnabled)
        setMessage (cloudStatusLabel, "Ausgeschaltet. Einschalten, um Presets und Profile zu sichern.", Theme::textSecondary);
    else if (cloudStatusSeen.isNotEmpty())
        setMessage (cloudStatusLabel, cloudStatusSeen, cloudStatusColour (cloudStatusSeen, Theme::textSecondary));

    // 8: updates.
    using Update = account::UpdateManager;
    const int st = updateManager.getState();
    // A failed state still offers the download when a version is known, so the user can try again
    // without a new search; a failure with no offered version leaves the button hidden.
    downloadButton.setVisible (st == Update::available
                               || (st == Update::failed && updateManager.getOfferedVersion().isNotEmpty()));
    installButton.setVisible (st == Update::readyToInstall);
    progressBar.setVisible (st == Update::downloading);
    // The progress bar holds a reference to this member and reads it on its own timer, so
    // assigning it is enough to move the bar.
    downloadProgress = updateManager.getProgress();
    const auto notes = updateManager.getReleaseNotes();
    // The notes need a text and a state that deals with an offer. They are hidden while checking,
    // for example, even if an earlier text is still there.
    notesEditor.setVisible (notes.isNotEmpty()
                            && (st == Update::available || st == Update::downloading || st == Update::readyToInstall));
    // Compared first, so that a refresh without news leaves alone the text the user may be
    // reading.
    if (notesEditor.getText() != notes)
        notesEditor.setText (notes, false);
    checkButton.setEnabled (st != Update::checking && st != Update::downloading);

    // 9: the update line.
    auto updateText = updateManager.getStatusText();
    if (updateText.isEmpty())
        updateText = updateManager.isEnabled() // this build's update key, or the one a test gave the manager
                         ? utf8 ("Automatische Prüfung alle 6 Stunden.")
                         : juce::String ("Updates sind in dieser Entwicklungsversion deaktiviert.");
    // Failure comes first, then the offer: a critical update is shown in the warning colour,
    // another one in the accent colour. In all other states the line has the normal text colour.
    const auto updateColour = st == Update::failed ? Theme::danger
                              : (st == Update::available || st == Update::readyToInstall)
                                  ? (updateManager.isCritical() ? Theme::warning : Theme::accentSecondary)
                                  : Theme::text;
    // An offer names its version inside the text: the words around it are translated, the version stays.
    setMessage (updateStatusLabel, trAround (updateText, updateManager.getOfferedVersion()), updateColour);

    // 10: visibility changes the heights of the account and update cards.
    resized();
}

void AccountPage::refresh()
{
    // During a download only the number behind the bar is renewed here, which spares a full
    // updateView and its layout on each call. Changes of state come through updateStateChanged.
    if (updateManager.getState() == account::UpdateManager::downloading)
        downloadProgress = updateManager.getProgress();

    // A run tells nobody when it starts or ends; a run shorter than a tick shows only in its status text.
    if (cloudSync.isBusy() != cloudWasBusy || cloudSync.getStatusText() != cloudStatusSeen)
        updateView();
}

//==============================================================================
namespace
{
    // Carries what the user typed or chose from one page object to the next. Status messages and a
    // pending browser sign-in are not part of it.
    struct KeptForm
    {
        juce::String email, password, code, message;
        int kind = 0, rating = 0;
        bool codeFieldShown = false;
    };
} // namespace

std::any AccountPage::keepForRebuild()
{
    return KeptForm { emailEditor.getText(), passwordEditor.getText(), codeEditor.getText(), messageEditor.getText(),
                      kindBox.getSelectedId(), ratingBox.getSelectedId(), codeFieldShown };
}

void AccountPage::restoreAfterRebuild (std::any& kept)
{
    // The pointer form of any_cast gives null for an empty value or another type instead of
    // throwing, so a page without kept data simply stays as it was built.
    const auto* form = std::any_cast<KeptForm> (&kept);
    if (form == nullptr)
        return;

    // The texts and selections are put back without change messages, so restoring does not look
    // like input by the user.
    emailEditor.setText (form->email, false);
    passwordEditor.setText (form->password, false);
    codeEditor.setText (form->code, false);
    messageEditor.setText (form->message, false);
    // 0 is the ComboBox's id for "nothing selected"; skipping it keeps the default entry chosen by
    // the constructor.
    if (form->kind != 0)
        kindBox.setSelectedId (form->kind, juce::dontSendNotification);
    if (form->rating != 0)
        ratingBox.setSelectedId (form->rating, juce::dontSendNotification);
    // Has to be set before updateView, which decides from it whether the code field is shown.
    codeFieldShown = form->codeFieldShown;
    updateView();
}

// Places the four cards from top to bottom and returns the height the page needs. Widths come from
// controlWidths and visibility from the last updateView; nothing is shown or hidden here.
int AccountPage::layoutContent (int width)
{
    const int cardWidth = juce::jmax (0, width - 2 * kMargin);
    const int inner = cardWidth - 2 * Section::kPadding;
    int y = kMargin;

    // Gives a card the height its rows ended up with and moves y past it. It has to be called
    // after all rows of the card are placed, since cardHeight depends on them.
    auto place = [&] (Section& card, const CardRows& rows)
    {
        card.setBounds (kMargin, y, cardWidth, rows.cardHeight());
        y += rows.cardHeight() + kCardGap;
    };

    // Account: one of the form, the pending sign-in and the signed-in view; hidden controls take no room.
    {
        // The rows of all three views are listed one after the other. Since CardRows skips hidden
        // controls, the visible view moves to the top without a branch for each.
        CardRows rows (inner);
        rows.line (emailCaption, kCaptionHeight);
        rows.line (emailEditor, kEditorHeight);
        rows.line (passwordCaption, kCaptionHeight);
        rows.line (passwordEditor, kEditorHeight);
        rows.line (codeCaption, kCaptionHeight);
        rows.line (codeEditor, kEditorHeight);
        rows.row ({ { &signInButton, widthFor (signInButton) }, { &browserSignInButton, widthFor (browserSignInButton) } },
                  kButtonHeight);
        rows.row ({ { &createAccountButton, widthFor (createAccountButton) },
                    { &forgotPasswordButton, widthFor (forgotPasswordButton) } },
                  kButtonHeight);

        // The pending view's line holds the wrapped user-code message.
        rows.line (statusLabel, cancelButton.isVisible() ? kPendingStatusHeight : kStatusHeight);
        rows.row ({ { &cancelButton, widthFor (cancelButton) } }, kButtonHeight);
        rows.row ({ { &signOutButton, widthFor (signOutButton) },
                    { &openAccountButton, widthFor (openAccountButton) },
                    { &resendButton, widthFor (resendButton) } },
                  kButtonHeight);
        rows.line (resultLabel, kResultHeight);
        place (accountSection, rows);
    }

    // Cloud backup.
    {
        CardRows rows (inner);
        rows.row ({ { &cloudToggle, widthFor (cloudToggle) }, { &syncNowButton, widthFor (syncNowButton) } },
                  kButtonHeight);
        // This line grows with its text, so code that may put a long text into it has to ask for a
        // new layout afterwards, as showCloudOutcome does.
        rows.line (cloudStatusLabel, heightForWholeText (cloudStatusLabel, inner, kCloudStatusHeight));
        place (cloudSection, rows);
    }

    // Updates: the bar, the download and install buttons and the notes only in their states.
    {
        CardRows rows (inner);
        rows.line (versionLabel, kVersionHeight);
        rows.line (updateStatusLabel, kUpdateStatusHeight);
        rows.line (progressBar, kProgressHeight);
        rows.row ({ { &checkButton, widthFor (checkButton) },
                    { &downloadButton, widthFor (downloadButton) },
                    { &installButton, widthFor (installButton) } },
                  kButtonHeight);
        rows.line (notesEditor, kNotesHeight);
        place (updatesSection, rows);
    }

    // Feedback.
    {
        CardRows rows (inner);
        rows.row ({ { &kindBox, kComboWidth }, { &ratingBox, kComboWidth } }, kButtonHeight);
        rows.line (messageEditor, kMessageHeight);
        // The status line stands to the right of the two buttons while at least
        // kFeedbackStatusMinWidth is left there, and otherwise goes below them over the full
        // width.
        rows.row ({ { &sendFeedbackButton, widthFor (sendFeedbackButton) }, { &reviewButton, widthFor (reviewButton) } },
                  kButtonHeight, &feedbackStatusLabel, kFeedbackStatusHeight, kFeedbackStatusMinWidth);
        place (feedbackSection, rows);
    }

    // Each card added a gap below itself; the one after the last card is replaced by the page
    // margin.
    return y - kCardGap + kMargin;
}

//==============================================================================
// Account card

void AccountPage::signInClicked()
{
    // The trimmed address serves only the test for an empty field. The password is tested as
    // typed, since spaces can belong to it.
    const auto email = emailEditor.getText().trim();
    if (email.isEmpty() || passwordEditor.getText().isEmpty())
    {
        setMessage (statusLabel, "Bitte E-Mail und Passwort eingeben.", Theme::warning);
        return;
    }

    setMessage (statusLabel, utf8 ("Anmeldung läuft …"), Theme::textSecondary);
    // The code goes along in every attempt and is simply empty until the server has asked for one.
    // The reply may come after the page was closed or rebuilt; the SafePointer is null then and
    // the reply is dropped.
    accountManager.signIn (emailEditor.getText(), passwordEditor.getText(), codeEditor.getText(),
                           [page = SafePointer<AccountPage> (this)] (const account::HttpResponse& reply) {
                               if (page != nullptr)
                                   page->onSignInResult (reply);
                           });
}

void AccountPage::onSignInResult (const account::HttpResponse& reply)
{
    if (reply.isSuccess())
    {
        // Password and code are wiped from their fields once they have done their work; the
        // address stays.
        passwordEditor.clear();
        codeEditor.clear();
        codeFieldShown = false;
        setMessage (statusLabel, "Angemeldet.", Theme::good);
    }
    else
    {
        // Both codes mean that a second factor is missing or wrong. The password is left in its
        // field after a failure, so the user has only the code to add. codeFieldShown stays set
        // over further failures until a sign-in succeeds.
        const auto code = reply.errorCode();
        if (code == "mfa_required" || code == "mfa_invalid")
            codeFieldShown = true;
        setMessage (statusLabel, reply.errorMessage(), Theme::danger);
    }
    resized();
}

void AccountPage::browserSignInClicked()
{
    // Set before the sign-in starts: onBrowserCode drops a code that arrives while the flag is
    // off, and an updateView in between has to see the sign-in as pending.
    browserSignInPending = true;
    setMessage (statusLabel, utf8 ("Browser wird geöffnet …"), Theme::textSecondary);

    const SafePointer<AccountPage> page (this);
    // The first callback delivers the code to compare in the browser, the second the end of the
    // sign-in, whether it worked or not.
    accountManager.startBrowserSignIn (
        [page] (const juce::String& userCode) {
            if (page != nullptr)
                page->onBrowserCode (userCode);
        },
        [page] (const account::HttpResponse& reply) {
            if (page != nullptr)
                page->onBrowserSignInResult (reply);
        });
    resized();
}

void AccountPage::onBrowserCode (const juce::String& userCode)
{
    // A code that arrives for a sign-in cancelled while it started would tell the user to confirm nothing.
    if (! browserSignInPending)
        return;

    // The two halves are translated on their own because the code between them differs each time,
    // so the finished sentence could not be found as a translation key.
    setMessage (statusLabel,
                tr (utf8 ("Bitte im Browser anmelden und bestätigen.  Code: ")) + userCode
                    + tr (utf8 ("  – prüfe, dass im Browser derselbe Code steht.")),
                Theme::accentSecondary);
    resized();
}

void AccountPage::onBrowserSignInResult (const account::HttpResponse& reply)
{
    // Cleared before the reply is looked at, as the wait is over in all three cases. A successful
    // request is not yet a sign-in: only a body with the status "ok" counts, and a missing status
    // is treated as unfinished.
    browserSignInPending = false;
    if (! reply.isSuccess())
        setMessage (statusLabel, reply.errorMessage(), Theme::danger);
    else if (reply.body.getProperty ("status", {}).toString() == "ok")
        setMessage (statusLabel, "Angemeldet.", Theme::good);
    else
        setMessage (statusLabel, browserSignInUnfinishedText(), Theme::warning); // the polls ran out
    resized();
}

void AccountPage::cancelBrowserSignInClicked()
{
    accountManager.cancelBrowserSignIn();
    // With the flag off, a code that still arrives is ignored by onBrowserCode. The message is
    // written after the manager's call, so it replaces anything that call may have caused on the
    // line.
    browserSignInPending = false;
    setMessage (statusLabel, "Abgebrochen.", Theme::textSecondary);
    resized();
}

void AccountPage::signOutClicked()
{
    wasSignedIn = false; // the user ended it: no word of a session that ran out
    // wasSignedIn has to be cleared before this call: should the manager notify its listeners from
    // within it, updateView would otherwise report an expired session.
    accountManager.signOut();
    setMessage (statusLabel, "Abgemeldet.", Theme::textSecondary);
}

void AccountPage::resendVerificationClicked()
{
    accountManager.resendVerification ([page = SafePointer<AccountPage> (this)] (const account::HttpResponse& reply) {
        if (page != nullptr)
            page->onVerificationResult (reply);
    });
}

void AccountPage::onVerificationResult (const account::HttpResponse& reply)
{
    // The answer goes to resultLabel because updateView rewrites statusLabel on each pass while
    // the user is signed in.
    showResult (reply, verificationSentText());
}

void AccountPage::showResult (const account::HttpResponse& reply, const juce::String& successText)
{
    // Stays true if a text was shown. A success without a text leaves the line and its hold time
    // as they are.
    bool written = true;
    if (! reply.isSuccess())
        setMessage (resultLabel, reply.errorMessage(), Theme::danger);
    else if (successText.isNotEmpty())
        setMessage (resultLabel, successText, Theme::good);
    else
        written = false;

    // A newer result extends the hold. One at 0 ms holds until 5000, a second at 3000 until 8000:
    // the first delayed check at 5200 finds the hold still running and leaves the line, the second
    // at 8200 empties it.
    if (written)
        resultHoldUntil = juce::Time::currentTimeMillis() + kResultHoldMs;

    // Nothing else is sure to refresh the page when the hold ends, so this call does. If an
    // account request is running at that moment, the line stays until a later updateView.
    juce::Timer::callAfterDelay (kResultRecheckMs, [page = SafePointer<AccountPage> (this)] {
        if (page != nullptr)
            page->updateView();
    });
}

//==============================================================================
// Cloud backup card

void AccountPage::cloudToggleClicked()
{
    // The switch has already flipped when onClick runs, so its state is the one the user wants.
    const bool wanted = cloudToggle.getToggleState();
    cloudWanted = wanted;
    cloudOutcome.clear();
    // Counts requests rather than setting a flag, because the user may click again before the
    // first reply. While any is open, updateView shows cloudWanted, the latest wish, instead of
    // the profile's older value. Count and wish are set before the request, as a refresh may
    // follow at once.
    ++cloudSwitchesRunning;
    accountManager.setCloudSyncEnabled (wanted, [page = SafePointer<AccountPage> (this), wanted] (const account::HttpResponse& reply) {
        if (page != nullptr)
            page->onCloudToggleResult (reply, wanted);
    });
}

void AccountPage::onCloudToggleResult (const account::HttpResponse& reply, bool wanted)
{
    // This reply's request is over whether it failed or not; the floor of 0 keeps the count from
    // going negative.
    cloudSwitchesRunning = juce::jmax (0, cloudSwitchesRunning - 1);

    if (! reply.isSuccess())
    {
        // The server did not take the change, so the switch goes back: a failed switch-on shows
        // off again.
        cloudToggle.setToggleState (! wanted, juce::dontSendNotification);
        showCloudOutcome (reply.errorMessage(), Theme::danger);
        return;
    }

    if (! wanted)
    {
        showCloudOutcome (utf8 ("Cloud-Sicherung ausgeschaltet. Bereits gesicherte Daten kannst du in deinem Konto "
                                "auf der Website löschen."),
                          Theme::good);
        return;
    }

    showCloudOutcome ("Cloud-Sicherung eingeschaltet.", Theme::good);
    // Switching on starts a first run at once instead of waiting for the user to press the sync
    // button. Its status is written straight to the label and not stored as an outcome.
    cloudSync.syncNow ([page = SafePointer<AccountPage> (this)] (const juce::String& statusText) {
        if (page != nullptr)
        {
            setMessage (page->cloudStatusLabel, statusText, cloudStatusColour (statusText, Theme::textSecondary));
            page->resized(); // the line takes the height of its text
        }
    });
}

void AccountPage::showCloudOutcome (const juce::String& text, juce::Colour colour)
{
    cloudOutcome = text;
    cloudOutcomeColour = colour;
    // Remembers which status was current when the outcome was shown. updateView keeps the outcome
    // while that status is unchanged and drops it when CloudSync reports something else.
    cloudStatusAtOutcome = cloudSync.getStatusText();
    setMessage (cloudStatusLabel, text, colour);
    resized(); // the line takes the height of its text
}

void AccountPage::syncNowClicked()
{
    // An earlier outcome has to go first, or the next updateView could put it back over the
    // message of the running sync.
    cloudOutcome.clear();
    setMessage (cloudStatusLabel, utf8 ("Abgleich läuft …"), Theme::textSecondary);
    cloudSync.syncNow ([page = SafePointer<AccountPage> (this)] (const juce::String& statusText) {
        if (page != nullptr)
            page->onSyncResult (statusText);
    });
}

// The colour is read from the wording: a text containing "fehl", as in "fehlgeschlagen", is an
// error, one that names refused items is a warning, and the rest counts as success. Rewording the
// statuses of CloudSync can therefore change the colours here.
void AccountPage::onSyncResult (const juce::String& statusText)
{
    // Kept as the line's outcome, so that the refreshes after the run keep its colour.
    // A run that went through but left items the server refuses is no success.
    showCloudOutcome (statusText, statusText.contains ("fehl") ? Theme::danger : cloudStatusColour (statusText, Theme::good));
}

//==============================================================================
// Updates card

void AccountPage::installClicked()
{
    // The program ends during the installation, so it starts only from the answer to this
    // question, not from the click itself.
    askQuestion ("Update installieren?",
                 utf8 ("Vellora Pro wird beendet (das virtuelle Mikrofon ist kurz stumm), aktualisiert und startet "
                       "danach automatisch neu. Deine Einstellungen bleiben erhalten."),
                 "Jetzt installieren", utf8 ("Später"),
                 [page = SafePointer<AccountPage> (this)] (const DialogAnswer& answer) {
                     if (page != nullptr)
                         page->onInstallConfirmed (answer.choice);
                 });
}

void AccountPage::onInstallConfirmed (int result)
{
    // Only choice 1 goes ahead; any other answer changes nothing, and the install button stays
    // available for later.
    if (result != 1)
        return;

    // An empty string means there is no error to report. An error is written to the line directly
    // and lasts until the next updateView, which sets that line from the manager's own status.
    if (const auto error = updateManager.installUpdate(); error.isNotEmpty())
        setMessage (updateStatusLabel, error, Theme::danger);
}

//==============================================================================
// Feedback card

juce::String AccountPage::feedbackKindFor (int selectedId)
{
    // In the order of the ids in kindBox: id 2 gives index 1, "bug". The index is clamped, so id 0
    // (nothing selected) becomes "idea" and an id above 4 becomes "other", and the array is not
    // read outside its bounds.
    static const char* const kinds[] = { "idea", "bug", "praise", "other" };
    return kinds[juce::jlimit (0, 3, selectedId - 1)];
}

int AccountPage::feedbackRatingFor (int selectedId)
{
    // Id 6 gives 5 stars and id 2 gives 1; id 1 (no rating) and id 0 (nothing selected) both give
    // 0.
    return selectedId - 1 > 0 ? selectedId - 1 : 0;
}

void AccountPage::sendFeedbackClicked()
{
    // Counted and sent without the spaces around it: "  Toll  " has 4 characters and is refused,
    // "Danke" has 5 and passes.
    const auto message = messageEditor.getText().trim();
    if (message.length() < kMinFeedbackLength)
    {
        setMessage (feedbackStatusLabel, "Bitte schreib ein paar Worte.", Theme::warning);
        return;
    }

    // Without an account the website takes the feedback instead. The text stays in the editor, so
    // it can be copied there or sent after signing in.
    if (! accountManager.isSignedIn())
    {
        accountManager.openWebsitePage ("/feedback");
        setMessage (feedbackStatusLabel,
                    utf8 ("Ohne Anmeldung geht es über die Website – sie wurde im Browser geöffnet."),
                    Theme::textSecondary);
        return;
    }

    // Disabled until the reply, so a second click cannot send the same message twice.
    sendFeedbackButton.setEnabled (false);
    setMessage (feedbackStatusLabel, utf8 ("Wird gesendet …"), Theme::textSecondary);
    accountManager.sendFeedback (feedbackKindFor (kindBox.getSelectedId()), message,
                                 feedbackRatingFor (ratingBox.getSelectedId()),
                                 [page = SafePointer<AccountPage> (this)] (const account::HttpResponse& reply) {
                                     if (page != nullptr)
                                         page->onFeedbackResult (reply);
                                 });
}

void AccountPage::onFeedbackResult (const account::HttpResponse& reply)
{
    // Comes before the result is looked at, since the button has to work again after a failure
    // too.
    sendFeedbackButton.setEnabled (true);

    if (reply.isSuccess())
    {
        // Only a delivered message is cleared, along with its rating; after a failure both stay,
        // so the user can send again without retyping. The chosen kind stays in either case.
        messageEditor.clear();
        ratingBox.setSelectedId (1, juce::dontSendNotification);
        setMessage (feedbackStatusLabel, utf8 ("Danke für dein Feedback! Wir lesen jede Nachricht."), Theme::good);
    }
    else
    {
        setMessage (feedbackStatusLabel, reply.errorMessage(), Theme::danger);
    }
}

} // namespace vlp::ui
