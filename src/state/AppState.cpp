#include "state/AppState.h"

#include "dsp/FactoryPresets.h"
#include "dsp/GermanText.h"
#include "dsp/ParamFields.h"
#include "dsp/ToneMacros.h"
#include "state/JsonText.h"
#include "state/SafeFile.h"

#include <cmath>

namespace vlp
{

AppState::AppState (AudioEngine& e) : engine (&e)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Vellora Pro";
    options.filenameSuffix = ".settings";
    // On Linux the framework puts the file in ~/<folderName>; an absolute folder name is taken as it is, so the
    // file lands in the application-data folder ($XDG_CONFIG_HOME or ~/.config, then "Vellora Pro").
    options.folderName = getAppDataFolder().getFullPathName();
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    // The one-second timer below writes the file through SafeFile, never the framework (whose write can leave a
    // truncated file on a full disk): the file still follows a change within a second.
    options.millisecondsBeforeSaving = -1;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    properties.setStorageParameters (options);

    const auto& first = factoryPresets().front();
    params = first.params;
    presetName = first.name;

    restoreState();

    engine->onDevicesChanged = [this] { callListeners (&Listener::devicesChanged); };

    getAppDataFolder().getChildFile ("Presets").createDirectory();

    startTimer (1000);
}

AppState::~AppState()
{
    stopTimer();
    setRuleAside(); // the microphone's profile keeps the user's own setting, not a rule's preset
    saveState();
    saveMicProfile (getInputDeviceName());
    writeRestoredSettingsAgain(); // a restore outlasts whatever was written after it
    engine->onDevicesChanged = nullptr;
    saveSettingsNow();

    // The framework's file would save itself once more on deletion; what could not be written now stays unwritten
    // rather than risk the file on disk.
    getSettings().setNeedsToBeSaved (false);
}

void AppState::restoreState()
{
    const auto text = getSettings().getValue ("state");
    if (text.isEmpty())
        return;

    juce::var state;
    if (! JsonText::parse (text, state) || state.isArray() || state.getDynamicObject() == nullptr)
        return;

    params = paramsFromJson (state["params"]);
    params.sanitize();
    presetName = state["preset"].toString();
    modified = JsonText::flagOf (state["modified"]);
}

//==============================================================================
// Listeners

void AppState::addListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.addIfNotAlreadyThere (listener);
}

void AppState::removeListener (Listener* listener)
{
    const int index = listeners.indexOf (listener);
    if (index < 0)
        return;

    listeners.remove (index);

    // A call in progress keeps its place: the listener after the removed one is the next it reaches.
    for (auto* it = activeIterations; it != nullptr; it = it->next)
        if (index <= it->index)
            --it->index;
}

void AppState::callListeners (void (Listener::*callback)())
{
    // juce::ListenerList walks from the last-added listener; the listeners here hear in the order they were added.
    ListenerIteration iteration{0, activeIterations};
    activeIterations = &iteration;

    for (; iteration.index < listeners.size(); ++iteration.index)
        (listeners.getUnchecked (iteration.index)->*callback)();

    activeIterations = iteration.next;
}

void AppState::notifyParamsChanged()
{
    callListeners (&Listener::paramsChanged);
}

//==============================================================================
// Read access

juce::PropertiesFile& AppState::getSettings()
{
    return *properties.getUserSettings();
}

juce::String AppState::getInputDeviceName()
{
    return getSettings().getValue ("inputDevice");
}

juce::String AppState::getCableDeviceName()
{
    return getSettings().getValue ("cableDevice");
}

ChainParams AppState::getEffectiveParams() const
{
    return applyMacros (params, params.macros);
}

//==============================================================================
// Parameter edits

void AppState::updateParams (const std::function<void (ChainParams&)>& edit)
{
    if (edit)
        edit (params);

    params.sanitize();
    modified = true;
    dirty = true;
    publishParams();
    notifyParamsChanged();
}

void AppState::setMicMuted (bool muted)
{
    updateParams ([muted] (ChainParams& p) { p.input.mute = muted; });
}

void AppState::setMacros (const ToneMacros& macros)
{
    params.macros = macros;
    params.sanitize();
    dirty = true;
    publishParams();
    notifyParamsChanged();
}

void AppState::applyPresetParams (const ChainParams& presetParams, const juce::String& name)
{
    auto next = presetParams;
    next.input.gainDb = params.input.gainDb;
    next.input.channel = params.input.channel;
    next.input.mute = params.input.mute;
    next.macros = params.macros;
    next.sanitize();

    params = next;
    presetName = name;
    modified = false;
    dirty = true;
    publishParams();
    notifyParamsChanged();
}

void AppState::publishParams()
{
    const auto effective = getEffectiveParams();
    engine->getLiveParams().write (effective);
    engine->getPreviewParams().write (effective);
}

void AppState::saveState()
{
    if (keepsRestoredValue ("state"))
        return; // a restored setting waits for the next start

    auto* state = new juce::DynamicObject();
    // While a per-program rule is in force the user's own setting is saved, never the rule's preset.
    state->setProperty ("params", paramsToJson (getUserParams()));
    state->setProperty ("preset", getUserPresetName());
    state->setProperty ("modified", isUserSettingModified());
    getSettings().setValue ("state", JsonText::toOneLine (juce::var (state)));
}

//==============================================================================
// Settings

juce::String AppState::getTheme()
{
    return getSettings().getValue ("theme", "light");
}

void AppState::setTheme (const juce::String& theme)
{
    getSettings().setValue ("theme", theme);
}

juce::String AppState::getAccentColour()
{
    return getSettings().getValue ("accentColour");
}

void AppState::setUiMode (int mode)
{
    getSettings().setValue ("uiMode", mode);
    callListeners (&Listener::settingsChanged);
}

void AppState::setCloseToTray (bool shouldCloseToTray)
{
    getSettings().setValue ("closeToTray", shouldCloseToTray);
}

void AppState::setCableRouting (bool on)
{
    getSettings().setValue ("cableRouting", on);
    engine->setCableRouting (on);
    callListeners (&Listener::devicesChanged);
}

void AppState::setMonitoring (bool on)
{
    // Monitoring into the cable would put the voice twice into the cable: refused while the monitor is the cable.
    const auto monitorDevice = getSettings().getValue ("monitorDevice");
    const bool monitorIsCable = monitorDevice.isNotEmpty() && monitorDevice == getCableDeviceName();
    engine->setMonitoring (on && ! monitorIsCable);
    callListeners (&Listener::devicesChanged);
}

void AppState::setMonitorProcessed (bool processed)
{
    getSettings().setValue ("monitorProcessed", processed);
    engine->setMonitorProcessed (processed);
}

void AppState::setMonitorVolume (float linearGain)
{
    // Values from elsewhere (another computer's settings) never play the monitor louder than unity gain.
    const auto gain = std::isfinite (linearGain) ? juce::jlimit (0.0f, 1.0f, linearGain) : 0.8f;
    getSettings().setValue ("monitorVolume", (double)gain);
    engine->setMonitorVolume (gain);
}

juce::File AppState::getRecordingsFolder()
{
    const auto folder = getSettings().getValue ("recordingsFolder");
    if (folder.isNotEmpty() && juce::File::isAbsolutePath (folder))
        return juce::File (folder);

    return SystemFolders::getCurrent().getDocumentsFolder().getChildFile ("Vellora Pro Aufnahmen");
}

namespace
{
/** The framework's XML layout of a settings file, so that its reader loads what this writes. */
juce::String settingsFileText (juce::PropertiesFile& settings)
{
    juce::XmlElement doc ("PROPERTIES");
    const juce::ScopedLock lock (settings.getLock());
    const auto& values = settings.getAllProperties();

    for (int i = 0; i < values.size(); ++i)
    {
        auto* e = doc.createNewChildElement ("VALUE");
        e->setAttribute ("name", values.getAllKeys()[i]);

        // A value that reads as XML is stored as an element, as the framework does.
        if (auto element = juce::parseXML (values.getAllValues()[i]))
            e->addChildElement (element.release());
        else
            e->setAttribute ("val", values.getAllValues()[i]);
    }

    return doc.toString();
}
} // namespace

juce::String AppState::saveSettingsNow()
{
    auto& settings = getSettings();

    if (settings.needsToBeSaved())
    {
        if (auto error = SafeFile::replaceWithText (settings.getFile(), settingsFileText (settings)); error.isNotEmpty())
        {
            // The values stay in memory and the previous file stays as it was; the next tick tries again.
            const auto message = utf8 ("Die Einstellungen konnten nicht gespeichert werden. ") + error;
            if (message != settingsWriteError)
                juce::Logger::writeToLog (message);

            settingsWriteError = message;
            return message;
        }

        settings.setNeedsToBeSaved (false);
    }

    settingsWriteError.clear();
    return {};
}

//==============================================================================
// Timer

void AppState::timerCallback()
{
    if (dirty)
    {
        dirty = false;
        saveState();
    }

    saveSettingsNow();

    if (++tickCount % 3 == 0)
        pollAppRules();
}

} // namespace vlp
