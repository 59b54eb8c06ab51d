#include "TrayIcon.h"

#include "platform/SystemTray.h"
#include "ui/MainComponent.h"

namespace vlp
{

TrayIcon::TrayIcon (AppState& state, std::function<void()> open, std::function<void()> quit)
    : appState (state), onOpen (std::move (open)), onQuit (std::move (quit))
{
    placeWhenTrayExists();
    if (! placed)
    {
        removeFromDesktop(); // the framework's base puts an empty icon window there at once
        startTimer (kTrayCheckIntervalMs);
    }
}

TrayIcon::~TrayIcon()
{
    stopTimer();
    onOpen = nullptr;
    onQuit = nullptr;
}

void TrayIcon::placeWhenTrayExists()
{
    if (placed || ! SystemTray::getCurrent().isAvailable())
        return;

    const auto icon = ui::makeAppIcon();
    setIconImage (icon, icon);
    setIconTooltip (juce::String::fromUTF8 ("Vellora Pro – Verarbeitung aktiv"));
    placed = true;
}

void TrayIcon::timerCallback()
{
    placeWhenTrayExists();
    if (placed)
        stopTimer();
}

void TrayIcon::mouseDoubleClick (const juce::MouseEvent&)
{
    if (onOpen)
        onOpen();
}

void TrayIcon::mouseDown (const juce::MouseEvent& event)
{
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
    for (const auto& preset : appState.listPresets())
        presets.addItem (preset.name, true, preset.name == appState.getPresetName(),
                         action ([preset] (TrayIcon& t) { t.appState.loadPreset (preset); }));
    menu.addSubMenu ("Preset", presets);

    menu.addSeparator();
    menu.addItem ("Beenden", action ([] (TrayIcon& t) { if (t.onQuit) t.onQuit(); }));
    return menu;
}

} // namespace vlp
