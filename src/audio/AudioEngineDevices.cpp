// AudioEngine: the device half on the message thread: device types and scans, choosing and opening the
// microphone, the cable and the monitor, and the one-second watchdog that finds lost devices again.
// The blocks that run on the devices' threads live in AudioEngine.cpp.

#include "audio/AudioEngine.h"
#include "audio/DeviceListCache.h"
#include "audio/PipeWireDeviceType.h"
#include "audio/PulseAudioDeviceType.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace vlp
{

namespace
{
constexpr double kDefaultRateHz = 48000.0;
constexpr int kTicksWithoutCallbacksBeforeReopen = 3;
constexpr int kInputRescanEveryTicks = 2;
constexpr int kCableRescanEveryTicks = 3;
constexpr int kLostRescanTicks = 10; // a device lost while open is looked for on each of these ticks
constexpr int kCablePresenceEveryTicks = 3;
constexpr int kReopenPauseTicks = 30; // a listed microphone that did not open is tried again after these

const char* const kJackType = "JACK";
const char* const kFallbackType = "ALSA";

/** The device types in the order they are preferred and tried: JACK when a server lists devices, else PipeWire's
    own graph where PipeWire answers, else the desktop's sound server through libpulse (PulseAudio, or PipeWire's
    pulse server), else ALSA. A device refused on one type is opened on the next available one. Where the JACK
    library is PipeWire's own, JACK is PipeWire too, by a longer way: PipeWire's own type comes before it. */
std::vector<const char*> typePreference()
{
    if (DeviceListCache::jackLibraryIsPipeWires())
        return {PipeWireDeviceType::kTypeName, kJackType, PulseAudioDeviceType::kTypeName, kFallbackType};
    return {kJackType, PipeWireDeviceType::kTypeName, PulseAudioDeviceType::kTypeName, kFallbackType};
}

bool isUsableRate (double rate)
{
    return std::isfinite (rate) && rate > 0.0;
}

void ignoreAlsaMessage (const char*, int, const char*, int, const char*, ...)
{
}

void ignoreJackMessage (const char*)
{
}

/** ALSA's "cannot find card" lines and JACK's "server is not running" lines are printed by the libraries
    themselves while they look for devices; a missing card or server is no error here. ALSA's handler is set
    again after every ALSA type object goes (the framework's type puts the printing one back). */
void quietenSoundLibraries()
{
    snd_lib_error_set_handler (ignoreAlsaMessage);

    static std::once_flag once;
    std::call_once (once,
                    []
                    {
                        // The JACK type loads the library at run time; this is the same instance.
                        if (auto* jack = dlopen ("libjack.so.0", RTLD_LAZY))
                        {
                            using SetPrinter = void (*) (void (*) (const char*));
                            for (const char* setter : {"jack_set_error_function", "jack_set_info_function"})
                                if (auto* set = reinterpret_cast<SetPrinter> (dlsym (jack, setter)))
                                    set (ignoreJackMessage);
                        }
                    });
}

/** One of the framework's types behind a gate: it lists and opens only what its last scan, let through, found. */
class GatedDeviceType : public juce::AudioIODeviceType
{
public:
    explicit GatedDeviceType (juce::AudioIODeviceType* type) : juce::AudioIODeviceType (type->getTypeName()), inner (type) {}

    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        return scanned ? inner->getDeviceNames (wantInputNames) : juce::StringArray();
    }

    int getDefaultDeviceIndex (bool forInput) const override
    {
        return scanned ? inner->getDefaultDeviceIndex (forInput) : 0;
    }

    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        return scanned ? inner->getIndexOfDevice (device, asInput) : -1;
    }

    bool hasSeparateInputsAndOutputs() const override { return true; } // ALSA and JACK alike

    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override
    {
        return scanned && mayOpen() ? inner->createDevice (outputDeviceName, inputDeviceName) : nullptr;
    }

protected:
    virtual bool mayOpen() const { return true; }

    std::unique_ptr<juce::AudioIODeviceType> inner;
    bool scanned = false;
};

/**
    The framework's ALSA type, quiet and never held up by a silent sound server: its scan opens the "default"
    and "pulse" devices to test them, which on a desktop goes through the sound server's ALSA plugin, and a
    server that accepts but never answers holds each open for many seconds. While that server is known silent
    the type lists nothing (its devices come back with the server's answers).
*/
class QuietAlsaDeviceType final : public GatedDeviceType
{
public:
    explicit QuietAlsaDeviceType (juce::AudioIODeviceType* alsa)
        : GatedDeviceType (alsa)
    {
    }

    ~QuietAlsaDeviceType() override
    {
        inner.reset();
        quietenSoundLibraries();
    }

    void scanForDevices() override
    {
        scanned = false;
        if (! PulseAudioDeviceType::serverMayBeAsked())
            return;

        // The framework's type scans only once per object: a fresh one sees what changed since.
        inner.reset (juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
        quietenSoundLibraries();
        if (inner == nullptr)
            return;

        inner->scanForDevices();
        quietenSoundLibraries();
        scanned = true;
    }
};

/** The framework's JACK type, asked only while a JACK server may answer (see DeviceListCache::jackServerMayAnswer):
    without one it lists nothing and opens nothing, rather than asking the JACK library for a server that is not
    there. */
class GuardedJackDeviceType final : public GatedDeviceType
{
public:
    explicit GuardedJackDeviceType (juce::AudioIODeviceType* jack) : GatedDeviceType (jack) {}

    void scanForDevices() override
    {
        scanned = DeviceListCache::jackServerMayAnswer();
        if (scanned)
            inner->scanForDevices();
    }

private:
    bool mayOpen() const override { return DeviceListCache::jackServerMayAnswer(); }
};

/** PipeWire's JACK takes a client's wish for its quantum from the environment when the client opens (a JACK
    server of its own keeps its period whatever a client wishes). A wish the user set is left alone. */
void askPipeWireForBlockSize (int blockSize, double sampleRate)
{
    static const bool userChose = std::getenv ("PIPEWIRE_LATENCY") != nullptr;
    if (userChose || blockSize <= 0)
        return;

    const auto rate = juce::roundToInt (isUsableRate (sampleRate) ? sampleRate : kDefaultRateHz);
    ::setenv ("PIPEWIRE_LATENCY", (juce::String (blockSize) + "/" + juce::String (rate)).toRawUTF8(), 1);
}

/** A JACK device stays open when the client it was connected to goes away: its ports are then unconnected,
    and it plays to (or records from) nobody. */
bool isConnected (juce::AudioIODevice& device, bool isInput)
{
    if (device.getTypeName() != kJackType)
        return true;

    return ! (isInput ? device.getActiveInputChannels() : device.getActiveOutputChannels()).isZero();
}
} // namespace

//==============================================================================
bool isCableDeviceName (const juce::String& rawName)
{
    // A cable made with the description written as `CABLE\ Input` keeps the backslash on some servers.
    const auto name = rawName.replace ("\\ ", " ");
    return name.containsIgnoreCase ("CABLE Input") || name.containsIgnoreCase ("CABLE-A Input") ||
           name.containsIgnoreCase ("CABLE-B Input") || name.containsIgnoreCase ("VB-Audio Virtual Cable");
}

bool isLoudspeakerName (const juce::String& name)
{
    return (name.containsIgnoreCase ("Lautsprecher") || name.containsIgnoreCase ("Speaker")) &&
           ! name.containsIgnoreCase ("Headphone") && ! name.containsIgnoreCase ("Kopfh");
}

juce::AudioIODeviceType* findDeviceType (juce::AudioDeviceManager& manager, const juce::String& typeName)
{
    for (auto* type : manager.getAvailableDeviceTypes())
        if (type->getTypeName() == typeName)
            return type;

    return nullptr;
}

juce::String getCurrentDeviceName (juce::AudioDeviceManager& manager)
{
    if (auto* device = manager.getCurrentAudioDevice())
        return device->getName();

    return {};
}

//==============================================================================
std::vector<std::unique_ptr<juce::AudioIODeviceType>> AudioEngine::createSystemDeviceTypes()
{
    quietenSoundLibraries();
    // Whether the sound server answers is found out while the window is being built.
    PulseAudioDeviceType::startServerProbe();
    std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;

    if (auto* jack = juce::AudioIODeviceType::createAudioIODeviceType_JACK())
        types.push_back (std::make_unique<GuardedJackDeviceType> (jack));
    types.push_back (std::make_unique<PipeWireDeviceType>());
    types.push_back (std::make_unique<PulseAudioDeviceType>());
    if (auto* alsa = juce::AudioIODeviceType::createAudioIODeviceType_ALSA())
        types.push_back (std::make_unique<QuietAlsaDeviceType> (alsa));
    quietenSoundLibraries();

    return types;
}

//==============================================================================
// Device types

void AudioEngine::installDeviceTypes (juce::AudioDeviceManager& manager)
{
    // Added before the manager's first scan, so the manager never creates its own defaults.
    for (auto& type : deviceTypeFactory())
        manager.addAudioDeviceType (std::move (type));
}

void AudioEngine::ensureDeviceType()
{
    if (deviceTypeChosen)
        return;

    deviceTypeChosen = true;
    deviceTypeName = chooseInitialDeviceType();
}

juce::StringArray AudioEngine::demoDeviceTypeNames()
{
    // PipeWire's JACK library in place of JACK's own, as a PipeWire desktop installs it.
    return { PipeWireDeviceType::kTypeName, kJackType, PulseAudioDeviceType::kTypeName, kFallbackType };
}

juce::String AudioEngine::getDeviceTypeName()
{
    if (demoMode)
        return demoDeviceTypeNames()[0];

    ensureDeviceType();
    return deviceTypeName;
}

juce::String AudioEngine::chooseInitialDeviceType()
{
    const auto names = getMachineDeviceTypeNames(); // also while the demo shows its own

    // JACK and the sound servers count only when a server answers, that is when they list devices.
    for (const char* preferred : typePreference())
        if (auto* type = findDeviceType (inputManager, preferred))
            if (! type->getDeviceNames (true).isEmpty() || ! type->getDeviceNames (false).isEmpty())
                return preferred;

    if (names.contains (kFallbackType))
        return kFallbackType;

    return names.isEmpty() ? juce::String() : names[0];
}

juce::StringArray AudioEngine::getFallbackTypes (const juce::String& typeName)
{
    juce::StringArray after;
    bool found = false;

    for (const char* preferred : typePreference())
    {
        if (found && findDeviceType (inputManager, preferred) != nullptr)
            after.add (preferred);
        found = found || typeName == preferred;
    }

    return after;
}

bool AudioEngine::isListed (const juce::String& name, bool isInput)
{
    ensureDeviceType();
    // A device may run on a fallback type: it counts as back when any type it may open on lists it.
    juce::StringArray typeNames{deviceTypeName};
    typeNames.addArray (getFallbackTypes (deviceTypeName));

    for (auto& typeName : typeNames)
        if (findDeviceType (inputManager, typeName) != nullptr && scanDeviceNames (typeName, isInput).contains (name))
            return true;

    return false;
}

juce::StringArray AudioEngine::getDeviceTypeNames()
{
    return demoMode ? demoDeviceTypeNames() : getMachineDeviceTypeNames();
}

juce::StringArray AudioEngine::getMachineDeviceTypeNames()
{
    juce::StringArray names;

    for (auto* type : inputManager.getAvailableDeviceTypes())
        names.add (type->getTypeName());

    return names;
}

void AudioEngine::setDeviceType (const juce::String& typeName)
{
    if (demoMode)
        return; // the demo opens no device

    ensureDeviceType();
    if (typeName == deviceTypeName || ! getDeviceTypeNames().contains (typeName))
        return;

    deviceTypeName = typeName;
    openInput (inputDeviceName);
    setCableDevice (cableDeviceName);
    setMonitorDevice (monitorDeviceName);
}

juce::StringArray AudioEngine::scanDeviceNames (const juce::String& typeName, bool wantInputs)
{
    DeviceListCache::Lookup lookup;
    if (listCache != nullptr)
        lookup = listCache->find (typeName, wantInputs);
    if (lookup.names)
        return *lookup.names;

    // A fresh type object: some types (ALSA) scan only once per object and would never see a
    // device that appeared or came back later.
    for (auto& type : deviceTypeFactory())
    {
        if (type != nullptr && type->getTypeName() == typeName)
        {
            type->scanForDevices();
            const auto inputs = type->getDeviceNames (true);
            const auto outputs = type->getDeviceNames (false);
            if (lookup.stamp)
                listCache->store (typeName, *lookup.stamp, inputs, outputs);
            return wantInputs ? inputs : outputs;
        }
    }

    return {};
}

void AudioEngine::refreshDeviceTypes (juce::AudioDeviceManager& manager, const juce::String& typeName,
                                      const juce::String& name, bool isInput)
{
    auto* type = findDeviceType (manager, typeName);

    if (type == nullptr || name.isEmpty())
        return;

    type->scanForDevices();

    if (type->getDeviceNames (isInput).contains (name))
        return;

    // The type's list is stale. Never pull a type from under an open device (a device may call
    // back into the type object that created it).
    if (manager.getCurrentAudioDevice() != nullptr)
        return;

    while (! manager.getAvailableDeviceTypes().isEmpty())
        manager.removeAudioDeviceType (manager.getAvailableDeviceTypes().getFirst());

    for (auto& fresh : deviceTypeFactory())
    {
        if (fresh == nullptr)
            continue;

        fresh->scanForDevices();
        manager.addAudioDeviceType (std::move (fresh));
    }
}

juce::StringArray AudioEngine::getInputDeviceNames()
{
    if (demoMode)
        return { demoMicrophoneName, "CABLE Output" };

    ensureDeviceType();
    auto typeName = inputManager.getCurrentAudioDeviceType();

    if (findDeviceType (inputManager, typeName) == nullptr)
        typeName = deviceTypeName;

    return scanDeviceNames (typeName, true);
}

juce::StringArray AudioEngine::getInputDeviceNamesOfType()
{
    if (demoMode)
        return getInputDeviceNames();

    ensureDeviceType();
    return scanDeviceNames (deviceTypeName, true);
}

juce::StringArray AudioEngine::getOutputDeviceNames()
{
    if (demoMode)
        return { demoHeadphonesName, demoCableName() };

    ensureDeviceType();
    auto typeName = cableManager.getCurrentAudioDeviceType();

    if (findDeviceType (cableManager, typeName) == nullptr)
        typeName = deviceTypeName;

    auto names = scanDeviceNames (typeName, false);
    updateCablePresence (names);
    return names;
}

juce::String AudioEngine::findCableDevice()
{
    for (auto& name : getOutputDeviceNames())
        if (isCableDeviceName (name))
            return name;

    // Looking for the cable and finding none is an error the user must see, not an empty success.
    if (! status.cableOpen)
    {
        const auto text = juce::String::fromUTF8 (
            "Kein virtuelles Kabel gefunden: kein Ausgabegerät heißt \"CABLE Input\".");
        if (status.cableError != text)
            juce::Logger::writeToLog (text);
        status.cableError = text;
    }

    return {};
}

void AudioEngine::updateCablePresence (const juce::StringArray& outputNames)
{
    status.cablePresent = std::any_of (outputNames.begin(), outputNames.end(),
                                       [] (const juce::String& n) { return isCableDeviceName (n); });
    cablePresenceKnown = true;
}

//==============================================================================
// Opening and closing

void AudioEngine::setAudioSettings (double sampleRate, int bufferSize)
{
    // A rate or size the device cannot use is replaced by the device's own default when opening.
    requestedSampleRate = isUsableRate (sampleRate) ? sampleRate : 0.0;
    requestedBufferSize = std::max (bufferSize, 0);

    openInput (inputDeviceName);
    setCableDevice (cableDeviceName);
    setMonitorDevice (monitorDeviceName);
}

juce::String AudioEngine::setInputDevice (const juce::String& name)
{
    awaitedInputName.clear();
    return openInput (name);
}

juce::String AudioEngine::openInput (const juce::String& name)
{
    inputDeviceName = name;
    status.inputLost = false;
    const auto result = openDevice (inputManager, name, true, inputCallback);
    status.inputError = result;
    if (result.isEmpty())
        logDeviceOpened ("Mikrofon", name, inputManager);

    if (onDevicesChanged)
        onDevicesChanged();

    return result;
}

juce::String AudioEngine::setCableDevice (const juce::String& name)
{
    cableDeviceName = name;
    cableAwaited = false;

    // A cable named by hand that is the monitor as well: the monitor gives way.
    if (name.isNotEmpty() && name == monitorDeviceName)
        setMonitorDevice (name);

    const auto result = openDevice (cableManager, name, false, cableCallback);
    status.cableError = result;
    if (result.isEmpty())
        logDeviceOpened ("Virtuelles Kabel", name, cableManager);

    if (onDevicesChanged)
        onDevicesChanged();

    return result;
}

juce::String AudioEngine::setMonitorDevice (const juce::String& name)
{
    // The cable carries the voice into calls: recordings and the monitor played into it would be heard there.
    // Whatever a setting says (a restored backup, another computer's), it is never opened as the monitor.
    if (name.isNotEmpty() && (isCableDeviceName (name) || name == cableDeviceName))
    {
        const auto refusal = juce::String::fromUTF8 ("Das virtuelle Kabel wird nie zum Mithören geöffnet: ein Gespräch "
                                                     "hörte sonst Aufnahmen und Mithören mit. Bitte Kopfhörer wählen.");
        if (status.monitorRefusal.isEmpty() || status.monitorDevice != name)
            juce::Logger::writeToLog (juce::String::fromUTF8 ("Monitor nicht geöffnet: ") + name
                                      + juce::String::fromUTF8 (" ist das virtuelle Kabel."));
        status.monitorRefusal = refusal;
        status.monitorDevice = name;
        monitorDeviceName = name; // kept, so that every later opening under this name is refused as well
        openDevice (monitorManager, {}, false, monitorCallback);

        if (onDevicesChanged)
            onDevicesChanged();
        return refusal;
    }

    status.monitorRefusal.clear();
    monitorDeviceName = name;
    const auto result = openDevice (monitorManager, name, false, monitorCallback);
    if (result.isEmpty())
        logDeviceOpened ("Monitor", name, monitorManager);
    else
        juce::Logger::writeToLog (juce::String::fromUTF8 ("Monitor nicht geöffnet: ") + name + " (" + result + ")");

    // The status tells at once whether the headphones play (a page asks right after choosing them), not only from
    // the watchdog's next tick on.
    updateMonitorStatus();

    if (onDevicesChanged)
        onDevicesChanged();

    return result;
}

void AudioEngine::useFallbackInput (const juce::String& storedName, const juce::String& fallbackName)
{
    juce::Logger::writeToLog (juce::String::fromUTF8 ("Mikrofon nicht verfügbar: ") + storedName +
                              juce::String::fromUTF8 (" – verwende vorerst: ") + fallbackName);
    setInputDevice (fallbackName);
    awaitedInputName = storedName;
    awaitedInputTried = true; // tried just now: again once it has been gone from the lists and is back
}

void AudioEngine::awaitCableDevice (const juce::String& name)
{
    cableDeviceName = name;
    cableAwaited = true;
}

void AudioEngine::logDeviceOpened (const juce::String& role, const juce::String& name,
                                   juce::AudioDeviceManager& manager)
{
    if (name.isNotEmpty() && manager.getCurrentAudioDevice() != nullptr)
        juce::Logger::writeToLog (role + juce::String::fromUTF8 (" geöffnet: ") + name + " (" +
                                  manager.getCurrentAudioDeviceType() + ")");
}

bool AudioEngine::lookForCable (const juce::StringArray& outputNames)
{
    // As at start-up: the stored cable when it is listed, else the first output with a cable name.
    juce::String cable;
    if (cableDeviceName.isNotEmpty() && (outputNames.contains (cableDeviceName) || isListed (cableDeviceName, false)))
        cable = cableDeviceName;
    else
        for (auto& name : outputNames)
            if (isCableDeviceName (name))
            {
                cable = name;
                break;
            }

    if (cable.isEmpty())
        return false;

    juce::Logger::writeToLog (juce::String::fromUTF8 ("Virtuelles Kabel verfügbar – verbinde: ") + cable);
    setCableDevice (cable);
    return true;
}

void AudioEngine::closeCableDevice()
{
    cableDeviceName.clear();
    cableAwaited = false;
    cableManager.removeAudioCallback (&cableCallback);
    cableManager.closeAudioDevice();
}

juce::String AudioEngine::openDevice (juce::AudioDeviceManager& manager, const juce::String& name, bool isInput,
                                      juce::AudioIODeviceCallback& callback)
{
    manager.removeAudioCallback (&callback);
    manager.closeAudioDevice();

    if (name.isEmpty())
        return {};

    ensureDeviceType();

    auto result = applyDeviceSetup (manager, name, isInput, deviceTypeName);
    auto typeName = deviceTypeName;

    for (auto& next : getFallbackTypes (deviceTypeName))
    {
        if (result.isEmpty())
            break;

        juce::Logger::writeToLog (juce::String::fromUTF8 ("Low-Latency-Modus nicht möglich für ") + name + " (" +
                                  typeName + ": " + result + juce::String::fromUTF8 (") – verwende ") + next + ".");
        result = applyDeviceSetup (manager, name, isInput, next);
        typeName = next;
    }

    if (result.isEmpty())
    {
        if (manager.getCurrentAudioDevice() != nullptr)
            manager.addAudioCallback (&callback);
        else
            result = juce::String::fromUTF8 ("Gerät konnte nicht geöffnet werden.");
    }

    return result;
}

juce::String AudioEngine::applyDeviceSetup (juce::AudioDeviceManager& manager, const juce::String& name, bool isInput,
                                            const juce::String& typeName)
{
    if (manager.getCurrentAudioDeviceType() != typeName)
    {
        // On a change of type the framework opens the new type's default devices for the channels the manager last
        // needed (a JACK client, or ALSA's "default" through the sound server), only for them to be closed below:
        // with no channels needed it opens nothing.
        manager.initialise (0, 0, nullptr, false);
        manager.setCurrentAudioDeviceType (typeName, false);
        manager.closeAudioDevice();
    }

    refreshDeviceTypes (manager, typeName, name, isInput);

    if (typeName == kJackType)
        askPipeWireForBlockSize (requestedBufferSize, requestedSampleRate);

    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.inputDeviceName = isInput ? name : juce::String();
    setup.outputDeviceName = isInput ? juce::String() : name;
    setup.sampleRate = requestedSampleRate;
    setup.bufferSize = requestedBufferSize;
    setup.useDefaultInputChannels = true;
    setup.useDefaultOutputChannels = true;

    auto result = manager.initialise (isInput ? 2 : 0, isInput ? 0 : 2, nullptr, false, {}, &setup);

    if (result.isNotEmpty() || manager.getCurrentAudioDevice() == nullptr)
    {
        setup.sampleRate = 0.0;
        setup.bufferSize = 0;
        result = manager.setAudioDeviceSetup (setup, true);
    }

    if (result.isEmpty() && manager.getCurrentAudioDevice() == nullptr)
        result = juce::String::fromUTF8 ("Gerät konnte nicht geöffnet werden.");

    return result;
}

//==============================================================================
// Watchdog and change notices

void AudioEngine::timerCallback()
{
    ++watchdogTicks;

    // A recording whose disk filled stops within a second, also while no page looks at it.
    stopRecordingAfterWriteFailure();

    // While the demo input runs, the status shows the demo devices and no microphone is reopened.
    if (demoMode)
        return;

    auto* input = inputManager.getCurrentAudioDevice();

    if (input != nullptr && input->isPlaying() && input->getName() == inputDeviceName && isConnected (*input, true))
    {
        status.inputOpen = true;
        status.inputLost = false;
        status.inputDevice = input->getName();
        inputSampleRate.store (input->getCurrentSampleRate());
        status.bufferSize = input->getCurrentBufferSizeSamples();
        status.inputChannels = input->getActiveInputChannels().countNumberOfSetBits();
        status.bitDepth = input->getCurrentBitDepth();

        const auto count = inputCallbackCount.load();
        ticksWithoutCallbacks = count == callbackCountSeen ? ticksWithoutCallbacks + 1 : 0;
        callbackCountSeen = count;

        if (ticksWithoutCallbacks >= kTicksWithoutCallbacksBeforeReopen || inputErrorFlag.load())
        {
            juce::Logger::writeToLog (juce::String::fromUTF8 ("Eingang reagiert nicht – Gerät wird neu geöffnet."));
            ticksWithoutCallbacks = 0;
            openInput (inputDeviceName);
        }
    }
    else
    {
        if (status.inputOpen && inputDeviceName.isNotEmpty())
        {
            juce::Logger::writeToLog ("Mikrofon verloren: " + inputDeviceName);
            status.inputLost = true;
            inputLostTicksLeft = kLostRescanTicks;
        }

        status.inputOpen = false;

        // A microphone lost while open is looked for at once and on every tick for a while (it is
        // usually back within seconds); one missing for longer on every second tick.
        const bool justLost = inputLostTicksLeft > 0;
        inputLostTicksLeft = std::max (inputLostTicksLeft - 1, 0);

        // A listed microphone that failed to open is not tried on every tick: it may be listed for good and
        // never open (a sound-library device whose server is gone).
        inputReopenPauseTicks = std::max (inputReopenPauseTicks - 1, 0);

        if (inputDeviceName.isNotEmpty() && inputReopenPauseTicks == 0 &&
            (++inputAbsentTicks % kInputRescanEveryTicks == 0 || justLost))
        {
            if (findDeviceType (inputManager, deviceTypeName) != nullptr && isListed (inputDeviceName, true))
            {
                if (openInput (inputDeviceName).isEmpty())
                    juce::Logger::writeToLog (juce::String::fromUTF8 ("Mikrofon wieder verfügbar – verbinde neu: ") +
                                              inputDeviceName);
                else
                    inputReopenPauseTicks = kReopenPauseTicks;
            }
        }
    }

    // The stored microphone while a fallback runs: taken as soon as it is listed again (and opens).
    if (awaitedInputName.isNotEmpty() && watchdogTicks % kInputRescanEveryTicks == 0)
    {
        if (! isListed (awaitedInputName, true))
        {
            awaitedInputTried = false;
        }
        else if (! awaitedInputTried)
        {
            awaitedInputTried = true;
            const auto awaited = awaitedInputName;
            const auto fallback = inputDeviceName;
            if (openInput (awaited).isEmpty())
            {
                awaitedInputName.clear();
                juce::Logger::writeToLog (juce::String::fromUTF8 ("Mikrofon wieder verfügbar – verbinde neu: ") + awaited);
            }
            else
            {
                openInput (fallback);
            }
        }
    }

    bool scannedOutputs = false;
    auto* cable = cableManager.getCurrentAudioDevice();
    const bool cableOpen = cable != nullptr && cable->isPlaying() && cable->getName() == cableDeviceName &&
                           isConnected (*cable, false);

    if (status.cableOpen && ! cableOpen && status.cableDevice == cableDeviceName && cableDeviceName.isNotEmpty())
    {
        juce::Logger::writeToLog ("Virtuelles Kabel verloren: " + cableDeviceName);
        cableLostTicksLeft = kLostRescanTicks;
    }

    status.cableOpen = cableOpen;
    status.cableDevice = cableDeviceName;
    status.cableSampleRate = cableOpen ? cable->getCurrentSampleRate() : 0.0;
    status.cableChannels = cableOpen ? cable->getActiveOutputChannels().countNumberOfSetBits() : 0;

    // Like the microphone: a cable lost while open is looked for on every tick for a while.
    const bool cableJustLost = cableLostTicksLeft > 0;
    cableLostTicksLeft = cableOpen ? 0 : std::max (cableLostTicksLeft - 1, 0);

    // A cable that was open is looked for by its name; one that was never found (made after the start, or
    // waiting for its stored name) on every tick while the voice is routed to the cable, so that the voice is on
    // it within two seconds of its making.
    const bool lookForAwaited = cableAwaited && cableRouting.load();
    if (! cableOpen && (cableDeviceName.isNotEmpty() || lookForAwaited) &&
        (++cableAbsentTicks % kCableRescanEveryTicks == 0 || cableJustLost || lookForAwaited))
    {
        scannedOutputs = true;

        if (cableAwaited)
        {
            if (lookForAwaited)
                lookForCable (getOutputDeviceNames());
        }
        else if (getOutputDeviceNames().contains (cableDeviceName) || isListed (cableDeviceName, false))
        {
            if (setCableDevice (cableDeviceName).isEmpty())
                juce::Logger::writeToLog (juce::String::fromUTF8 ("Virtuelles Kabel wieder verfügbar – verbinde neu: ") +
                                          cableDeviceName);
        }
    }

    const bool monitorOpen = updateMonitorStatus();
    if (monitorWasOpen && ! monitorOpen && monitorDeviceName.isNotEmpty())
        juce::Logger::writeToLog ("Monitor verloren: " + monitorDeviceName);
    monitorWasOpen = monitorOpen;

    // The interface asks for the cable's presence many times a second; the scan happens here. A cable that plays
    // is present without a scan: an engine whose devices all run scans nothing (a scan loads and unloads sound
    // libraries on some types).
    if (! scannedOutputs && (! cablePresenceKnown || watchdogTicks % kCablePresenceEveryTicks == 0))
    {
        if (cableOpen && isCableDeviceName (cableDeviceName))
        {
            status.cablePresent = true;
            cablePresenceKnown = true;
        }
        else
        {
            getOutputDeviceNames();
        }
    }
}

void AudioEngine::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &inputManager)
    {
        if (handleDeviceChange (inputManager, inputDeviceName))
        {
            status.inputLost = true;
            inputRunning.store (false);
        }
    }
    else if (source == &cableManager)
    {
        handleDeviceChange (cableManager, cableDeviceName);
    }
    else if (source == &monitorManager)
    {
        handleDeviceChange (monitorManager, monitorDeviceName);
    }

    if (onDevicesChanged)
        onDevicesChanged();
}

bool AudioEngine::updateMonitorStatus()
{
    if (demoMode)
        return status.monitorOpen; // the demo's headphones, which no device stands behind

    auto* monitorDevice = monitorManager.getCurrentAudioDevice();
    const bool monitorOpen = monitorDevice != nullptr && monitorDevice->isPlaying() &&
                             monitorDevice->getName() == monitorDeviceName && isConnected (*monitorDevice, false);
    status.monitorOpen = monitorOpen;
    status.monitorDevice = monitorDeviceName;
    status.monitorSampleRate = monitorOpen ? monitorDevice->getCurrentSampleRate() : 0.0;
    return monitorOpen;
}

bool AudioEngine::handleDeviceChange (juce::AudioDeviceManager& manager, const juce::String& configuredName)
{
    const auto current = getCurrentDeviceName (manager);

    if (current.isNotEmpty() && current != configuredName)
    {
        manager.closeAudioDevice();
        return true;
    }

    return false;
}

} // namespace vlp
