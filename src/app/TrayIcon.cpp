/*
 * Connects the notification-area icon to the application: clicks reported by the registered
 * SystemTray come in through callbacks, and either open the window or show a menu built from the
 * state at that moment. Menu actions go back into AppState or to the two callbacks given at
 * construction. A timer compares the tooltip text with the one last handed over, so the tray is
 * only touched when the text changes. The tray's callbacks capture this object, so the destructor
 * clears them before anything else goes.
 */
#include "TrayIcon.h"

#include "platform/X11SystemTray.h"
#include "state/PresetFile.h"
#include "ui/MainComponent.h"
#include "ui/Translation.h"

namespace vlp
{

TrayIcon::TrayIcon (AppState& state, std::function<void()> open, std::function<void()> quit)
    : appState (state), onOpen (std::move (open)), onQuit (std::move (quit))
{
    removeFromDesktop(); // the framework's base puts a tray window of its own there at once: never used

    // A tray that is already installed is used as it is and ownTray stays null, which later tells
    // the destructor to leave the registration alone.
    if (! SystemTray::hasInstalled())
    {
        ownTray = std::make_unique<X11SystemTray>();
        SystemTray::setRegistered (ownTray.get());
    }

    auto& t = tray();
    t.onClick = [this] (SystemTray::Click kind, juce::Point<int> where) { clicked (kind, where); };
    t.onPlacementChanged = [this]
    {
        if (onPlacementChanged)
            onPlacementChanged();
    };
    retranslate();
    startTimer (kTooltipFollowMs);
}

// The order decides: with both conditions true, the lost folder is named and not the full disk.
// The text is translated on every call, so it also differs after a change of language.
juce::String TrayIcon::tooltipText() const
{
    const auto& engine = appState.getEngine();
    return ui::tr (engine.isRecordingFolderLost()
                       ? juce::String::fromUTF8 ("Vellora Pro – Aufnahme angehalten: Ordner nicht erreichbar")
                   : engine.hasRecordingFailure()
                       ? juce::String::fromUTF8 ("Vellora Pro – Aufnahme angehalten: Datenträger voll")
                       : juce::String::fromUTF8 ("Vellora Pro – Verarbeitung aktiv"));
}

void TrayIcon::retranslate()
{
    tooltip = tooltipText();
    tray().setIcon (ui::makeAppIcon(), tooltip);
}

void TrayIcon::timerCallback()
{
    if (tooltipText() != tooltip)
        retranslate();
}

// The tray may outlive this object when it was installed from outside, so its callbacks are
// cleared in either case. An own tray is unregistered before it is deleted, so that the
// registration never points at a deleted object.
TrayIcon::~TrayIcon()
{
    stopTimer();
    auto& t = tray();
    t.onClick = nullptr;
    t.onPlacementChanged = nullptr;
    if (ownTray != nullptr)
    {
        SystemTray::setRegistered (nullptr);
        ownTray.reset();
    }
    onOpen = nullptr;
    onQuit = nullptr;
}

void TrayIcon::clicked (SystemTray::Click kind, juce::Point<int> where)
{
    if (kind == SystemTray::Click::other)
    {
        buildMenu().showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ where.x, where.y, 1, 1 }));
        return;
    }

    if (onOpen)
        onOpen();
}

void TrayIcon::mouseDoubleClick (const juce::MouseEvent&)
{
    if (onOpen)
        onOpen();
}

void TrayIcon::mouseDown (const juce::MouseEvent& event)
{
    // With both buttons held the press counts as a menu request, not as a left click.
    if (event.mods.isLeftButtonDown() && ! event.mods.isRightButtonDown())
    {
        if (onOpen)
            onOpen();
        return;
    }

    const auto mouse = juce::Desktop::getMousePosition();
    buildMenu().showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ mouse.x, mouse.y, 1, 1 }));
}

juce::PopupMenu TrayIcon::buildMenu()
{
    // Every action runs later from the message loop: it checks that the icon (and with it the application state,
    // which outlives it) is still there.
    juce::Component::SafePointer<TrayIcon> self (this);
    auto action = [self] (std::function<void (TrayIcon&)> body)
    {
        return [self, body = std::move (body)]
        {
            if (auto* icon = self.getComponent())
                body (*icon);
        };
    };

    // The actions capture these values and set the opposite of what the menu showed. If muted was
    // false here and the microphone is muted elsewhere while the menu is open, the item still
    // calls setMicMuted (true) and does not unmute.
    const bool muted = appState.getParams().input.mute;
    const bool monitoring = appState.getEngine().isMonitoring();
    const bool routing = appState.getSettings().getBoolValue ("cableRouting", true);

    juce::PopupMenu menu;
    menu.addSectionHeader ("Vellora Pro");
    menu.addItem (juce::String::fromUTF8 ("Fenster öffnen"), action ([] (TrayIcon& t) { if (t.onOpen) t.onOpen(); }));
    menu.addSeparator();
    menu.addItem ("Mikrofon stumm", true, muted, action ([muted] (TrayIcon& t) { t.appState.setMicMuted (! muted); }));
    menu.addItem (juce::String::fromUTF8 ("Mithören"), true, monitoring,
                  action ([monitoring] (TrayIcon& t) { t.appState.setMonitoring (! monitoring); }));
    menu.addItem ("An virtuelles Mikrofon senden", true, routing,
                  action ([routing] (TrayIcon& t) { t.appState.setCableRouting (! routing); }));

    // The factory presets, then the user's own, each item with its own copy of the entry.
    juce::PopupMenu presets;
    // The tick compares stored names; shownName only supplies the label.
    for (const auto& preset : appState.listPresets())
        presets.addItem (PresetFile::shownName (preset.name), true, preset.name == appState.getPresetName(),
                         action ([preset] (TrayIcon& t) { t.appState.loadPreset (preset); }));
    menu.addSubMenu ("Preset", presets);

    menu.addSeparator();
    menu.addItem ("Beenden", action ([] (TrayIcon& t) { if (t.onQuit) t.onQuit(); }));
    return menu;
}

} // namespace vlp
