#pragma once

#include "audio/AudioEngine.h"
#include "dsp/CalibrationReport.h"
#include "dsp/ChainParams.h"
#include "platform/SystemFolders.h"
#include "state/AppRule.h"
#include "state/PresetEntry.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace vlp
{

class SettingsWriter;
class LeftoverSweep;
namespace BackupFile
{
    struct Outcome;
}
using BackupOutcome = BackupFile::Outcome;

/** The settings key of a microphone's profile: "profile_" and the 64-bit hash of the device name in lower-case
    hexadecimal without leading zeros (String::hashCode64: hash = hash * 101 + code point, modulo 2^64). */
juce::String makeDeviceProfileKey (const juce::String& deviceName);

/**
    The one owner of the user's settings and of the current voice setting.

    It keeps the settings file, the current parameters with the name of the preset they came from, the
    microphone's noise data and the device choices; it publishes every parameter change to the engine's live and
    preview chains and tells its listeners. Pages, the main component, the tray icon and the account services
    change parameters, presets, devices and settings only through it.

    Message thread only. The audio threads see it only through what it writes into the engine.
*/
class AppState : public juce::Timer, private juce::ChangeListener
{
public:
    /** Told of changes on the message thread, in the order the listeners were added. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** The current parameters changed (an edit, a preset, a profile, a calibration). */
        virtual void paramsChanged() {}

        /** A device was opened, closed or changed, or the routing or monitoring changed. */
        virtual void devicesChanged() {}

        /** The interface mode changed. */
        virtual void settingsChanged() {}
    };

    /** How the settings file is used: written as the user changes settings, or only read (screenshot mode, which
        runs beside a running program and must leave its file alone). */
    enum class SettingsAccess
    {
        readWrite,
        readOnly
    };

    /** Opens the settings file and reads the saved "state"; publishes nothing (restoreAudioSetup does).
        A settings file that cannot be read whole is kept beside the new one under a dated name (readWrite only);
        whatever could be read of it is taken over. */
    explicit AppState (AudioEngine& engine, SettingsAccess access = SettingsAccess::readWrite);

    /** Saves "state", the current microphone's profile and the settings file. */
    ~AppState() override;

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    //==============================================================================
    // Read access

    AudioEngine& getEngine() noexcept { return *engine; }

    /** The user settings file; every setting goes through it. */
    juce::PropertiesFile& getSettings();

    const ChainParams& getParams() const noexcept { return params; }
    const juce::String& getPresetName() const noexcept { return presetName; }
    bool isModified() const noexcept { return modified; }
    float getNoiseFloor() const noexcept { return noiseFloor; }
    const std::vector<float>& getNoiseProfile() const noexcept { return noiseProfile; }

    /** The settings "inputDevice" and "cableDevice" (empty when unset). */
    juce::String getInputDeviceName();
    juce::String getCableDeviceName();

    /** A copy of the parameters with the eight tone macros applied: what the engine runs. */
    ChainParams getEffectiveParams() const;

    //==============================================================================
    // Parameter edits

    /** Edits the parameters: edit, clamp, mark modified and unsaved, publish, then paramsChanged. */
    void updateParams (const std::function<void (ChainParams&)>& edit);

    /** The edit sequence with an edit that sets input.mute. */
    void setMicMuted (bool muted);

    /** Replaces the macros group; marks unsaved but not modified; publishes; paramsChanged. */
    void setMacros (const ToneMacros& macros);

    /** Takes a preset's parameters but keeps the user's input gain, channel, mute and macros; not modified. */
    void applyPresetParams (const ChainParams& presetParams, const juce::String& name);

    /** Writes the effective parameters into the engine's live, then its preview chain. No flags, no listeners. */
    void publishParams();

    /** paramsChanged on every listener, nothing else. */
    void notifyParamsChanged();

    /** The current setting whole: its parameters, the preset they came from and whether they were edited since. */
    struct Setting
    {
        ChainParams params;
        juce::String presetName;
        bool modified = false;
    };
    Setting getSetting() const { return { params, presetName, modified }; }

    /** Makes a setting the current one whole, as it was taken (screenshot mode puts the user's back after its
        demo): publishes, then paramsChanged. */
    void putSetting (const Setting& setting);

    /** Writes "state" from the current members. */
    void saveState();

    //==============================================================================
    // Settings

    juce::String getTheme();
    void setTheme (const juce::String& theme);
    juce::String getAccentColour();

    /** Writes "uiMode" (0 simple, 1 extended, 2 studio), then settingsChanged. */
    void setUiMode (int mode);
    void setCloseToTray (bool shouldCloseToTray);

    /** Writes "cableRouting", sets the engine's routing, devicesChanged. */
    void setCableRouting (bool on);

    /** Monitoring is never stored. On is refused (the engine stays off) while the monitor output is the cable
        output; devicesChanged either way. */
    void setMonitoring (bool on);
    void setMonitorProcessed (bool processed);
    /** Writes "monitorVolume" and sets the engine's monitor gain: linear, clamped to 0..1 (0.8 for a value that
        is not a number). */
    void setMonitorVolume (float linearGain);

    /** "recordingsFolder" when it is an absolute path, else "Vellora Pro Aufnahmen" in the documents folder. */
    juce::File getRecordingsFolder();
    /** "Vellora Pro Aufnahmen" in the documents folder, whatever "recordingsFolder" says. */
    static juce::File getDefaultRecordingsFolder();

    /** The recordings folder as the recording page names it: its full path, or the path given to
        showRecordingsFolderAs (screenshot mode, whose demo takes lie in a temporary folder). */
    juce::String getRecordingsFolderText();
    /** Names the recordings folder so from now on; an empty path names it by its own again. */
    void showRecordingsFolderAs (const juce::String& path) { shownRecordingsFolder = path; }

    /** Stores the folder as "recordingsFolder" (saved with the next settings write). */
    void setRecordingsFolder (const juce::File& folder);

    //==============================================================================
    // The program's own temporary files

    /** How many of the files last written to places the user chose (exports, backups) are remembered. */
    static constexpr int kMaxRememberedExports = 8;

    /** Remembers a file about to be written to a place the user chose ("exportFiles", newest first, the last
        kMaxRememberedExports), handed to the settings writer at once: should the write be cut short by a kill, the
        next start finds its temporary file there. The pages call it before they export or write a backup there. */
    void rememberExportFile (const juce::File& target);

    /** The files rememberExportFile remembered, newest first. */
    juce::StringArray getRememberedExportFiles();

    /** Waits until the start's sweep of the program's left temporary files is done (LeftoverSweep). */
    void waitForLeftoverSweep();

    /** Writes the settings file now when it has unsaved changes and waits until it is on disk (the timer hands
        the changes to the writer thread every second without waiting). Returns a German error text, empty when the
        file is up to date; a failure is also logged once and kept for getSettingsWriteError. The file is written
        through SafeFile: a failed or interrupted write leaves the previous file intact. Callers that changed
        settings use this rather than the file's own save. */
    juce::String saveSettingsNow();

    /** Waits until the write last handed to the writer thread is on disk and takes its outcome; hands over
        nothing new. */
    void waitForSettingsWrite();

    /** The error of the last write of the settings file; empty when it succeeded. The window shows it until a
        write succeeds. */
    const juce::String& getSettingsWriteError() const noexcept { return settingsWriteError; }

    /** The settings file on disk (in the application-data folder). */
    juce::File getSettingsFile() const;

    /** True when the settings file found at start could not be read whole. */
    bool wasSettingsFileDamaged() const noexcept { return settingsFileDamaged; }

    /** Where the damaged settings file was kept; a non-existent file when there was none or it could not be kept. */
    const juce::File& getDamagedSettingsCopy() const noexcept { return damagedSettingsCopy; }

    /** The message about a damaged settings file, once: the first call returns it, every later call nothing. */
    juce::String takeSettingsNotice();

    //==============================================================================
    // Device choices and microphone profiles

    /** Start-up: device type, rate and block size, routing, the microphone with its profile, the parameters, the
        cable output and the monitor output. Called once right after construction. */
    void restoreAudioSetup();

    /** Changes the microphone: the old one's profile is saved, the new one's loaded. */
    void setInputDevice (const juce::String& name);

    void setCableDevice (const juce::String& name);
    void setMonitorDevice (const juce::String& name);

    /** True when a monitor output is open, or one could be chosen and is listed. */
    bool ensureMonitorDevice();

    /** Before something plays on the headphones: the stored monitor output, opened now when it is not open. With
        none stored, `chooseWhenNone` chooses and stores some as ensureMonitorDevice does (the devices page then
        shows them); otherwise none is chosen. Returns empty when the headphones play, else a German sentence saying
        why nothing can be heard: no headphones chosen, the chosen ones are the virtual cable (which is never the
        monitor), they do not open, or there is no output but the cable. */
    juce::String openHeadphones (bool chooseWhenNone);

    /** Chooses the virtual cable's output and routes the voice to it. Returns a German error text, empty on
        success. */
    juce::String connectVirtualCable();

    void setDeviceType (const juce::String& typeName);
    void setAudioSetup (double sampleRate, int bufferSize);

    /** Takes over the stored profile of that microphone; false when it has none. */
    bool loadMicProfile (const juce::String& deviceName);

    /** Stores the user's own setting (not a program rule's preset in force) with the microphone's noise data as
        that microphone's profile; an empty name does nothing. */
    void saveMicProfile (const juce::String& deviceName);

    /** Takes a valid calibration result over as the current microphone's setting. */
    void applyCalibration (const CalibrationReport& report);

    /** The text form of a noise profile in a profile value: each power in the shortest form that reads back to
        the same 32-bit float, joined by ",". */
    static juce::String formatNoiseProfile (const std::vector<float>& values);

    /** Reads that form and the older one with six fixed decimals: pieces split at ",", empty pieces skipped,
        a piece that is not a number reads as 0. */
    static std::vector<float> parseNoiseProfile (const juce::String& text);

    //==============================================================================
    // Presets

    /** The twelve factory presets in their fixed order, then every preset file ("*.vlpreset", not hidden) of
        the folder "Presets" in the order the directory search gives; files that are not a JSON object within
        the size and nesting limits are left out. Built afresh at every call from the files as they are; a file
        that did not change since the last call (same inode, size and times) is not parsed again. */
    juce::Array<PresetEntry> listPresets();

    /** Makes the entry the current setting, keeping the user's input gain, channel, mute and macros. */
    void loadPreset (const PresetEntry& entry);

    /** Saves the current parameters as a user preset of that (trimmed) name. A file of that name is replaced
        only when it holds a preset of exactly that name: a different preset whose name maps to the same file
        name keeps its file, and this one gets the next free numbered name. Returns a German error text, empty
        on success; on success the preset becomes the current one, not modified. */
    juce::String saveUserPreset (const juce::String& name, const juce::String& description);

    /** Writes the entry as a preset file to any target in a folder that exists. Returns a German error text, empty on success. */
    juce::String exportPreset (const PresetEntry& entry, const juce::File& target);

    /** Stores a copy of a preset file in the folder "Presets" under a free name; never overwrites a file.
        Returns a German error text, empty on success. */
    juce::String importPreset (const juce::File& source);

    /** Deletes a user preset's file; only preset files directly in the folder "Presets". True when deleted. */
    bool deleteUserPreset (const PresetEntry& entry);

    //==============================================================================
    // Share codes

    /** The share code of a preset (factory or user). */
    juce::String makeShareCode (const PresetEntry& entry);

    /** Stores the preset of a pasted code as a new user preset file; presetName receives its name on success.
        Changes nothing of the current setting. Returns a German error text, empty on success. */
    juce::String importShareCode (const juce::String& pasted, juce::String& presetName);

    //==============================================================================
    // Settings backup

    /** Writes every setting and every user preset to one file. Returns a German error text, empty on success. */
    juce::String writeBackup (const juce::File& target);

    /**
        Restores the program's own settings and the user presets of a backup; the account services' keys
        ("serverUrl", "cloudLastSync") are never taken over. A preset of the backup replaces only a preset of the
        same name; preset elements that are not objects (broken files at backup time) are skipped. The backup's
        limits (BackupFile) are named in the error text when it goes beyond them.

        The program then runs on the restored settings at once: the voice setting, the devices with the
        microphone's profile and the per-program rules are taken over as at a start (the interface's theme,
        accent and language are the caller's to rebuild), and every later change is saved as usual.

        Returns a German error text, empty on success; a preset file that could not be written is named in it.
        Runs wholly on the calling (message) thread; startRestore does the file work on a thread of its own.
    */
    juce::String restoreBackup (const juce::File& source);

    /** Called when a restore ends: its error text, and whether anything was taken over (false for a refused file). */
    using RestoreDone = std::function<void (const juce::String& error, bool applied)>;

    /** The same with reading the file and writing the presets on a worker thread: `done` runs on the message
        thread once the settings are taken over. False (and nothing done) while a restore runs. If AppState is
        deleted first, the presets written so far stay and `done` is never called. */
    bool startRestore (const juce::File& source, RestoreDone done);

    /** True from startRestore until its `done` ran. */
    bool isRestoring() const noexcept { return restoreJob != nullptr; }

    /** How far the running restore has got, 0 to 1; 0 when none runs. Message thread. */
    float getRestoreProgress() const noexcept;

    //==============================================================================
    // Per-program rules

    /** The presets page shows this many rules: no more are stored, and none beyond them is ever in force. */
    static constexpr int kMaxAppRules = 5;

    /** The first kMaxAppRules rules of "appRules" in matching order; empty when the value is not a JSON array. */
    juce::Array<AppRule> getAppRules();

    /** Stores the rules (each program name trimmed and lower-cased, the preset name as it is), then polls. Rules
        beyond kMaxAppRules are dropped with a log line. */
    void setAppRules (const juce::Array<AppRule>& rules);

    /** Drops the stored rules beyond kMaxAppRules (from a backup, a synchronisation or another computer) with a log
        line naming them; called when the settings are loaded. */
    void dropHiddenAppRules();

    /** Turns the switching by running program on or off ("appAutoSwitch"), then polls. */
    void setAppAutoSwitch (bool on);

    /** The executable names of the running programs, lower case, sorted; empty when no snapshot could be taken. */
    juce::StringArray getRunningPrograms();

    /** The running programs offered to choose from for a rule: Windows names (Wine, Proton) of every process and
        the programs the user started, less the desktop session's helpers; sorted; empty when no snapshot could be
        taken. */
    juce::StringArray getProgramsToOffer();

    /** The program names the rules editor offers: each common program's Windows name and its native form. */
    juce::StringArray getSuggestedPrograms() const;

    /** The program whose rule is in force; empty when none. */
    const juce::String& getActiveRuleProcess() const noexcept { return activeRuleProcess; }

    /** One polling step: the first enabled rule whose program runs puts its preset in force (the setting from
        before is kept aside); when none runs any more, the setting from before comes back. A failed snapshot
        changes nothing. Every third timer tick, after the rules or the switch changed, and after a change of
        microphone. */
    void pollAppRules();

    //==============================================================================
    // Default microphone and autostart

    /** The description of the system's default microphone; empty when there is none or no sound server answers. */
    juce::String getDefaultMicName();

    /** Makes the virtual cable's recording side the default microphone, remembering the previous default in
        "prevDefaultMicId" unless that is a cable itself. Returns a German error text, empty on success. */
    juce::String makeCableDefaultMic();

    /** Puts the remembered default microphone back (or, when it is gone, the same microphone under a new id or
        the first other microphone) and forgets it. Returns a German error text, empty on success. */
    juce::String restoreDefaultMic();

    /** True when the program starts with the desktop session. */
    bool isAutostartEnabled();

    /** Registers the running program to start minimised with the session, or removes it. Failures are not reported. */
    void setAutostart (bool on);

    //==============================================================================
    // Timer

    /** Every 1000 ms: writes "state" and the current microphone's profile when the setting changed, hands the
        settings file to the writer thread when it has unsaved changes, and every third tick polls the
        per-program rules. The timer runs only while one of these has work: a change starts it, and the tick that
        finds nothing left (no change, no write under way or failed, no per-program rules on) stops it. */
    void timerCallback() override;

private:
    void callListeners (void (Listener::*callback)());
    void openSettings();
    void restoreState();
    void queueSettingsWrite();
    void takeWriteOutcome (const juce::String& error);
    void resetMicrophoneData();
    void markDirty();
    bool hasTimedWork();
    void changeListenerCallback (juce::ChangeBroadcaster*) override; // a settings value changed

    // Per-program rules
    bool findRulePreset (const juce::String& name, ChainParams& presetParams);
    bool setRuleAside();
    const ChainParams& getUserParams() const noexcept;
    const juce::String& getUserPresetName() const noexcept;
    bool isUserSettingModified() const noexcept;

    AudioEngine* engine;                  // not owned; outlives AppState
    SettingsAccess access;
    std::unique_ptr<juce::PropertiesFile> settings; // the user settings, loaded by SettingsFileText
    std::unique_ptr<SettingsWriter> writer;         // writes them off the message thread; null when read-only
    juce::Array<Listener*> listeners;     // not owned; called in the order added

    ChainParams params;                   // as edited; macros stored, not applied
    juce::String presetName;              // the preset the parameters came from
    bool modified = false;                // edited since that preset was taken
    bool dirty = false;                   // "state" is out of date
    float noiseFloor = 0.0f;              // dB after input gain; 0 when none is stored
    std::vector<float> noiseProfile;      // noise power per bin of the current microphone
    double noiseRate = 0.0;               // Hz at which noiseProfile was learned; 0 when none
    int tickCount = 0;                    // timer ticks since construction
    bool writeSubmitted = false;          // a settings write went to the writer; its outcome is not taken yet

    juce::String activeRuleProcess;       // executable of the rule in force; empty when none
    bool ruleStateSaved = false;          // the three below hold the state from before the first rule
    ChainParams savedParams;
    juce::String savedPresetName;
    bool savedModified = false;

public:
    /** A preset file's identity and times, as listPresets last saw it. */
    struct PresetFileStamp
    {
        std::uint64_t inode = 0;
        std::int64_t size = 0, modifiedNs = 0, changedNs = 0;
        bool operator== (const PresetFileStamp&) const = default;
    };

private:
    struct ReadPresetFile
    {
        PresetFileStamp stamp;
        bool valid = false; // a preset object within the limits
        PresetEntry entry;
    };
    std::map<juce::String, ReadPresetFile> readPresetFiles; // by full path: the files of the last listPresets

    // The calls of callListeners now running, innermost first, so that a removal can keep their places.
    struct ListenerIteration
    {
        int index;
        ListenerIteration* next;
    };
    ListenerIteration* activeIterations = nullptr;

    // The text of the noise profile last saved, with the values it was made from: a profile is saved with every
    // "state", and formatting a thousand values each time would cost the message thread most of a millisecond.
    std::vector<float> formattedNoiseProfile;
    juce::String formattedNoiseProfileText;

    juce::String shownRecordingsFolder; // the recordings folder's name on the page; empty: its full path
    juce::String settingsWriteError; // last failed write of the settings file; empty after a good one
    bool settingsFileDamaged = false;  // the file found at start could not be read whole
    bool settingsWritesBlocked = false; // a damaged file that could not be kept aside is never overwritten
    juce::File damagedSettingsCopy;    // where it was kept
    juce::String settingsNotice;       // the message about it, until the window took it

    // The sweep of temporary files that killed writes of earlier runs left, started by the constructor.
    std::unique_ptr<LeftoverSweep> leftoverSweep;
    void startLeftoverSweep();

    // The restore whose file work runs on a worker thread; null when none runs.
    struct RestoreJob;
    std::shared_ptr<RestoreJob> restoreJob;
    void finishRestore();
    void cancelRestore();
    juce::String takeRestoredSettings (BackupOutcome& outcome);
    void applyRestoredSettings();

    JUCE_DECLARE_WEAK_REFERENCEABLE (AppState) // posted calls of pages that may outlive it
    JUCE_DECLARE_NON_COPYABLE (AppState)
};

} // namespace vlp
