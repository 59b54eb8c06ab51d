/*
 * Drives the account page inside a real main component and compares its labels, buttons and cards
 * with what a local test service was told to answer and with the calls that service logged. A test
 * usually sets up a reply, delay or error at the service, clicks, checks the line shown at once,
 * runs the message loop until the account or backup manager is idle, and then checks the outcome.
 * The base fixture stores the service's address before it builds the window; two derived fixtures
 * add a signed-in account, or an update manager that accepts the test publisher's offers. The
 * managers stay with the fixture while windows come and go, which is how answers arriving after
 * the page was deleted are tested. The page pointer is valid only between openWindow and
 * closeWindow, and helpers that wait must run before results are read.
 */
#include "app/PageHarness.h"

#include "account/Sha256.h"
#include "account/TestService.h"
#include "account/UpdatePublisher.h"
#include "ui/MainComponent.h"
#include "ui/pages/AccountPage.h"

namespace vlp::test
{
namespace
{
    using ui::AccountPage;
    using ui::Theme;
    using ui::test::colourIs;

    const juce::String kAnna = "anna@example.org";
    const juce::String kAnnaPassword = "geheim 123";
    // An account the service asks for a second factor: signing in with its password alone brings
    // up the code field.
    const juce::String kMfa = "mfa@example.org";
    const juce::String kMfaPassword = "zweiter Faktor";
    // The limit handed to waits on the service and the default of waitUntil. Downloads pass 30000
    // instead, and waits for a label to empty pass shorter limits.
    constexpr int kServiceWaitMs = 20000;

    // Literals with umlauts, dashes, ellipses or stars go through here, since juce::String's plain
    // const char* constructor expects ASCII bytes.
    juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

    // The colour set for the label's text, not the pixels drawn. Pixel checks further down compare
    // with ui::readableText of a theme colour instead of the theme colour itself.
    juce::Colour colourOf (juce::Label& label) { return label.findColour (juce::Label::textColourId); }

    /**
        The account page as the main window builds it (index 11 of a real main component), on the real account
        services against the tests' HTTPS service on 127.0.0.1. Clicks are the harness's synchronous clicks; the
        message loop runs until the service or the page shows the outcome.
    */
    class AccountPageTest : public PageFixture
    {
    protected:
        // An ASSERT that fails here leaves only this function; GoogleTest then skips the test's
        // body but still runs TearDown, which copes with a window that was not built. Derived
        // fixtures call this first and rely on an open window afterwards.
        void SetUp() override
        {
            PageFixture::SetUp();
            ASSERT_TRUE (service.isRunning()) << "the test service did not start (python3 and openssl needed)";
            state->getSettings().setValue ("serverUrl", service.baseUrl());
            openWindow();
        }

        // The order matters: the page goes first, then a browser sign-in still polling is
        // cancelled, then the loop runs until both managers are idle, and only then does the base
        // class take its objects down. Otherwise a request could still be under way while the
        // fixture disappears.
        void TearDown() override
        {
            closeWindow();
            accountManager->cancelBrowserSignIn();
            // Waiting for idle would not be enough here: between the switch-on and the run it
            // starts 1.5 s later nothing is busy. 1600 ms reaches past that gap, and the wait
            // below then covers the run itself.
            if (cloudSync->isEnabled())
                runMessagesFor (1600); // the backup's delayed run after it was switched on, so that its call is not left over
            runMessagesUntil ([this] { return ! accountManager->isBusy() && ! cloudSync->isBusy(); }, kServiceWaitMs);
            PageFixture::TearDown();
        }

        /** A new main component with every page, showing the account page. */
        void openWindow()
        {
            // Assigning over an existing window would build the new component before the old one
            // is deleted, so tests that reopen call closeWindow first. The managers are the
            // fixture's own and keep their state from one window to the next.
            window = std::make_unique<ui::MainComponent> (*state, *accountManager, *cloudSync, *updateManager);
            window->showPage (11);
            // The cast gives null when page 11 is of another type, and the assertion then reports
            // it here instead of at the first use of the pointer.
            page = dynamic_cast<AccountPage*> (window->getPage (11));
            ASSERT_NE (page, nullptr);
        }

        /** Deletes the main component with all its pages, as closing the window to the tray does. */
        void closeWindow()
        {
            // Cleared along with its owner, so that no pointer to a deleted page is left behind.
            // closeWindow may be called twice, or before a window exists: resetting an empty
            // unique_ptr does nothing.
            page = nullptr;
            window.reset();
        }

        // Returns whether the condition held within the limit, so callers wrap it in ASSERT_TRUE.
        // The condition is called while messages run; it may read the page's labels or even act on
        // the page, as the download progress test does with refresh().
        bool waitUntil (const std::function<bool()>& condition, int timeoutMs = kServiceWaitMs)
        {
            return runMessagesUntil (condition, timeoutMs);
        }

        // Covers account requests, not backup runs; waitForIdleCloud looks at both. Right after
        // pressReturn the editor's handler has not run yet and the manager is still idle, so those
        // tests first wait for a login call or for the signed-in state and call this afterwards.
        bool waitForIdleAccount()
        {
            return waitUntil ([this] { return ! accountManager->isBusy(); });
        }

        // Sets all three fields on each call, so leaving out the code empties one typed earlier.
        // The false argument sets the text without a change message.
        void typeSignIn (const juce::String& email, const juce::String& password, const juce::String& code = {})
        {
            page->emailEditor.setText (email, false);
            page->passwordEditor.setText (password, false);
            page->codeEditor.setText (code, false);
        }

        /** Signs in through the page's form and waits until the profile has arrived. */
        void signInAsAnna()
        {
            typeSignIn (kAnna, kAnnaPassword);
            click (page->signInButton);
            // Two waits, because the manager counts as signed in before the profile is there: the
            // first ends with the login, the second with the profile fetch that follows it. Tests
            // that look at the confirmed state or the backup switch need the second.
            ASSERT_TRUE (waitUntil ([this] { return accountManager->isSignedIn(); }));
            ASSERT_TRUE (waitForIdleAccount());
        }

        /** Sets profile fields at the service and waits until the manager has fetched them. */
        void setProfile (std::initializer_list<std::pair<const char*, juce::var>> fields)
        {
            auto body = jsonObject (fields);
            // The caller names just the fields to change; the address added here ties them to
            // anna's account.
            body.getDynamicObject()->setProperty ("email", kAnna);
            service.control ("/_test/profile", body);
            bool fetched = false;
            // The control call changes the service alone. The manager, and through it the page,
            // learns of the new fields from this fetch, so the wait ends after the reply has been
            // handled.
            accountManager->fetchProfile ([&fetched] (const account::HttpResponse&) { fetched = true; });
            ASSERT_TRUE (waitUntil ([&] { return fetched; }));
        }

        // Counts calls to a path whatever their method: on /api/v1/me the profile's GET and the
        // switch's PATCH both count, so tests there compare differences.
        int callsOf (const juce::String& path) { return service.callsOf (path).size(); }

        /** Presses Return in an editor as the keyboard does; the editor tells its handler through the queue. */
        static void pressReturn (juce::TextEditor& editor)
        {
            // Calls the editor directly, so it needs no keyboard focus and no window on screen.
            editor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        }

        TestService service;
        std::unique_ptr<ui::MainComponent> window;
        // Points into the window's component tree and owns nothing. Each openWindow sets it anew,
        // so a reference taken with *page must not be used across a closeWindow.
        AccountPage* page = nullptr;
    };

    ::testing::AssertionResult labelIs (juce::Label& label, const juce::String& text, juce::Colour colour)
    {
        // Text first, colour second: with a wrong text the failure names both texts, and the
        // colour is compared only once the text is right.
        if (label.getText() != text)
            return ::testing::AssertionFailure() << "\"" << label.getText() << "\" instead of \"" << text << "\"";
        return colourIs (colourOf (label), colour);
    }
} // namespace

//==============================================================================
// The account card's views

TEST_F (AccountPageTest, TheAccountCardShowsTheViewOfTheSignInState)
{
    auto& p = *page;
    struct View
    {
        const char* name;
        // form stands for the eight controls of the sign-in form, code for the code field and its
        // caption, cancel for the pending browser sign-in, signedIn for the two buttons of a
        // signed-in account, and resend for the button an unconfirmed address adds. The
        // unconfirmed account is { false, false, false, true, true }.
        bool form, code, cancel, signedIn, resend;
    };
    // Checks the hidden controls as well as the shown ones, so a view that leaves a control of the
    // previous state behind fails. isVisible() reads the control's own flag, whether or not the
    // window is on screen.
    auto expectView = [&p] (const View& v)
    {
        SCOPED_TRACE (v.name);
        for (auto* c : std::initializer_list<juce::Component*> { &p.emailCaption, &p.emailEditor, &p.passwordCaption,
                                                                 &p.passwordEditor, &p.signInButton, &p.browserSignInButton,
                                                                 &p.createAccountButton, &p.forgotPasswordButton })
            EXPECT_EQ (c->isVisible(), v.form) << componentText (*c);
        EXPECT_EQ (p.codeEditor.isVisible(), v.code);
        EXPECT_EQ (p.codeCaption.isVisible(), v.code);
        EXPECT_EQ (p.cancelButton.isVisible(), v.cancel);
        EXPECT_EQ (p.signOutButton.isVisible(), v.signedIn);
        EXPECT_EQ (p.openAccountButton.isVisible(), v.signedIn);
        EXPECT_EQ (p.resendButton.isVisible(), v.resend);
        EXPECT_TRUE (p.statusLabel.isVisible());
        EXPECT_TRUE (p.resultLabel.isVisible());
    };

    // No account is signed in when the fixture opens the window, so the first view needs no step
    // of its own. The backup card must then be switched off and say why.
    expectView ({ "signed out", true, false, false, false, false });
    EXPECT_TRUE (labelIs (p.cloudStatusLabel, utf8 ("Nach der Anmeldung verfügbar."), Theme::textSecondary));
    EXPECT_FALSE (p.cloudToggle.isEnabled());
    EXPECT_FALSE (p.cloudToggle.getToggleState());
    EXPECT_FALSE (p.syncNowButton.isEnabled());

    // A second factor asked for: the code field joins the form.
    typeSignIn (kMfa, kMfaPassword);
    click (p.signInButton);
    ASSERT_TRUE (waitForIdleAccount());
    expectView ({ "code field", true, true, false, false, false });

    // A browser sign-in waits: only "Abbrechen" under the status line.
    service.fault ("/api/v1/auth/app-login/start", "delay", { { "ms", 500 } });
    // The start's reply is held back 500 ms, so when the synchronous click returns the sign-in is
    // pending and no code has arrived yet.
    click (p.browserSignInButton);
    expectView ({ "pending", false, false, true, false, false });
    click (p.cancelButton);
    ASSERT_TRUE (waitForIdleAccount());
    // The code field is back because the second factor was asked for before the browser sign-in
    // began: the pending view hid the field without forgetting it.
    expectView ({ "cancelled", true, true, false, false, false });

    // Signing in as anna with the code field still on show: typeSignIn leaves the code empty, and
    // success takes the field away, as the next view's false for code demands.
    signInAsAnna();
    expectView ({ "signed in, unconfirmed", false, false, false, true, true });
    EXPECT_TRUE (labelIs (p.statusLabel,
                          "Angemeldet als " + kAnna + "\n"
                              + utf8 ("Bitte bestätige deine E-Mail-Adresse (Link in deinem Postfach)."),
                          Theme::warning));
    EXPECT_TRUE (p.cloudToggle.isEnabled());

    // Confirming the address removes the resend button and the second line of the status, and
    // turns the line from the warning colour to the normal text colour.
    setProfile ({ { "email_verified", true } });
    expectView ({ "signed in, confirmed", false, false, false, true, false });
    EXPECT_TRUE (labelIs (p.statusLabel, "Angemeldet als " + kAnna, Theme::text));
}

//==============================================================================
// Sign-in with e-mail and password

TEST_F (AccountPageTest, EmptyFieldsSendNothing)
{
    struct Case
    {
        const char* name;
        // The e-mail is trimmed before the check, the password is not: three blanks are an empty
        // e-mail, but the same three blanks as a password are sent to the service.
        juce::String email, password;
    } cases[] = {
        { "nothing", {}, {} },
        { "blanks for the e-mail", "   ", kAnnaPassword },
        { "no password", kAnna, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        typeSignIn (c.email, c.password);
        click (page->signInButton);
        EXPECT_TRUE (labelIs (page->statusLabel, "Bitte E-Mail und Passwort eingeben.", Theme::warning));
        // A request under way would make the manager busy as soon as the click returns, so idle
        // here means that nothing was sent.
        EXPECT_FALSE (accountManager->isBusy());
    }

    // A password of blanks counts as entered.
    typeSignIn (kAnna, "   ");
    click (page->signInButton);
    EXPECT_TRUE (labelIs (page->statusLabel, utf8 ("Anmeldung läuft …"), Theme::textSecondary));
    ASSERT_TRUE (waitForIdleAccount());
    // One login in the whole test: it belongs to the password of blanks, which proves that the
    // three cases above sent none.
    EXPECT_EQ (callsOf ("/api/v1/auth/login"), 1);
    EXPECT_TRUE (labelIs (page->statusLabel, "E-Mail oder Passwort falsch.", Theme::danger));
}

// Four logins in a row: the right password without a code, a wrong password, the right password
// with a wrong code, and the right password with the right code. The code field has to stay
// through the first three and go after the fourth.
TEST_F (AccountPageTest, ASecondFactorShowsTheCodeFieldWhichAWrongPasswordKeepsAndReturnThereSignsIn)
{
    typeSignIn (kMfa, kMfaPassword);
    click (page->signInButton);
    ASSERT_TRUE (waitForIdleAccount());
    EXPECT_TRUE (page->codeEditor.isVisible());
    EXPECT_TRUE (labelIs (page->statusLabel, utf8 ("Bitte den Bestätigungscode eingeben."), Theme::danger));

    typeSignIn (kMfa, "falsch");
    click (page->signInButton);
    ASSERT_TRUE (waitForIdleAccount());
    EXPECT_TRUE (page->codeEditor.isVisible()) << "a wrong password hid the code field";
    EXPECT_TRUE (labelIs (page->statusLabel, "E-Mail oder Passwort falsch.", Theme::danger));

    // A wrong code keeps it too; Return in the code field signs in like the button.
    typeSignIn (kMfa, kMfaPassword, "000000");
    pressReturn (page->codeEditor);
    // Return reaches the handler through the message queue, so the test waits for the third login
    // to arrive before it waits for idle; an idle check alone could pass before the request has
    // begun.
    ASSERT_TRUE (waitUntil ([this] { return callsOf ("/api/v1/auth/login") == 3; }));
    ASSERT_TRUE (waitForIdleAccount());
    EXPECT_TRUE (page->codeEditor.isVisible());

    // Fetched from the service just before it is typed, since such codes hold for a short time.
    // The blanks put around it must be gone in the request.
    const auto code = service.control ("/_test/totp")["code"].toString();
    typeSignIn (kMfa, kMfaPassword, " " + code + " ");
    pressReturn (page->codeEditor);
    ASSERT_TRUE (waitUntil ([this] { return accountManager->isSignedIn(); }));
    ASSERT_TRUE (waitForIdleAccount());

    const auto logins = service.callsOf ("/api/v1/auth/login");
    ASSERT_EQ (logins.size(), 4);
    // Index 3 is the fourth login, the one with the right code. The body holds the bare code,
    // without the blanks typed around it.
    EXPECT_EQ (juce::JSON::parse (logins[3]["body"].toString())["totp"].toString(), code);
    EXPECT_TRUE (page->passwordEditor.isEmpty());
    EXPECT_TRUE (page->codeEditor.isEmpty());
    // The remembered state and the visible field are checked apart: if the page still remembered
    // the field, it would return with the form after the next sign-out.
    EXPECT_FALSE (page->isCodeFieldShown());
    EXPECT_FALSE (page->codeEditor.isVisible());
    EXPECT_TRUE (page->statusLabel.getText().startsWith ("Angemeldet als " + kMfa)) << page->statusLabel.getText();
}

TEST_F (AccountPageTest, ReturnInThePasswordFieldSignsInAndTheSignedInLineReplacesTheSuccess)
{
    typeSignIn ("  " + kAnna + " ", kAnnaPassword);
    pressReturn (page->passwordEditor);
    ASSERT_TRUE (waitUntil ([this] { return accountManager->isSignedIn(); }));
    EXPECT_EQ (juce::JSON::parse (service.callsOf ("/api/v1/auth/login")[0]["body"].toString())["email"].toString(), kAnna);
    ASSERT_TRUE (waitForIdleAccount());
    EXPECT_TRUE (page->passwordEditor.isEmpty());
    EXPECT_TRUE (page->statusLabel.getText().startsWith ("Angemeldet als " + kAnna));
}

//==============================================================================
// Browser sign-in and sign-out

TEST_F (AccountPageTest, ABrowserSignInShowsTheCodeAndSignsInOnceTheUserConfirms)
{
    click (page->browserSignInButton);
    // Checked before any messages run: this is the line of the click itself, which the code's line
    // replaces once the service has answered.
    EXPECT_TRUE (labelIs (page->statusLabel, utf8 ("Browser wird geöffnet …"), Theme::textSecondary));
    ASSERT_TRUE (waitUntil ([this] { return page->statusLabel.getText().contains ("Code:"); }));

    EXPECT_EQ (callsOf ("/api/v1/auth/app-login/start"), 1);
    const auto shown = page->statusLabel.getText();
    // The code stands between "  Code: " and the next two blanks. The double blanks mark its ends,
    // so a change to the spacing of the page's text breaks this cut and its twins in the tests
    // below.
    const auto code = shown.fromFirstOccurrenceOf ("  Code: ", false, false).upToFirstOccurrenceOf ("  ", false, false);
    EXPECT_TRUE (labelIs (page->statusLabel,
                          utf8 ("Bitte im Browser anmelden und bestätigen.  Code: ") + code
                              + utf8 ("  – prüfe, dass im Browser derselbe Code steht."),
                          Theme::accentSecondary));
    EXPECT_EQ (code.length(), 9) << code;

    // In English both parts around the code are English, as the label draws them.
    ui::setLanguage ("en");
    // The line is joined from two texts around the code, so it is built again under the new
    // language. ui::tr on the label's text then gives what the label draws.
    page->onBrowserCode (code);
    EXPECT_EQ (ui::tr (page->statusLabel.getText()),
               utf8 ("Please sign in and confirm in the browser.  Code: ") + code
                   + utf8 ("  – check that the browser shows the same code."));
    // The language is set by a free function and is not tied to this page, so it goes back to
    // German before German texts are compared again.
    ui::setLanguage ("de");
    page->onBrowserCode (code);

    // Still one page opened, although onBrowserCode ran twice more above: showing the code again
    // does not open the browser again.
    ASSERT_EQ (opener.opened.size(), 1);
    EXPECT_TRUE (opener.opened[0].contains ("/app-anmeldung")) << opener.opened[0];
    EXPECT_TRUE (page->cancelButton.isVisible());

    // Plays the user's confirmation in the browser. Nothing is clicked in the page afterwards; the
    // manager's poll finds the confirmation and ends the sign-in.
    service.control ("/_test/confirm", jsonObject ({ { "user_code", code } }));
    ASSERT_TRUE (waitUntil ([this] { return accountManager->isSignedIn(); }));
    EXPECT_FALSE (page->isBrowserSignInPending());
    EXPECT_FALSE (page->cancelButton.isVisible());
    EXPECT_TRUE (page->signOutButton.isVisible());
    ASSERT_TRUE (waitForIdleAccount());
    EXPECT_TRUE (page->statusLabel.getText().startsWith ("Angemeldet als " + kAnna));
}

TEST_F (AccountPageTest, CancellingABrowserSignInSaysSoAtOnceAndItsPollEndsWithoutACompletion)
{
    click (page->browserSignInButton);
    ASSERT_TRUE (waitUntil ([this] { return page->statusLabel.getText().contains ("Code:"); }));
    const auto code = page->statusLabel.getText().fromFirstOccurrenceOf ("  Code: ", false, false)
                          .upToFirstOccurrenceOf ("  ", false, false);

    click (page->cancelButton);
    // The note comes from the click itself, while the poll is still ending. Until the manager is
    // idle the form stays away and the cancel button stays, so no second sign-in can be started on
    // top of the first.
    EXPECT_TRUE (labelIs (page->statusLabel, "Abgebrochen.", Theme::textSecondary));
    EXPECT_FALSE (page->isBrowserSignInPending());
    EXPECT_TRUE (page->cancelButton.isVisible()) << "gone before the poll ended";
    ASSERT_TRUE (waitForIdleAccount());

    // The form is back; the confirmation that comes too late signs nobody in and changes nothing on the page.
    EXPECT_TRUE (page->signInButton.isVisible());
    EXPECT_FALSE (page->cancelButton.isVisible());
    service.control ("/_test/confirm", jsonObject ({ { "user_code", code } }));
    // Leaves a poll that went on after the cancel time to meet the confirmation. Without this
    // pause the checks below would pass before such a poll could do harm.
    runMessagesFor (2500);
    EXPECT_FALSE (accountManager->isSignedIn());
    EXPECT_TRUE (labelIs (page->statusLabel, "Abgebrochen.", Theme::textSecondary));
}

TEST_F (AccountPageTest, ABrowserSignInEndsWithTheErrorOrOurTextWhenThePollEndedWithoutOk)
{
    service.fault ("/api/v1/auth/app-login/start", "status", { { "status", 503 } });
    click (page->browserSignInButton);
    ASSERT_TRUE (waitForIdleAccount());
    EXPECT_FALSE (page->isBrowserSignInPending());
    // The expected text comes from a response built with the same status, so the test follows the
    // wording of errorMessage() and checks that the page shows it unchanged.
    EXPECT_TRUE (labelIs (page->statusLabel, account::HttpResponse { 503, {}, {}, {} }.errorMessage(), Theme::danger));
    EXPECT_TRUE (page->signInButton.isVisible());

    // A successful reply that signed nobody in (the polls ran out): the form returns with our note.
    page->onBrowserSignInResult ({ 200, juce::JSON::parse ("{\"status\": \"pending\"}"), {}, {} });
    EXPECT_TRUE (labelIs (page->statusLabel, AccountPage::browserSignInUnfinishedText(), Theme::warning));
    EXPECT_FALSE (page->isBrowserSignInPending());
}

TEST_F (AccountPageTest, SigningOutLeavesTheNoteUnderTheRestoredForm)
{
    signInAsAnna();
    click (page->signOutButton);
    // Signing out takes effect here at once, before the service hears of it; the call to the
    // service is waited for at the end of the test.
    EXPECT_FALSE (accountManager->isSignedIn());
    EXPECT_TRUE (page->signInButton.isVisible());
    EXPECT_FALSE (page->signOutButton.isVisible());
    EXPECT_TRUE (labelIs (page->statusLabel, "Abgemeldet.", Theme::textSecondary));
    EXPECT_TRUE (labelIs (page->cloudStatusLabel, utf8 ("Nach der Anmeldung verfügbar."), Theme::textSecondary));
    EXPECT_TRUE (waitUntil ([this] { return callsOf ("/api/v1/auth/logout") == 1; }));
}

TEST_F (AccountPageTest, ASessionTheServiceEndsSaysSoUnderTheRestoredForm)
{
    signInAsAnna();
    ASSERT_TRUE (page->statusLabel.getText().startsWith ("Angemeldet als "));

    // The service refuses the refresh of an expired access token: the sign-in is over without the user.
    service.expireAccessTokens();
    service.fault ("/api/v1/auth/refresh", "status", { { "status", 401 }, { "body", "{\"code\": \"invalid_refresh\"}" } });
    bool fetched = false;
    // This fetch meets the expired token, which makes the manager ask for a refresh, and the
    // refresh is answered with 401. Both conditions are awaited: the callback has run and the
    // account is gone. The 100 ms after that give the page time to take in the change.
    accountManager->fetchProfile ([&fetched] (const account::HttpResponse&) { fetched = true; });
    ASSERT_TRUE (waitUntil ([&] { return fetched && ! accountManager->isSignedIn(); }));
    runMessagesFor (100);

    EXPECT_TRUE (page->signInButton.isVisible());
    EXPECT_TRUE (labelIs (page->statusLabel, AccountPage::sessionEndedText(), Theme::warning)) << "no account is named";
    // The note has to outlast a rebuild of the view, because other notifications may bring one
    // right after the sign-in ended.
    page->updateView();
    EXPECT_TRUE (labelIs (page->statusLabel, AccountPage::sessionEndedText(), Theme::warning)) << "held past the next view update";
}

TEST_F (AccountPageTest, TheWebPageButtonsOpenTheirPagesBelowTheServiceAddress)
{
    click (page->createAccountButton);
    click (page->forgotPasswordButton);
    click (page->reviewButton);
    // The first three pages are opened while signed out. The account button belongs to the
    // signed-in view, so the sign-in stands before its click; the expected list follows the order
    // of the clicks.
    signInAsAnna();
    click (page->openAccountButton);

    const juce::StringArray expected { "/registrieren", "/passwort-vergessen", "/bewerten", "/konto" };
    ASSERT_EQ (opener.opened.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ (opener.opened[i], service.baseUrl() + expected[i]);
}

//==============================================================================
// The verification mail and the result line

TEST_F (AccountPageTest, TheVerificationResultHoldsFiveSecondsAndTheLaterViewUpdateEmptiesIt)
{
    signInAsAnna();
    click (page->resendButton);
    ASSERT_TRUE (waitUntil ([this] { return page->resultLabel.getText().isNotEmpty(); }));
    EXPECT_TRUE (labelIs (page->resultLabel, AccountPage::verificationSentText(), Theme::good));
    EXPECT_EQ (callsOf ("/api/v1/auth/resend-verification"), 1);
    // Taken when the wait noticed the text, so slightly after the page set it. If the noticing
    // took 50 ms, the text empties about 5150 ms after this time, which still meets the 5000
    // checked at the end.
    const auto shownAt = juce::Time::currentTimeMillis();
    ASSERT_TRUE (waitForIdleAccount());

    // View updates within the hold leave it; the call 5200 ms after the result empties it.
    runMessagesUntil ([&] { return juce::Time::currentTimeMillis() > shownAt + 4700; }, 6000);
    // About 4700 ms after the result, inside the five seconds, an extra view update must leave the
    // text. The wait below then allows 3000 ms more, enough for the emptying at 5200 ms.
    page->updateView();
    EXPECT_EQ (page->resultLabel.getText(), AccountPage::verificationSentText());
    ASSERT_TRUE (waitUntil ([this] { return page->resultLabel.getText().isEmpty(); }, 3000));
    EXPECT_GE (juce::Time::currentTimeMillis() - shownAt, 5000);
}

TEST_F (AccountPageTest, AFailedVerificationRequestShowsItsErrorInTheResultLine)
{
    signInAsAnna();
    service.fault ("/api/v1/auth/resend-verification", "status",
                   { { "status", 429 }, { "body", "{\"message\": \"Bitte warte kurz.\"}" } });
    click (page->resendButton);
    ASSERT_TRUE (waitUntil ([this] { return page->resultLabel.getText().isNotEmpty(); }));
    // The message in the reply's body is shown, in place of a text made from the status 429.
    EXPECT_TRUE (labelIs (page->resultLabel, "Bitte warte kurz.", Theme::danger));
    const auto shownAt = juce::Time::currentTimeMillis();

    // Held like a success, then emptied by the call 5200 ms later.
    ASSERT_TRUE (waitUntil ([this] { return page->resultLabel.getText().isEmpty(); }, 7000));
    EXPECT_GE (juce::Time::currentTimeMillis() - shownAt, 5000);
}

//==============================================================================
// Feedback

TEST_F (AccountPageTest, FeedbackIsCheckedCountedInCharactersAndSentWithKindAndRating)
{
    signInAsAnna();
    struct Case
    {
        const char* name;
        // The text as typed. It is sent trimmed and must have at least five characters after
        // trimming: "  abcd \n" leaves four and is refused. Characters count, not bytes, so the
        // four umlauts among blanks are refused although they take eight bytes.
        juce::String message;
        // Ids of the selected items. Kinds 1 to 4 stand for idea, bug, praise and other; rating id
        // 1 means no rating, and a higher id is one more than its stars, so id 5 is sent as 4.
        int kindId, ratingId;
        bool sent;
        // What the request must carry; read only for the cases that are sent.
        juce::String kind;
        int rating;
    } cases[] = {
        { "four characters after trimming", "  abcd \n", 1, 1, false, {}, 0 },
        { "five characters", "abcde", 1, 1, true, "idea", 0 },
        { "five umlauts, ten bytes; four stars", utf8 ("äöüÄÖ"), 3, 5, true, "praise", 4 },
        { "four umlauts", utf8 (" äöüß "), 2, 6, false, {}, 0 },
        { "a bug with five stars", "Absturz beim Start", 2, 6, true, "bug", 5 },
        { "other, one star", "Sonst nichts", 4, 2, true, "other", 1 },
    };

    // Counts the messages sent so far. It is both the expected number of calls and, less one, the
    // index of the newest: after the third accepted case calls[2] is examined.
    int sent = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        page->messageEditor.setText (c.message, false);
        choose (page->kindBox, c.kindId);
        choose (page->ratingBox, c.ratingId);
        click (page->sendFeedbackButton);

        if (! c.sent)
        {
            EXPECT_TRUE (labelIs (page->feedbackStatusLabel, "Bitte schreib ein paar Worte.", Theme::warning));
            // A refused message stays exactly as typed, blanks included, so the user can go on
            // writing.
            EXPECT_EQ (page->messageEditor.getText(), c.message);
            continue;
        }

        // The button is off while the request runs, which stops a second click from sending the
        // message twice. Its return is also the sign that the answer has been handled, and the
        // wait below uses it so.
        EXPECT_FALSE (page->sendFeedbackButton.isEnabled());
        EXPECT_TRUE (labelIs (page->feedbackStatusLabel, utf8 ("Wird gesendet …"), Theme::textSecondary));
        ASSERT_TRUE (waitUntil ([this] { return page->sendFeedbackButton.isEnabled(); }));
        ++sent;

        const auto calls = service.callsOf ("/api/v1/feedback");
        ASSERT_EQ (calls.size(), sent);
        const auto body = juce::JSON::parse (calls[sent - 1]["body"].toString());
        EXPECT_EQ (body["kind"].toString(), c.kind);
        EXPECT_EQ ((int) body["rating"], c.rating);
        EXPECT_EQ (body["message"].toString(), c.message.trim());
        // The same version is spelled out in the tests of the updates card, so these literals
        // change together.
        EXPECT_EQ (body["app_version"].toString(), "1.1.1");

        // Sent: the text and the rating go back, the kind stays.
        EXPECT_TRUE (page->messageEditor.isEmpty());
        EXPECT_EQ (page->ratingBox.getSelectedId(), 1);
        EXPECT_EQ (page->kindBox.getSelectedId(), c.kindId);
        EXPECT_TRUE (labelIs (page->feedbackStatusLabel, utf8 ("Danke für dein Feedback! Wir lesen jede Nachricht."),
                              Theme::good));
    }
}

TEST_F (AccountPageTest, FeedbackWhileSignedOutOpensTheWebsiteAndKeepsTheText)
{
    // Without an account there is no request: the feedback page of the website opens instead, and
    // the text stays so that the user can copy it there.
    page->messageEditor.setText ("Bitte mehr Presets", false);
    click (page->sendFeedbackButton);

    ASSERT_EQ (opener.opened.size(), 1);
    EXPECT_EQ (opener.opened[0], service.baseUrl() + "/feedback");
    EXPECT_EQ (page->messageEditor.getText(), "Bitte mehr Presets");
    EXPECT_TRUE (labelIs (page->feedbackStatusLabel,
                          utf8 ("Ohne Anmeldung geht es über die Website – sie wurde im Browser geöffnet."),
                          Theme::textSecondary));
    // Gives a request started by mistake time to reach the service before the calls are counted.
    runMessagesFor (200);
    EXPECT_EQ (callsOf ("/api/v1/feedback"), 0);
    EXPECT_TRUE (page->sendFeedbackButton.isEnabled());
}

TEST_F (AccountPageTest, FailedFeedbackKeepsTheTextAndEnablesTheButtonAgain)
{
    signInAsAnna();
    service.fault ("/api/v1/feedback", "status", { { "status", 500 } });
    page->messageEditor.setText ("Ein langer Text", false);
    choose (page->ratingBox, 3);
    click (page->sendFeedbackButton);
    ASSERT_TRUE (waitUntil ([this] { return page->sendFeedbackButton.isEnabled(); }));

    EXPECT_EQ (page->messageEditor.getText(), "Ein langer Text");
    // The rating stays with the text after a failure; only a message that was sent puts it back to
    // id 1.
    EXPECT_EQ (page->ratingBox.getSelectedId(), 3);
    EXPECT_TRUE (labelIs (page->feedbackStatusLabel, account::HttpResponse { 500, {}, {}, {} }.errorMessage(), Theme::danger));
}

TEST_F (AccountPageTest, TheFeedbackBoxesHoldTheirItemsAndMapThemToKindAndRating)
{
    EXPECT_EQ (page->kindBox.getNumItems(), 4);
    EXPECT_EQ (page->ratingBox.getNumItems(), 6);
    // The first item means no rating and the stars follow from five down to one, so the ids run
    // against the list: index 2 shows four stars with id 5, index 5 shows one star with id 2. In
    // both, the stars are the id less one.
    EXPECT_EQ (page->ratingBox.getItemText (0), "Bewertung: keine Angabe");
    EXPECT_EQ (page->ratingBox.getItemText (2), utf8 ("★★★★☆"));
    EXPECT_EQ (page->ratingBox.getItemId (2), 5);
    EXPECT_EQ (page->ratingBox.getItemText (5), utf8 ("★☆☆☆☆"));
    EXPECT_EQ (page->ratingBox.getItemId (5), 2);
    EXPECT_EQ (page->messageEditor.getTextToShowWhenEmpty(),
               utf8 ("Was können wir besser machen? Bei Fehlern: Was hast du gemacht, was ist passiert?"));
    EXPECT_EQ (page->passwordEditor.getPasswordCharacter(), (juce::juce_wchar) 0x2022);

    // 0 is what a combo box reports when nothing is selected; it counts as an idea, and an id
    // outside the list counts as other. The rating for 0 must be 0 too, not -1.
    EXPECT_EQ (AccountPage::feedbackKindFor (0), "idea");
    EXPECT_EQ (AccountPage::feedbackKindFor (3), "praise");
    EXPECT_EQ (AccountPage::feedbackKindFor (9), "other");
    EXPECT_EQ (AccountPage::feedbackRatingFor (0), 0);
    EXPECT_EQ (AccountPage::feedbackRatingFor (1), 0);
    EXPECT_EQ (AccountPage::feedbackRatingFor (5), 4);
}

} // namespace vlp::test

namespace vlp::test
{
namespace
{
    /** The account page with anna signed in and the cloud backup's run to hand. */
    class AccountPageCloudTest : public AccountPageTest
    {
    protected:
        void SetUp() override
        {
            AccountPageTest::SetUp();
            // Signing in through the form leaves one login and one profile fetch in the service's
            // log before the test begins, which the counts in these tests have to allow for.
            signInAsAnna();
        }

        bool waitForIdleCloud()
        {
            // The switch is a request of the account manager, a run belongs to the backup, and one
            // can follow the other; waiting for both avoids stopping between them.
            return waitUntil ([this] { return ! cloudSync->isBusy() && ! accountManager->isBusy(); });
        }

        /** Cloud backup on at the service, and the run its switch-on starts (1.5 s later) over. */
        void enableCloudAtTheService()
        {
            // Switches the backup on in the profile, not by a click, so the page holds no outcome
            // or wanted state of its own when the test starts.
            setProfile ({ { "cloud_sync", true } });
            ASSERT_TRUE (cloudSync->isEnabled());
            // A sync call must have been seen before idle means anything: in the 1.5 s before the
            // run starts the backup is idle as well, and the test would go on too early.
            ASSERT_TRUE (waitUntil ([this] { return callsOf ("/api/v1/sync") > 0 && ! cloudSync->isBusy(); }));
            ASSERT_TRUE (waitForIdleCloud());
            page->refresh();
        }

    };
} // namespace

//==============================================================================
// The cloud backup switch and run

TEST_F (AccountPageCloudTest, TheSwitchKeepsTheWantedStateWhileItsRequestRunsAndSwitchingOnStartsARun)
{
    // The fault is limited to PATCH because the profile is fetched from the same path. With 800 ms
    // of delay, the check 300 ms later still falls within the request.
    service.fault ("/api/v1/me", "delay", { { "ms", 800 }, { "method", "PATCH" } });
    click (page->cloudToggle);

    // The request's start notified and the view was rebuilt from the old profile: the switch still shows the click.
    ASSERT_TRUE (accountManager->isBusy());
    EXPECT_TRUE (page->cloudToggle.getToggleState());
    runMessagesFor (300);
    EXPECT_TRUE (page->cloudToggle.getToggleState());

    ASSERT_TRUE (waitUntil ([this] { return callsOf ("/api/v1/sync") > 0; }));
    EXPECT_TRUE (page->cloudToggle.getToggleState());
    ASSERT_TRUE (waitForIdleCloud());
    // The log holds the profile fetch and the PATCH, two calls; less the fetch that leaves one. A
    // switch that sent its request again would give two or more.
    EXPECT_EQ (service.callsOf ("/api/v1/me").size() - 1, 1) << "one PATCH after the profile fetch of the sign-in";

    // The run's own text reaches the line, without a colour rule.
    EXPECT_TRUE (cloudSync->getStatusText().startsWith ("Zuletzt abgeglichen: ")) << cloudSync->getStatusText();
    EXPECT_TRUE (labelIs (page->cloudStatusLabel, cloudSync->getStatusText(), Theme::textSecondary));
    EXPECT_TRUE (page->cloudToggle.getToggleState());
    page->refresh();
    EXPECT_TRUE (page->syncNowButton.isEnabled());
}

TEST_F (AccountPageCloudTest, AFailedSwitchPutsTheToggleBackAfterExactlyOneRequest)
{
    for (const bool wanted : { true, false })
    {
        SCOPED_TRACE (wanted ? "switching on" : "switching off");
        // The second round starts from the opposite state: the backup has to be on before
        // switching it off can fail. The assertion below checks that starting point for both
        // rounds.
        if (! wanted)
            enableCloudAtTheService();
        ASSERT_EQ (page->cloudToggle.getToggleState(), ! wanted);

        const auto patchesBefore = service.callsOf ("/api/v1/me").size();
        service.fault ("/api/v1/me", "status", { { "status", 500 }, { "method", "PATCH" } });
        click (page->cloudToggle);
        EXPECT_EQ (page->cloudToggle.getToggleState(), wanted);
        ASSERT_TRUE (waitForIdleAccount());

        EXPECT_EQ (page->cloudToggle.getToggleState(), ! wanted);
        runMessagesFor (300);
        // Putting the toggle back must not count as another click. If it did, a second PATCH would
        // arrive during the 300 ms and the difference would be 2.
        EXPECT_EQ (service.callsOf ("/api/v1/me").size() - patchesBefore, 1);

        // The error stays on the line past the view updates that the request's end brings.
        page->updateView();
        EXPECT_TRUE (labelIs (page->cloudStatusLabel, account::HttpResponse { 500, {}, {}, {} }.errorMessage(), Theme::danger))
            << page->cloudStatusLabel.getText();
    }
}

TEST_F (AccountPageCloudTest, SwitchingOffSaysHowToTurnItOnAgain)
{
    enableCloudAtTheService();
    click (page->cloudToggle);
    EXPECT_FALSE (page->cloudToggle.getToggleState());
    ASSERT_TRUE (waitForIdleAccount());
    EXPECT_FALSE (page->cloudToggle.getToggleState());
    EXPECT_FALSE (cloudSync->isEnabled());
    EXPECT_FALSE (page->syncNowButton.isEnabled());
    const auto switchedOff = utf8 ("Cloud-Sicherung ausgeschaltet. Bereits gesicherte Daten kannst du in deinem Konto "
                                   "auf der Website löschen.");
    EXPECT_TRUE (labelIs (page->cloudStatusLabel, switchedOff, Theme::good)) << page->cloudStatusLabel.getText();
    page->updateView();
    EXPECT_TRUE (labelIs (page->cloudStatusLabel, switchedOff, Theme::good)) << "held past the next view update";

    // Signed out and in again, the line tells the backup's state again.
    accountManager->signOut();
    ASSERT_TRUE (waitUntil ([this] { return service.callsOf ("/api/v1/auth/logout").size() > 0; }))
        << "the service ends every session of the account at a log-out, so the new one waits for it";
    signInAsAnna();
    EXPECT_TRUE (labelIs (page->cloudStatusLabel, "Ausgeschaltet. Einschalten, um Presets und Profile zu sichern.",
                          Theme::textSecondary))
        << page->cloudStatusLabel.getText();
}

TEST_F (AccountPageCloudTest, SyncNowShowsProgressThenTheOutcomeInGoodOrDanger)
{
    enableCloudAtTheService();

    struct Case
    {
        const char* what;
        int listStatus; // 0: the list is answered as usual
        const char* start;
        juce::Colour colour;
    } const cases[] = {
        { "a run that succeeds", 0, "Zuletzt abgeglichen: ", Theme::good },
        { "a run that fails", 500, "Abgleich fehlgeschlagen: ", Theme::danger },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.listStatus != 0)
            service.fault ("/api/v1/sync", "status", { { "status", c.listStatus } });
        page->refresh();
        click (page->syncNowButton);
        // The click's own line, before the run has had time to end. Its colour is neutral, and the
        // outcome alone brings good or danger.
        EXPECT_TRUE (labelIs (page->cloudStatusLabel, utf8 ("Abgleich läuft …"), Theme::textSecondary));
        ASSERT_TRUE (waitForIdleCloud());

        // The main component refreshes the page every 41 ms: the outcome keeps its colour through those ticks.
        for (int tick = 0; tick < 6; ++tick)
        {
            // Six rounds of refresh and 41 ms, about a quarter of a second. A refresh that simply
            // copied the manager's status would turn the outcome back to the neutral colour, which
            // is how a run started by the switch is shown.
            page->refresh();
            runMessagesFor (41);
        }
        EXPECT_TRUE (page->cloudStatusLabel.getText().startsWith (c.start)) << page->cloudStatusLabel.getText();
        EXPECT_TRUE (colourIs (colourOf (page->cloudStatusLabel), c.colour));
    }
}

TEST_F (AccountPageCloudTest, APresetTheServiceRefusesAtEveryRunIsNamedUnderTheOutcome)
{
    // An empty string from saveUserPreset means that it succeeded; other strings are errors, and
    // the assertion prints them.
    ASSERT_EQ (state->saveUserPreset ("Von hier", ""), "");
    enableCloudAtTheService();
    // The first run must have stored the preset at the service; otherwise the unreadable entry
    // served next would stand for something the service does not have.
    ASSERT_TRUE (service.control ("/_test/sync", jsonObject ({ { "email", "anna@example.org" } })).hasProperty ("preset/Von hier"));

    // Its entry in the service's list cannot be read here: its upload is refused (409) at every run.
    service.fault ("/api/v1/sync", "status",
                   { { "status", 200 }, { "body", service.syncListWithUnreadableEntry ("anna@example.org", "preset/Von hier") } });
    click (page->syncNowButton);
    ASSERT_TRUE (waitForIdleCloud());
    page->refresh();

    // The label holds the run's outcome in the first line and the names of refused presets in the
    // second, so more than two lines would mean another text has joined them.
    const auto lines = juce::StringArray::fromLines (page->cloudStatusLabel.getText());
    ASSERT_EQ (lines.size(), 2) << page->cloudStatusLabel.getText();
    EXPECT_TRUE (lines[0].startsWith ("Zuletzt abgeglichen: ")) << lines[0];
    EXPECT_EQ (lines[1], utf8 ("Nicht gesichert, weil der Eintrag auf dem Server unlesbar ist: Von hier"));
    ui::test::savePngForInspection (ui::test::render (page->cloudSection, Theme::background), "account-cloud-refused-preset");
    ui::setLanguage ("en");
    EXPECT_TRUE (ui::tr (page->cloudStatusLabel.getText()).endsWith ("\nNot backed up because its entry on the server cannot be read: Von hier"))
        << ui::tr (page->cloudStatusLabel.getText());
    ui::setLanguage ("de");

    // As drawn, the note's line is in the warning colour as the page's other failures are, never in the success
    // colour: after the page's own run, and after a run the timer started, through the page's refreshes.
    const auto expectNoteInTheWarningColour = [this]
    {
        for (int tick = 0; tick < 6; ++tick)
        {
            page->refresh();
            runMessagesFor (41);
        }
        auto& label = page->cloudStatusLabel;
        ASSERT_TRUE (label.getText().contains ("\n"));
        const auto image = ui::test::render (page->cloudSection, Theme::background);
        const auto area = page->cloudSection.getLocalArea (&label, label.getLocalBounds());
        // Cuts out the label's second line: it skips one line height plus one pixel and keeps one
        // line height. With a font 15 high the strip starts 16 pixels below the label's top and is
        // 15 high, so the success colour of the first line stays out of the count.
        const auto noteLine = area.withTrimmedTop (1 + juce::roundToInt (label.getFont().getHeight()))
                                  .withHeight (juce::roundToInt (label.getFont().getHeight()));
        const auto warning = ui::readableText (Theme::warning), good = ui::readableText (Theme::good);
        // More than 40 pixels near the warning colour show that the note is really drawn; the
        // check for no pixels of the success colour alone would also pass on an empty strip.
        EXPECT_GT (ui::test::countPixels (image, noteLine, warning, 24), 40) << warning.toDisplayString (true);
        EXPECT_EQ (ui::test::countPixels (image, noteLine, good, 24), 0) << good.toDisplayString (true);
        EXPECT_GE (ui::test::bestContrast (image, noteLine, Theme::card), 4.5f);
    };
    {
        SCOPED_TRACE ("the page's run");
        expectNoteInTheWarningColour();
    }
    {
        SCOPED_TRACE ("a run the timer started");
        service.fault ("/api/v1/sync", "status",
                       { { "status", 200 }, { "body", service.syncListWithUnreadableEntry ("anna@example.org", "preset/Von hier") } });
        // Starts the run at the manager and not through the page, as the timer does. The
        // unreadable list is set up again just before, so this run is refused like the last one.
        cloudSync->syncNow();
        page->refresh(); // sees the run under way: the page's own outcome is over
        EXPECT_TRUE (labelIs (page->cloudStatusLabel, utf8 ("Abgleich läuft …"), Theme::textSecondary));
        ASSERT_TRUE (waitForIdleCloud());
        expectNoteInTheWarningColour();
    }
}

TEST_F (AccountPageCloudTest, TenPresetsTheServiceRefusesAreAllNamedAtTheNarrowestWidth)
{
    // Ten long names, so that the note cannot fit on one line at the narrowest width.
    juce::StringArray names;
    for (int i = 1; i <= 10; ++i)
        names.add (utf8 ("Stimme für Folge ") + juce::String (i) + " (Studio)");
    for (const auto& name : names)
        ASSERT_EQ (state->saveUserPreset (name, ""), "");
    enableCloudAtTheService();

    // Changed here, and the service refuses every upload of them.
    state->updateParams ([] (ChainParams& p) { p.input.gainDb = 5.0f; });
    for (const auto& name : names)
    {
        // Saved again with the changed gain, so the presets differ from the copies the service got
        // in the first run and have to be uploaded. Each preset has its own path, hence one fault
        // for each name, which covers two PUTs.
        ASSERT_EQ (state->saveUserPreset (name, ""), "");
        service.fault (account::syncItemPath ("preset", name), "status",
                       { { "method", "PUT" }, { "status", 409 }, { "body", "{}" }, { "times", 2 } });
    }
    click (page->syncNowButton);
    ASSERT_TRUE (waitForIdleCloud());
    page->refresh();

    auto& label = page->cloudStatusLabel;
    const auto lines = juce::StringArray::fromLines (label.getText());
    ASSERT_EQ (lines.size(), 2) << label.getText();
    for (const auto& name : names)
        EXPECT_TRUE (lines[1].contains (name)) << name;

    // The narrowest page: the note wraps over many lines, and the line is as tall as they are.
    constexpr int kNarrowest = ui::Page::kMinimumContentWidth;
    // The scroll bar's thickness is added so that the content itself comes out at exactly the
    // minimum width, as the next assertion checks.
    page->setSize (kNarrowest + ui::Page::kScrollBarThickness, 700);
    ASSERT_EQ (page->content.getWidth(), kNarrowest);
    ui::test::savePngForInspection (ui::test::render (page->cloudSection, Theme::background), "account-cloud-ten-refused-presets");
    EXPECT_LE (label.getBottom(), page->cloudSection.getHeight() - AccountPage::kCardBottom) << "inside its card";
    // The backup card grows with its note, and the card below must move down by the same amount to
    // keep the usual gap.
    EXPECT_EQ (page->updatesSection.getY(), page->cloudSection.getBottom() + AccountPage::kCardGap);

    // Every pixel of the note that a line of unlimited height draws is drawn where it stands.
    const auto warning = ui::readableText (Theme::warning);
    const auto area = page->cloudSection.getLocalArea (&label, label.getLocalBounds());
    // Counts the note's pixels as the page draws them in its card; the count below repeats this
    // with room to spare. If the label were one line too short, this number would be the smaller
    // one.
    const int shown = ui::test::countPixels (ui::test::render (page->cloudSection, Theme::background), area, warning, 24);
    const auto bounds = label.getBounds();
    // The width stays, so the text wraps at the same places; only the height limit goes. The label
    // is then drawn alone on the card's colour, so that its smoothed edges blend with the same
    // ground as in the card. Its old bounds are put back afterwards.
    label.setSize (bounds.getWidth(), 2000);
    const int whole = ui::test::countPixels (ui::test::render (label, Theme::card), label.getLocalBounds(), warning, 24);
    label.setBounds (bounds);
    // Guards the comparison below, which would also hold if neither picture showed any of the
    // note.
    EXPECT_GT (whole, 1000);
    EXPECT_EQ (shown, whole) << "the note is cut";
}

TEST_F (AccountPageCloudTest, ARunThatTheTimerStartsShowsOnThePageThroughItsRefresh)
{
    enableCloudAtTheService();
    ASSERT_TRUE (page->syncNowButton.isEnabled());

    // A run the page did not start: nothing tells the page, its refresh sees it.
    const int before = callsOf ("/api/v1/sync");
    service.fault ("/api/v1/sync", "hold");
    cloudSync->syncNow();
    ASSERT_TRUE (cloudSync->isBusy());
    // Waits until the held call has reached the service. From then on the run cannot end before
    // release(), and the checks on the running state do not race with it.
    ASSERT_TRUE (waitUntil ([&] { return callsOf ("/api/v1/sync") > before; }));
    page->refresh();
    EXPECT_FALSE (page->syncNowButton.isEnabled());
    EXPECT_TRUE (labelIs (page->cloudStatusLabel, utf8 ("Abgleich läuft …"), Theme::textSecondary));

    // A click now does nothing: no second completion waits for a run that drops it.
    click (page->syncNowButton);
    service.release();
    ASSERT_TRUE (waitForIdleCloud());
    page->refresh();
    EXPECT_TRUE (page->syncNowButton.isEnabled());
    // A run from elsewhere has no outcome kept by the page: the line is simply the manager's own
    // status.
    EXPECT_EQ (page->cloudStatusLabel.getText(), cloudSync->getStatusText());
    EXPECT_TRUE (page->cloudStatusLabel.getText().startsWith ("Zuletzt abgeglichen: ")) << page->cloudStatusLabel.getText();
}

} // namespace vlp::test

namespace vlp::test
{

//==============================================================================
// Answers that arrive after the page is gone (closing the window to the tray deletes it)

TEST_F (AccountPageTest, EveryCompletionThatArrivesAfterThePageWasDeletedDoesNothing)
{
    struct Case
    {
        const char* name;
        const char* path;     // the call the service answers late
        const char* method;
        // Starts the request from the page it is given. The page is passed in because a new one is
        // opened for each case.
        std::function<void (AccountPage&)> start;
    };
    // The order counts, since the cases build on each other: the browser sign-in fails and leaves
    // nobody signed in, the next case signs in, the mail and feedback buttons need that account,
    // and the last case needs the backup that the switch turned on.
    const Case cases[] = {
        { "browser sign-in: the code and the end of the poll", "/api/v1/auth/app-login/start", "POST",
          [] (AccountPage& p) { click (p.browserSignInButton); } },
        { "sign-in", "/api/v1/auth/login", "POST",
          [] (AccountPage& p) {
              p.emailEditor.setText (kAnna, false);
              p.passwordEditor.setText (kAnnaPassword, false);
              click (p.signInButton);
          } },
        { "verification mail", "/api/v1/auth/resend-verification", "POST", [] (AccountPage& p) { click (p.resendButton); } },
        { "cloud switch and the run it starts", "/api/v1/me", "PATCH", [] (AccountPage& p) { click (p.cloudToggle); } },
        { "feedback", "/api/v1/feedback", "POST",
          [] (AccountPage& p) {
              p.messageEditor.setText ("Ein paar Worte", false);
              click (p.sendFeedbackButton);
          } },
        { "sync", "/api/v1/sync", "GET", [] (AccountPage& p) { click (p.syncNowButton); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The answer comes 400 ms after the call, long after closeWindow below. The method narrows
        // the fault where a path serves more than one, such as /api/v1/me.
        service.fault (c.path, "delay", { { "ms", 400 }, { "method", c.method } });
        if (juce::String (c.path).contains ("app-login")) // the first poll ends the sign-in with an error
            service.fault ("/api/v1/auth/app-login/poll", "status", { { "status", 410 } });
        c.start (*page);
        // Makes sure that something is under way when the page is deleted; otherwise the case
        // would pass without testing a late answer.
        ASSERT_TRUE (accountManager->isBusy() || cloudSync->isBusy());
        closeWindow();

        ASSERT_TRUE (waitUntil ([this] { return ! accountManager->isBusy() && ! cloudSync->isBusy(); }));
        if (juce::String (c.path).contains ("app-login"))
        {
            // Opening the browser does not depend on the page: the code arrived after the page was
            // gone, and the sign-in page was opened all the same.
            EXPECT_EQ (opener.opened.size(), 1) << "the sign-in page opened for the code that arrived after the page";
        }
        openWindow();
        // Brings the new page up to date with the managers before the next case clicks on it.
        page->refresh();
    }
    // The requests took effect although their pages were gone: the account is signed in, the
    // backup is on and the feedback arrived exactly once.
    EXPECT_TRUE (accountManager->isSignedIn());
    EXPECT_TRUE (cloudSync->isEnabled());
    EXPECT_EQ (callsOf ("/api/v1/feedback"), 1);
}

TEST_F (AccountPageTest, TheDelayedViewUpdateAndTheInstallAnswerAfterThePageWasDeletedDoNothing)
{
    signInAsAnna();
    click (page->resendButton);
    ASSERT_TRUE (waitUntil ([this] { return page->resultLabel.getText().isNotEmpty(); }));
    // Called directly, because the install button is hidden while no update is ready. The question
    // it asks is still open when the window closes.
    page->installClicked();
    auto* question = dialogs.last (ui::DialogRequest::Kind::question);
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->title, "Update installieren?");
    EXPECT_EQ (question->buttons, juce::StringArray ("Jetzt installieren", utf8 ("Später")));

    closeWindow();
    // The recorded question outlives the page, so it can be answered now. 1 stands for installing
    // and 0 for later; these are result codes, not positions in the list of buttons.
    DialogRecorder::answer (*question, 1);
    // Two leftovers are tested together: the answer to the question and the view update due 5200
    // ms after the mail's result, which 5400 ms of messages let come due.
    runMessagesFor (5400); // past the call 5200 ms after the result
    EXPECT_EQ (updateManager->getState(), account::UpdateManager::idle);
}

TEST_F (AccountPageTest, ABrowserSignInThatCompletesAfterTheWindowClosedShowsInTheReopenedPage)
{
    click (page->browserSignInButton);
    ASSERT_TRUE (waitUntil ([this] { return page->statusLabel.getText().contains ("Code:"); }));
    const auto code = page->statusLabel.getText().fromFirstOccurrenceOf ("  Code: ", false, false)
                          .upToFirstOccurrenceOf ("  ", false, false);

    // Closing the window does not cancel the sign-in, unlike the cancel button: the manager goes
    // on polling and the confirmation counts.
    closeWindow();
    runMessagesFor (300); // the poll goes on
    service.control ("/_test/confirm", jsonObject ({ { "user_code", code } }));
    ASSERT_TRUE (waitUntil ([this] { return accountManager->isSignedIn(); }));
    ASSERT_TRUE (waitForIdleAccount());

    openWindow();
    EXPECT_FALSE (page->isBrowserSignInPending());
    EXPECT_TRUE (page->signOutButton.isVisible());
    EXPECT_FALSE (page->cancelButton.isVisible());
    EXPECT_FALSE (page->signInButton.isVisible());
    EXPECT_TRUE (page->statusLabel.getText().startsWith ("Angemeldet als " + kAnna)) << page->statusLabel.getText();
    // Nobody typed an address in this test, so the new page must have filled the field itself.
    EXPECT_EQ (page->emailEditor.getText(), kAnna);
}

} // namespace vlp::test

namespace vlp::test
{
namespace
{
    using account::UpdateManager;

    /**
        The account page with an update manager that knows the key of the tests' seeded publisher: offers signed by
        it are accepted, their release files served by the test service. The program it would update lies in a
        folder of the test's own, without the updater beside it.
    */
    class AccountPageUpdateTest : public AccountPageTest
    {
    protected:
        void SetUp() override
        {
            AccountPageTest::SetUp();
            // The window was built on the base fixture's update manager, so it has to go before
            // that manager is replaced below. openWindow then builds a page on the new one.
            closeWindow();
            programFolder = folders.root.getChildFile ("programm");
            ASSERT_TRUE (programFolder.createDirectory());

            UpdateManager::Setup setup;
            // Belongs to the key with which publisher signs; offers signed with another key would
            // be refused.
            setup.publicKey = VLP_TEST_UPDATE_KEY;
            setup.programFile = programFolder.getChildFile ("Vellora Pro");
            // Counts the requests to quit in place of ending the test program.
            setup.quit = [this] { ++quitRequests; };
            // One hour, 3,600,000 ms: the automatic check stays out of the tests, so the replies
            // and faults set up for a check meet the one started by a click.
            setup.firstCheckDelayMs = 60 * 60 * 1000;
            setup.downloadStallSeconds = 5;
            updateManager = std::make_unique<UpdateManager> (*accountManager, setup);
            openWindow();
        }

        /** Serves a signed offer of the version (with its release file) as the next check's reply. */
        void serveOffer (const std::string& version, bool critical, const juce::String& notes)
        {
            const std::string file = "vellora-pro-" + version + ".bin";
            // Put together as text and not as an object, because the signature is made over these
            // exact characters: the same string is signed and sent. Version 1.2.0 names the file
            // vellora-pro-1.2.0.bin, and the hash and size come from releaseBytes, so changing the
            // bytes keeps the offer consistent.
            const auto manifest = "{\"product\":\"VelloraPro\",\"version\":\"" + version
                                + "\",\"channel\":\"stable\",\"file\":\"" + file + "\",\"sha256\":\""
                                + account::sha256Hex (releaseBytes.data(), releaseBytes.size())
                                + "\",\"released\":\"2026-12-01\",\"size\":" + std::to_string (releaseBytes.size()) + "}";
            auto release = jsonObject ({ { "manifest", juce::String (manifest) },
                                         { "signature", juce::String (publisher.sign (manifest)) },
                                         { "notes", notes },
                                         { "critical", critical },
                                         { "download_url", service.baseUrl() + "/downloads/" + juce::String (file) } });
            service.control ("/_test/update", jsonObject ({ { "reply", jsonObject ({ { "update", true }, { "release", release } }) } }));
            // Base64 carries the file's bytes inside the JSON of the control call. The name must
            // be the one at the end of download_url.
            service.control ("/_test/file", jsonObject ({ { "name", juce::String (file) },
                                                          { "base64", juce::Base64::toBase64 (releaseBytes.data(), releaseBytes.size()) } }));
        }

        /** "Nach Updates suchen" and the end of the check. */
        void checkByClick()
        {
            click (page->checkButton);
            // The click sets the checking state before it returns, so this wait cannot end before
            // the check has begun. The same holds for downloading in downloadByClick.
            ASSERT_TRUE (waitUntil ([this] { return updateManager->getState() != UpdateManager::checking; }));
        }

        void downloadByClick()
        {
            click (page->downloadButton);
            ASSERT_TRUE (waitUntil ([this] { return updateManager->getState() != UpdateManager::downloading; }, 30000));
        }

        struct UpdateView
        {
            const char* name;
            // The manager's state as a number, repeated at the start of each view's name: 0 idle,
            // 1 checking, 2 offer found, 3 downloading, 4 ready, 5 failed, 6 up to date.
            // Reordering the manager's states breaks these cases.
            int state;
            bool download, install, progress, notes, checkEnabled;
            juce::String text;
            juce::Colour colour;
        };

        void expectUpdateView (const UpdateView& v)
        {
            SCOPED_TRACE (v.name);
            auto& p = *page;
            // Checked first, so that a failing view can be told from a manager that is in another
            // state.
            EXPECT_EQ (updateManager->getState(), v.state);
            EXPECT_EQ (p.downloadButton.isVisible(), v.download);
            EXPECT_EQ (p.installButton.isVisible(), v.install);
            EXPECT_EQ (p.progressBar.isVisible(), v.progress);
            EXPECT_EQ (p.notesEditor.isVisible(), v.notes);
            EXPECT_EQ (p.checkButton.isEnabled(), v.checkEnabled);
            EXPECT_TRUE (p.checkButton.isVisible());
            EXPECT_TRUE (labelIs (p.updateStatusLabel, v.text, v.colour));
            if (v.notes)
            {
                EXPECT_EQ (p.notesEditor.getText(), updateManager->getReleaseNotes());
            }
        }

        Publisher publisher;
        // 65,536 equal bytes: small enough to travel in a control call, and the source of the
        // manifest's hash and size.
        std::string releaseBytes = std::string (64 * 1024, 'v');
        juce::File programFolder;
        int quitRequests = 0;
    };
} // namespace

//==============================================================================
// The updates card

TEST_F (AccountPageTest, ABuildWithoutUpdateKeySaysUpdatesAreOff)
{
    // The base fixture's manager has no key. The standing line says so in normal text; a click on
    // the check button answers with an error instead of a request.
    ASSERT_FALSE (updateManager->isEnabled());
    EXPECT_TRUE (labelIs (page->updateStatusLabel, "Updates sind in dieser Entwicklungsversion deaktiviert.", Theme::text));
    EXPECT_TRUE (labelIs (page->versionLabel, "Installierte Version: 1.1.1", Theme::textSecondary));

    click (page->checkButton);
    EXPECT_TRUE (labelIs (page->updateStatusLabel,
                          utf8 ("In diesem Build ist kein Update-Schlüssel hinterlegt (Entwicklungsversion)."),
                          Theme::danger));
    EXPECT_FALSE (page->downloadButton.isVisible());
}

TEST_F (AccountPageUpdateTest, TheCardFollowsEveryUpdateState)
{
    const auto& t = Theme::text;
    expectUpdateView ({ "0 idle", 0, false, false, false, false, true, utf8 ("Automatische Prüfung alle 6 Stunden."), t });

    // 600 ms of delay keep the check running while the view for state 1 is examined. No offer has
    // been set up yet, so the reply says that the program is up to date.
    service.fault ("/api/v1/updates/check", "delay", { { "ms", 600 } });
    click (page->checkButton);
    expectUpdateView ({ "1 checking", 1, false, false, false, false, false, utf8 ("Suche nach Updates …"), t });
    ASSERT_TRUE (waitUntil ([this] { return updateManager->getState() != UpdateManager::checking; }));
    expectUpdateView ({ "6 up to date", 6, false, false, false, false, true, "Vellora Pro ist aktuell (1.1.1).", t });

    serveOffer ("1.2.0", false, {});
    checkByClick();
    // An offer without notes hides the box for them; the critical offer that follows brings notes,
    // the box and the warning colour.
    expectUpdateView ({ "2 without notes", 2, true, false, false, false, true, utf8 ("Neue Version 1.2.0 verfügbar"),
                        Theme::accentSecondary });

    serveOffer ("1.2.1", true, utf8 ("Schließt eine Lücke."));
    checkByClick();
    expectUpdateView ({ "2 critical with notes", 2, true, false, false, true, true,
                        utf8 ("Neue Version 1.2.1 verfügbar – wichtiges Sicherheitsupdate"), Theme::warning });

    // In English the version stands between English words.
    ui::setLanguage ("en");
    // The line is joined around the version, so it has to be built again under each language, like
    // the browser code's line.
    page->updateStateChanged();
    EXPECT_EQ (ui::tr (page->updateStatusLabel.getText()), utf8 ("New version 1.2.1 available – important security update"));
    ui::setLanguage ("de");
    page->updateStateChanged();

    // The download waits at the service: the bar shows, the check is off.
    service.fault ("/downloads/vellora-pro-1.2.1.bin", "delay", { { "ms", 800 } });
    click (page->downloadButton);
    expectUpdateView ({ "3 downloading", 3, false, false, true, true, false, utf8 ("Lade Update herunter …"), t });
    ASSERT_TRUE (waitUntil ([this] { return updateManager->getState() != UpdateManager::downloading; }, 30000));
    expectUpdateView ({ "4 ready", 4, false, true, false, true, true, "Update 1.2.1 ist bereit zur Installation.",
                        Theme::warning });
    EXPECT_DOUBLE_EQ (page->getDownloadProgress(), 1.0);

    // A failed download keeps the offer: it can be fetched again; its notes stay hidden.
    serveOffer ("1.2.2", false, "Neu.");
    // A new check replaces the update that was ready: the card goes back to an offer, and the
    // download of 1.2.2 can fail.
    checkByClick();
    service.fault ("/downloads/vellora-pro-1.2.2.bin", "status", { { "status", 500 } });
    downloadByClick();
    // The notes must exist at this point, so that the hidden box in the next view shows a decision
    // of the card and not a lack of text.
    ASSERT_FALSE (updateManager->getReleaseNotes().isEmpty());
    expectUpdateView ({ "5 with an offer", 5, true, false, false, false, true, updateManager->getStatusText(), Theme::danger });

    // A failed check without any offer hides it (a fresh manager has none).
    closeWindow();
    // This manager only has to check, so it gets neither a program file nor a quit handler. The
    // window is closed while the managers are exchanged.
    UpdateManager::Setup setup;
    setup.publicKey = VLP_TEST_UPDATE_KEY;
    setup.firstCheckDelayMs = 60 * 60 * 1000;
    updateManager = std::make_unique<UpdateManager> (*accountManager, setup);
    openWindow();
    service.fault ("/api/v1/updates/check", "status", { { "status", 503 } });
    checkByClick();
    expectUpdateView ({ "5 without an offer", 5, false, false, false, false, true,
                        account::HttpResponse { 503, {}, {}, {} }.errorMessage(), Theme::danger });
}

TEST_F (AccountPageUpdateTest, TheInstallQuestionDoesNothingForLaterAndShowsAMissingUpdaterInDanger)
{
    serveOffer ("1.3.0", false, "Neu.");
    checkByClick();
    downloadByClick();
    ASSERT_EQ (updateManager->getState(), UpdateManager::readyToInstall);
    // Kept to show that answering with later changes nothing, not even the line.
    const auto readyText = page->updateStatusLabel.getText();

    click (page->installButton);
    auto* question = dialogs.last (ui::DialogRequest::Kind::question);
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->message,
               utf8 ("Vellora Pro wird beendet (das virtuelle Mikrofon ist kurz stumm), aktualisiert und startet danach "
                     "automatisch neu. Deine Einstellungen bleiben erhalten."));
    // 0 is the answer for later. The update stays ready, so the button can ask again, as it does
    // next.
    DialogRecorder::answer (*question, 0);
    EXPECT_EQ (page->updateStatusLabel.getText(), readyText);
    EXPECT_EQ (updateManager->getState(), UpdateManager::readyToInstall);
    EXPECT_EQ (quitRequests, 0);

    click (page->installButton);
    DialogRecorder::answer (*dialogs.last (ui::DialogRequest::Kind::question), 1);
    // The folder made in SetUp holds no updater, so agreeing ends in this error. The program must
    // not quit then, since nothing would start it again.
    EXPECT_TRUE (labelIs (page->updateStatusLabel, UpdateManager::updaterMissingError(), Theme::danger));
    EXPECT_EQ (quitRequests, 0);
}

TEST_F (AccountPageUpdateTest, TheDownloadProgressFollowsInTheRefreshWhileDownloading)
{
    serveOffer ("1.4.0", false, {});
    checkByClick();
    service.fault ("/downloads/vellora-pro-1.4.0.bin", "delay", { { "ms", 500 } });
    click (page->downloadButton);
    ASSERT_EQ (updateManager->getState(), UpdateManager::downloading);

    double seen = 0.0;
    ASSERT_TRUE (waitUntil ([&] {
        // Nothing else refreshes the page while the test waits, so the condition does it. It
        // refreshes before it reads the state, so the round that ends the wait also takes over the
        // latest progress.
        page->refresh();
        seen = juce::jmax (seen, page->getDownloadProgress());
        return updateManager->getState() != UpdateManager::downloading;
    }, 30000));
    // The highest value seen must be above zero, which shows that the refresh carried the
    // manager's progress to the bar.
    EXPECT_GT (seen, 0.0);
    EXPECT_DOUBLE_EQ (page->getDownloadProgress(), (double) updateManager->getProgress());
}

} // namespace vlp::test

namespace vlp::test
{
namespace
{
    /** Cards stacked without overlap inside the content; in each card the visible controls lie below its header,
        inside it and apart from each other. */
    void expectNoOverlaps (AccountPage& p, int contentWidth)
    {
        // The bottom of the card before. The cards are listed from top to bottom, so comparing
        // each with the one above is enough to rule out overlaps between cards.
        int previousBottom = 0;
        for (auto* card : { &p.accountSection, &p.cloudSection, &p.updatesSection, &p.feedbackSection })
        {
            SCOPED_TRACE (card->title);
            EXPECT_GE (card->getY(), previousBottom);
            EXPECT_LE (card->getRight(), contentWidth);
            previousBottom = card->getBottom();

            std::vector<juce::Component*> shown;
            for (auto* child : card->getChildren())
                if (child->isVisible())
                    shown.push_back (child);

            for (size_t i = 0; i < shown.size(); ++i)
            {
                const auto bounds = shown[i]->getBounds();
                EXPECT_FALSE (bounds.isEmpty()) << componentText (*shown[i]);
                EXPECT_GE (bounds.getY(), AccountPage::kCardHeader) << componentText (*shown[i]);
                EXPECT_TRUE (card->getLocalBounds().contains (bounds)) << componentText (*shown[i]) << " " << bounds.toString();
                // Starts after i, so each pair is compared once: four visible controls make six
                // comparisons.
                for (size_t j = i + 1; j < shown.size(); ++j)
                    EXPECT_FALSE (bounds.intersects (shown[j]->getBounds()))
                        << componentText (*shown[i]) << " and " << componentText (*shown[j]);
            }
        }
        EXPECT_GE (p.content.getHeight(), previousBottom);
    }

    /** True when the English interface shows the text in English (a text without letters, like the stars, needs
        none). */
    bool hasEnglish (const juce::String& german)
    {
        const bool hasLetters = german.containsAnyOf ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
        // A text passes if it has no letters, if the table has an entry for it, or if tr changes
        // it. "★★★★☆" passes by the first rule.
        if (! hasLetters || ui::lookUpTranslation (german).isNotEmpty() || ui::tr (german) != german)
            return true;

        // A line the page joined from translated parts shows in English already: no German letter or word in it.
        if (! ui::isEnglish() || german.containsAnyOf (juce::String::fromUTF8 ("äöüÄÖÜß")))
            return false;
        // Whole words are compared, so the "die" within "audience" does not count. A joined line
        // such as "Last check: 12:30" gets through, while one that still holds "Zuletzt" is
        // reported.
        for (const auto* word : { "der", "die", "das", "und", "nicht", "Bitte", "Neue", "verfügbar", "Zuletzt", "Prüfung",
                                  "Stunden", "Verbindung", "Konto", "Anmeldung", "abgeglichen" })
            if (juce::StringArray::fromTokens (german, " .,:()", "").contains (juce::String::fromUTF8 (word)))
                return false;
        return true;
    }

    /** Every text the page shows now that the English interface would leave in German. */
    juce::StringArray textsWithoutEnglish (AccountPage& p)
    {
        juce::StringArray missing;
        auto check = [&missing] (const juce::String& text) {
            if (! hasEnglish (text))
                missing.add (text);
        };
        for (auto* card : { &p.accountSection, &p.cloudSection, &p.updatesSection, &p.feedbackSection })
        {
            check (card->title);
            check (card->subtitle);
            for (auto* child : card->getChildren())
            {
                // Hidden controls are left out, so one call covers one state of the page; the test
                // below calls this signed out and again signed in.
                if (! child->isVisible())
                    continue;
                if (auto* combo = dynamic_cast<juce::ComboBox*> (child))
                    for (int i = 0; i < combo->getNumItems(); ++i)
                        check (combo->getItemText (i));
                else if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
                    juce::ignoreUnused (editor); // the user's own text; the placeholder is translated when set
                else
                    check (componentText (*child));
                // Not part of the chain above: a button has its caption checked there and its
                // tooltip here. An empty tooltip has no letters and passes.
                if (auto* button = dynamic_cast<juce::Button*> (child))
                    check (button->getTooltip());
            }
        }
        return missing;
    }
} // namespace

//==============================================================================
// Layout and texts

TEST_F (AccountPageUpdateTest, HiddenControlsTakeNoRoomAndNothingOverlapsAtTheNarrowestWidth)
{
    constexpr int kNarrowest = ui::Page::kMinimumContentWidth;
    auto layOut = [this] { page->setSize (kNarrowest + ui::Page::kScrollBarThickness, 700); };
    layOut();
    EXPECT_EQ (page->content.getWidth(), kNarrowest);
    expectNoOverlaps (*page, kNarrowest);
    // Heights of the plain state: signed out, no code field, no notes. The checks below add to
    // them exactly what each new control should take.
    const int formHeight = page->accountSection.getHeight();
    const int updatesHeight = page->updatesSection.getHeight();
    const int contentHeight = page->content.getHeight();

    // The code field adds its caption and editor, nothing else.
    typeSignIn (kMfa, kMfaPassword);
    click (page->signInButton);
    ASSERT_TRUE (waitForIdleAccount());
    ASSERT_TRUE (page->codeEditor.isVisible());
    EXPECT_EQ (page->accountSection.getHeight(),
               formHeight + AccountPage::kCaptionHeight + AccountPage::kEditorHeight + 2 * AccountPage::kGap);

    // The notes add their box below the buttons; the download button sits in the buttons' row.
    serveOffer ("1.5.0", false, juce::String::repeatedString ("Viele Neuerungen.\n", 12));
    checkByClick();
    ASSERT_TRUE (page->notesEditor.isVisible());
    // Twelve lines of notes add the box's fixed height and one gap, whatever their length. The
    // download button adds nothing because it joins the row of the check button.
    EXPECT_EQ (page->updatesSection.getHeight(), updatesHeight + AccountPage::kNotesHeight + AccountPage::kGap);
    EXPECT_GT (page->content.getHeight(), contentHeight);
    EXPECT_EQ (page->feedbackSection.getY(), page->updatesSection.getBottom() + AccountPage::kCardGap);
    expectNoOverlaps (*page, kNarrowest);

    // The same in English, whose texts are wider.
    closeWindow();
    // Set while no window exists, so the page is built and laid out with the wider English texts
    // from the start.
    ui::setLanguage ("en");
    openWindow();
    layOut();
    typeSignIn (kMfa, kMfaPassword);
    click (page->signInButton);
    ASSERT_TRUE (waitForIdleAccount());
    expectNoOverlaps (*page, kNarrowest);
    ui::setLanguage ("de");

    // Signed in, unconfirmed: three buttons that wrap at this width.
    signInAsAnna();
    expectNoOverlaps (*page, kNarrowest);
}

TEST_F (AccountPageUpdateTest, EveryTextThePageShowsHasEnglish)
{
    ui::setLanguage ("en");
    closeWindow();
    openWindow();

    EXPECT_TRUE (textsWithoutEnglish (*page).isEmpty()) << textsWithoutEnglish (*page).joinIntoString ("\n");
    // Texts that appear only in certain states are checked here by themselves, without bringing
    // the page into each state.
    for (const auto& text : { AccountPage::accountDescription(), AccountPage::verificationSentText(),
                              AccountPage::browserSignInUnfinishedText() })
        EXPECT_TRUE (hasEnglish (text)) << text;

    // Lines joined from parts, each part translated: not one German word is left in their English.
    const auto germanWordsIn = [] (const juce::String& text) {
        juce::StringArray found;
        const auto english = ui::tr (text);
        for (const auto* word : { "Verbindung", "Prüfe", "prüfe", "verfügbar", "Antwort", "unsichere", "derselbe", "Bitte",
                                  "Neue", "fehlgeschlagen", "groß" })
            if (english.contains (juce::String::fromUTF8 (word)))
                found.add (english);
        return found.joinIntoString (" | ");
    };
    for (const auto* error : { "Verbindung fehlgeschlagen", "unsichere Serveradresse", "Antwort des Servers zu groß" })
    {
        account::HttpResponse offline;
        // An error without a status, as when no answer came. errorMessage() joins it with other
        // text, and the second check puts the failed run's beginning in front as well, so each
        // part must be translated inside a longer line.
        offline.error = utf8 (error);
        EXPECT_EQ (germanWordsIn (offline.errorMessage()), "") << error;
        EXPECT_EQ (germanWordsIn ("Abgleich fehlgeschlagen: " + offline.errorMessage()), "") << error;
    }
    click (page->browserSignInButton);
    ASSERT_TRUE (waitUntil ([this] { return page->statusLabel.getText().contains ("Code:"); }));
    EXPECT_EQ (germanWordsIn (page->statusLabel.getText()), "");
    // Ends the pending sign-in, so that the form is back for the sign-in further down.
    click (page->cancelButton);

    serveOffer ("1.6.0", false, "Neu.");
    checkByClick();
    EXPECT_TRUE (page->updateStatusLabel.getText().contains ("1.6.0")) << page->updateStatusLabel.getText();
    EXPECT_EQ (germanWordsIn (page->updateStatusLabel.getText()), "");
    signInAsAnna();
    // Switches the backup on, so that the second pass over the page's texts finds a finished run
    // in the backup card, beside the signed-in view and the offer in the updates card.
    setProfile ({ { "cloud_sync", true } });
    ASSERT_TRUE (waitUntil ([this] { return callsOf ("/api/v1/sync") > 0 && ! cloudSync->isBusy(); }));
    page->refresh();
    EXPECT_TRUE (page->cloudStatusLabel.getText().startsWith ("Zuletzt abgeglichen: ")) << page->cloudStatusLabel.getText();
    EXPECT_TRUE (textsWithoutEnglish (*page).isEmpty()) << textsWithoutEnglish (*page).joinIntoString ("\n");
    ui::setLanguage ("de");
}

} // namespace vlp::test
