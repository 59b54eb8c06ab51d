#pragma once

#include "account/AccountManager.h"
#include "account/CloudSync.h"
#include "account/UpdateManager.h"
#include "ui/Page.h"
#include "ui/widgets/Section.h"

#include <memory>
#include <vector>

namespace vlp::ui
{

/**
    The account page: four cards for the sign-in, the cloud backup, updates and feedback. It holds no data of its own
    beyond two flags of the sign-in form: everything it shows is read from the three account services whenever the
    account or the update manager notifies (updateView). Every request it starts keeps running when the page is
    deleted (closing the window to the tray deletes it); its completions reach the page through a weak reference
    and do nothing then.

    The services outlive the page. Message thread only.
*/
class AccountPage : public Page, public account::AccountManager::Listener, public account::UpdateManager::Listener
{
public:
    AccountPage (AppState& appState, account::AccountManager& accountManager, account::CloudSync& cloudSync,
                 account::UpdateManager& updateManager);

    /** Leaves the listener lists; requests, polls and runs it started go on. */
    ~AccountPage() override;

    /** Rebuilds visibility, enablement and texts from the services, then lays the page out again. */
    void updateView();

    /** The visible page's tick: the download's progress, and a view update whenever the cloud run starts or ends
        or its status text changes (the run tells nobody when the timer starts it). */
    void refresh() override;

    int layoutContent (int width) override;

    /** What the user typed (e-mail, password, code, feedback with its kind and rating) and whether the code field
        was asked for: a rebuild of the interface (a change of language or theme) hands it to the new page. */
    std::any keepForRebuild() override;
    void restoreAfterRebuild (std::any& kept) override;

    // Both managers' one callback: the view follows.
    void accountStateChanged() override;
    void updateStateChanged() override;

    // The handlers of the page's controls.
    void signInClicked();
    void browserSignInClicked();
    void cancelBrowserSignInClicked();
    void signOutClicked();
    void resendVerificationClicked();
    void cloudToggleClicked();
    void syncNowClicked();
    void installClicked();
    void sendFeedbackClicked();

    // Completions: each runs on the message thread, and only while the page exists.
    void onSignInResult (const account::HttpResponse& reply);
    void onBrowserCode (const juce::String& userCode);
    void onBrowserSignInResult (const account::HttpResponse& reply);
    void onVerificationResult (const account::HttpResponse& reply);
    void onCloudToggleResult (const account::HttpResponse& reply, bool wanted);
    void onSyncResult (const juce::String& statusText);
    void onInstallConfirmed (int result);
    void onFeedbackResult (const account::HttpResponse& reply);

    /** Writes the result line for a reply (the error, or the success text when there is one), holds it for 5000 ms
        and asks for a view update after 5200 ms. */
    void showResult (const account::HttpResponse& reply, const juce::String& successText);

    /** The feedback kinds sent for the kind box's ids 1 to 4. */
    static juce::String feedbackKindFor (int selectedId);

    /** The rating sent for the rating box's id: 0 for "no rating", else 1 to 5 stars. */
    static int feedbackRatingFor (int selectedId);

    /** Sets a status line's text and colour role. */
    static void setMessage (juce::Label& label, const juce::String& text, juce::Colour colour);

    // The texts this page words itself (German; English in the translation table).
    static juce::String accountDescription();
    static juce::String verificationSentText();
    static juce::String browserSignInUnfinishedText();
    static juce::String sessionEndedText(); ///< the sign-in ended without the user (the service refused the refresh)

    bool isCodeFieldShown() const noexcept { return codeFieldShown; }
    bool isBrowserSignInPending() const noexcept { return browserSignInPending; }
    juce::int64 getResultHoldUntil() const noexcept { return resultHoldUntil; }
    double getDownloadProgress() const noexcept { return downloadProgress; }

    // Geometry, in px: row heights and gaps inside the cards.
    static constexpr int kMargin = 20;          // page edge to card
    static constexpr int kCardGap = 16;         // between cards
    static constexpr int kCardHeader = Section::kTitleRowHeight + Section::kSubtitleRowHeight;
    static constexpr int kCardBottom = 16;      // below the last row
    static constexpr int kGap = 8;              // between rows and between controls in a row
    static constexpr int kCaptionHeight = 18;
    static constexpr int kEditorHeight = 34;
    static constexpr int kButtonHeight = 32;
    static constexpr int kStatusHeight = 40;        // two lines at 14
    static constexpr int kPendingStatusHeight = 60; // three lines: the wrapped user-code message
    static constexpr int kResultHeight = 42;        // two lines at 15
    static constexpr int kCloudStatusHeight = 36;   // two lines at 13.5; more when the text needs them
    static constexpr int kVersionHeight = 20;
    static constexpr int kUpdateStatusHeight = 40;  // two lines at 14
    static constexpr int kProgressHeight = 18;
    static constexpr int kNotesHeight = 120;
    static constexpr int kMessageHeight = 110;
    static constexpr int kFeedbackStatusHeight = 36; // two lines at 13.5
    static constexpr int kFeedbackStatusMinWidth = 200; // narrower than this, the line goes below the buttons
    static constexpr int kComboWidth = 220;
    static constexpr int kMinButtonWidth = 96;

    account::AccountManager& accountManager; // not owned
    account::CloudSync& cloudSync;           // not owned
    account::UpdateManager& updateManager;   // not owned

    Section accountSection, cloudSection, updatesSection, feedbackSection;

    // Account card.
    juce::Label emailCaption, passwordCaption, codeCaption;
    juce::TextEditor emailEditor, passwordEditor, codeEditor;
    juce::TextButton signInButton, browserSignInButton, createAccountButton, forgotPasswordButton;
    juce::TextButton signOutButton, openAccountButton, resendButton, cancelButton;
    juce::Label statusLabel, resultLabel;

    // Cloud backup card.
    juce::ToggleButton cloudToggle;
    juce::TextButton syncNowButton;
    juce::Label cloudStatusLabel;

    // Updates card.
    juce::Label versionLabel, updateStatusLabel;
    double downloadProgress = 0.0; // 0..1, shown by the bar; before the bar, which reads it
    juce::ProgressBar progressBar;
    juce::TextButton checkButton, downloadButton, installButton;
    juce::TextEditor notesEditor;

    // Feedback card.
    juce::ComboBox kindBox, ratingBox;
    juce::TextEditor messageEditor;
    juce::TextButton sendFeedbackButton, reviewButton;
    juce::Label feedbackStatusLabel;

private:
    /** The width a button or switch needs for its text in the current language. */
    int widthFor (const juce::Component& control) const;

    bool codeFieldShown = false;
    bool browserSignInPending = false;
    juce::int64 resultHoldUntil = 0; // wall-clock ms
    bool wasSignedIn = false;        // AccountManager::isSignedIn at the last view update; false after "Abmelden"
    bool cloudWasBusy = false;       // CloudSync::isBusy at the last view update
    juce::String cloudStatusSeen;    // CloudSync::getStatusText at the last view update
    int cloudSwitchesRunning = 0;    // cloud-switch requests sent and not yet answered
    bool cloudWanted = false;        // the state of the newest switch request

    // What a switch request or a run started here ended with stays on the cloud line, past the view updates that its own notification
    // brings, until the backup's status text moves on or the user clicks again.
    juce::String cloudOutcome;
    juce::Colour cloudOutcomeColour;
    juce::String cloudStatusAtOutcome;
    void showCloudOutcome (const juce::String& text, juce::Colour colour);

    std::vector<std::pair<const juce::Component*, int>> controlWidths; // measured once; the texts never change

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AccountPage)
};

} // namespace vlp::ui
