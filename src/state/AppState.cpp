#include "state/AppState.h"

#include "dsp/FactoryPresets.h"
#include "dsp/GermanText.h"
#include "dsp/ParamFields.h"
#include "dsp/ToneMacros.h"
#include "platform/DefaultMicrophone.h"
#include "state/JsonText.h"
#include "state/LeftoverSweep.h"
#include "state/SafeFile.h"
#include "state/SettingsFileText.h"
#include "state/SettingsWriter.h"

#include <cmath>

namespace vlp
{

namespace
{
    constexpr int kTickMs = 1000;
} // namespace

AppState::AppState (AudioEngine& e, SettingsAccess settingsAccess) : engine (&e), access (settingsAccess)
{
    openSettings();

    const auto& first = factoryPresets().front();
    params = first.params;
    presetName = first.name;

    restoreState();
    dropHiddenAppRules();

    engine->onDevicesChanged = [this] { callListeners (&Listener::devicesChanged); };

    // The sound server's connection for the default microphone is made now, so that the first call on a page
    // finds it ready instead of waiting for it.
    DefaultMicrophone::getCurrent();

    getAppDataFolder().getChildFile ("Presets").createDirectory();
    startLeftoverSweep();

    settings->addChangeListener (this);
    startTimer (kTickMs);
}

AppState::~AppState()
{
    // A restore still writing presets stops after the file at hand; its settings are not taken over.
    cancelRestore();

    stopTimer();
    settings->removeChangeListener (this);
    setRuleAside(); // the microphone's profile keeps the user's own setting, not a rule's preset
    saveState();
    saveMicProfile (getInputDeviceName());
    engine->onDevicesChanged = nullptr;

    // The last values are tried once more, and the writer has finished before the program goes on ending.
    saveSettingsNow();
    writer.reset();

    // The framework's file has no file of its own (the writer above writes it) and saves nothing on deletion.
    getSettings().setNeedsToBeSaved (false);
}

namespace
{
/** The program's own settings keys: kept from a file of too many keys, whatever else it holds. */
const SettingsFileText::KeptKeys& programSettingsKeys()
{
    static const SettingsFileText::KeptKeys keys {
        "state",      "inputDevice",      "cableDevice",        "monitorDevice", "deviceType",       "sampleRate",
        "bufferSize", "monitorVolume",    "monitorProcessed",   "cableRouting",  "uiMode",           "appAutoSwitch",
        "appRules",   "recordingsFolder", "prevDefaultMicId",   "prevDefaultMicName", "theme",       "accentColour",
        "language",   "windowState",      "closeToTray",        "trayHintShown", "autostartDefaultApplied",
        "serverUrl",  "cloudLastSync",    "exportFiles"
    };
    return keys;
}
} // namespace

juce::File AppState::getSettingsFile() const
{
    // The file name is the application name with the suffix ".settings", in the application-data folder.
    return getAppDataFolder().getChildFile ("Vellora Pro.settings");
}

void AppState::openSettings()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Vellora Pro";
    options.filenameSuffix = ".settings";
    options.folderName = getAppDataFolder().getFullPathName();
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = true;
    // The one-second timer hands the values to the writer thread, never the framework: its reader recurses into
    // every nested element and inserts keys in quadratic time, its write can leave a truncated file on a full disk.
    options.millisecondsBeforeSaving = -1;
    options.storageFormat = juce::PropertiesFile::storeAsXML;

    // Without a file of its own the framework reads nothing; the values come from SettingsFileText.
    settings = std::make_unique<juce::PropertiesFile> (juce::File(), options);

    const auto file = getSettingsFile();
    auto content = SettingsFileText::read (file, programSettingsKeys());
    settings->getAllProperties().addMap (content.values);

    if (access == SettingsAccess::readWrite)
    {
        // A write cut short by a kill leaves its hidden temporary file; only this instance writes the file.
        if (const auto removed = SafeFile::removeLeftTemporaries (file); removed > 0)
            juce::Logger::writeToLog ("Verwaiste Zwischendateien der Einstellungen entfernt: " + juce::String (removed));
        writer = std::make_unique<SettingsWriter> (file);
    }

    if (! content.damaged)
        return;

    settingsFileDamaged = true;
    if (access == SettingsAccess::readOnly)
        return;

    // The damaged file stays beside the new one, under the time it was found.
    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y-%m-%d_%H-%M-%S");
    auto copy = file.getSiblingFile (file.getFileName() + ".beschaedigt-" + stamp);
    for (int n = 2; copy.exists(); ++n)
        copy = file.getSiblingFile (file.getFileName() + ".beschaedigt-" + stamp + "-" + juce::String (n));

    if (file.moveFileTo (copy))
    {
        damagedSettingsCopy = copy;
        juce::Logger::writeToLog (utf8 ("Einstellungsdatei beschädigt (") + content.fault + "), aufbewahrt als "
                                  + copy.getFullPathName());
        settingsNotice = utf8 ("Die Einstellungsdatei war beschädigt. Was sich lesen ließ, wurde übernommen; alles "
                               "andere steht wieder auf den Standardwerten. Die beschädigte Datei liegt unter:")
                         + "\n" + copy.getFullPathName();

        // What could be read becomes a whole file again at once (on the writer's thread).
        if (! content.values.empty())
        {
            settings->setNeedsToBeSaved (true);
            queueSettingsWrite();
        }
        return;
    }

    // A file that cannot be kept aside is never overwritten: every change of this run stays in memory.
    settingsWritesBlocked = true;
    settingsWriteError = utf8 ("Die Einstellungen konnten nicht gespeichert werden. Die beschädigte Einstellungsdatei "
                               "konnte nicht beiseitegelegt werden: ")
                         + file.getFullPathName();
    juce::Logger::writeToLog (utf8 ("Einstellungsdatei beschädigt (") + content.fault + "), nicht beiseitegelegt: "
                              + file.getFullPathName());
}

juce::String AppState::takeSettingsNotice()
{
    return std::exchange (settingsNotice, {});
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
    return *settings;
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
    markDirty();

    // Mute is the user's: the setting kept aside for the end of a rule follows it, and so does what is saved.
    if (ruleStateSaved)
        savedParams.input.mute = params.input.mute;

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
    markDirty();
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
    markDirty();
    publishParams();
    notifyParamsChanged();
}

void AppState::putSetting (const Setting& setting)
{
    params = setting.params;
    params.sanitize();
    presetName = setting.presetName;
    modified = setting.modified;
    markDirty();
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
    const bool monitorIsCable = monitorDevice.isNotEmpty()
                                && (monitorDevice == getCableDeviceName() || isCableDeviceName (monitorDevice));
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

    return getDefaultRecordingsFolder();
}

juce::File AppState::getDefaultRecordingsFolder()
{
    return SystemFolders::getCurrent().getDocumentsFolder().getChildFile ("Vellora Pro Aufnahmen");
}

juce::String AppState::getRecordingsFolderText()
{
    return shownRecordingsFolder.isNotEmpty() ? shownRecordingsFolder : getRecordingsFolder().getFullPathName();
}

void AppState::setRecordingsFolder (const juce::File& folder)
{
    getSettings().setValue ("recordingsFolder", folder.getFullPathName());
}

//==============================================================================
// The program's own temporary files

juce::StringArray AppState::getRememberedExportFiles()
{
    juce::StringArray files;
    juce::var list;
    if (JsonText::parse (getSettings().getValue ("exportFiles"), list) && list.isArray())
        for (const auto& path : *list.getArray())
            if (path.isString() && juce::File::isAbsolutePath (path.toString()) && files.size() < kMaxRememberedExports)
                files.addIfNotAlreadyThere (path.toString());
    return files;
}

void AppState::rememberExportFile (const juce::File& target)
{
    auto files = getRememberedExportFiles();
    files.removeString (target.getFullPathName());
    files.insert (0, target.getFullPathName());
    files.removeRange (kMaxRememberedExports, files.size());

    juce::Array<juce::var> list;
    for (const auto& path : files)
        list.add (path);
    getSettings().setValue ("exportFiles", JsonText::toOneLine (juce::var (list)));
    queueSettingsWrite(); // on the writer's thread at once, not at the next tick: the write may be killed soon
}

void AppState::startLeftoverSweep()
{
    if (access != SettingsAccess::readWrite)
        return;

    // Folders of the program's files alone: every temporary of the kinds of file it writes there. Beside its own
    // files in the application-data folders: only theirs.
    const auto appData = getAppDataFolder();
    std::vector<LeftoverSweep::Place> places {
        { appData, {}, { getSettingsFile().getFileName(), "account.dat", "cloud_sync_state.json" } },
        { appData.getChildFile ("Presets"), { ".vlpreset" }, {} },
        { appData.getChildFile ("Sicherungen"), { ".json" }, {} },
        { SystemFolders::getCurrent().getLocalAppDataFolder().getChildFile ("Vellora Pro"), {}, { "account.key", "device-id" } },
        { getRecordingsFolder(), { ".wav", ".flac", ".mp3" }, {} },
    };

    // The user's folders: only the temporaries of the files written there, the backup's usual name among them.
    std::map<juce::String, juce::StringArray> written;
    if (const auto documents = SystemFolders::getCurrent().getDocumentsFolder(); documents != juce::File())
        written[documents.getFullPathName()].add ("VelloraPro-Sicherung.json");
    for (const auto& path : getRememberedExportFiles())
    {
        const juce::File file (path);
        written[file.getParentDirectory().getFullPathName()].addIfNotAlreadyThere (file.getFileName());
    }
    for (const auto& [folder, names] : written)
        places.push_back ({ juce::File (folder), {}, names });

    leftoverSweep = std::make_unique<LeftoverSweep> (std::move (places));
}

void AppState::waitForLeftoverSweep()
{
    if (leftoverSweep != nullptr)
        leftoverSweep->waitUntilDone();
}

void AppState::queueSettingsWrite()
{
    if (writer == nullptr || settingsWritesBlocked)
        return;

    // A failed write is tried again with the newest values.
    if (! writer->isBusy() && writer->getLastError().isNotEmpty())
        settings->setNeedsToBeSaved (true);

    if (! settings->needsToBeSaved())
        return;

    juce::StringArray keys, values;
    {
        const juce::ScopedLock lock (settings->getLock());
        keys = settings->getAllProperties().getAllKeys();
        values = settings->getAllProperties().getAllValues();
    }
    settings->setNeedsToBeSaved (false);
    writer->submit (keys, values);
    writeSubmitted = true;
}

void AppState::takeWriteOutcome (const juce::String& error)
{
    if (error.isEmpty())
    {
        settingsWriteError.clear();
        return;
    }

    // The values stay in memory and the previous file stays as it was; the next tick tries again.
    const auto message = utf8 ("Die Einstellungen konnten nicht gespeichert werden. ") + error;
    if (message != settingsWriteError)
        juce::Logger::writeToLog (message);
    settingsWriteError = message;
}

void AppState::waitForSettingsWrite()
{
    if (writer != nullptr && ! settingsWritesBlocked)
        takeWriteOutcome (writer->flush());
}

juce::String AppState::saveSettingsNow()
{
    if (writer == nullptr || settingsWritesBlocked)
        return settingsWriteError;

    queueSettingsWrite();
    takeWriteOutcome (writer->flush());
    return settingsWriteError;
}

//==============================================================================
// Timer

void AppState::timerCallback()
{
    if (dirty)
    {
        // The microphone's profile goes with "state": whatever the next start loads is the newest setting.
        dirty = false;
        saveState();
        saveMicProfile (getInputDeviceName());
    }

    // The outcome of the write handed over a second ago, then this second's changes; nothing here waits.
    if (writer != nullptr && ! settingsWritesBlocked && ! writer->isBusy())
    {
        takeWriteOutcome (writer->getLastError());
        writeSubmitted = false;
    }
    queueSettingsWrite();

    if (++tickCount % 3 == 0)
        pollAppRules();

    if (! hasTimedWork())
        stopTimer();
}

void AppState::markDirty()
{
    dirty = true;
    if (! isTimerRunning())
        startTimer (kTickMs);
}

bool AppState::hasTimedWork()
{
    const bool writing = writer != nullptr && ! settingsWritesBlocked
                         && (writeSubmitted || writer->isBusy() || settingsWriteError.isNotEmpty()
                             || settings->needsToBeSaved());
    return dirty || writing || getSettings().getBoolValue ("appAutoSwitch", false);
}

void AppState::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // A settings value changed (or the rules were switched on): written within the next tick.
    if (! isTimerRunning() && hasTimedWork())
        startTimer (kTickMs);
}

} // namespace vlp
