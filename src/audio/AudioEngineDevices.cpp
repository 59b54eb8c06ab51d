// AudioEngine: the device half on the message thread: device types and scans, choosing and opening the
// microphone, the cable and the monitor, and the one-second watchdog that finds lost devices again.
// The blocks that run on the devices' threads live in AudioEngine.cpp.

#include "audio/AudioEngine.h"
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

// The device types in the order they are preferred and tried: JACK when a server lists devices, else the
// desktop's sound server, else ALSA. A device refused on one type is opened on the next available one.
const char* const kJackType = "JACK";
const char* const kFallbackType = "ALSA";
const char* const kTypePreference[] = {kJackType, PulseAudioDeviceType::kTypeName, kFallbackType};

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
    themselves while they look for devices; a missing card or server is no error here. */
void quietenSoundLibraries()
{
    static std::once_flag once;
    std::call_once (once,
                    []
                    {
                        snd_lib_error_set_handler (ignoreAlsaMessage);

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
    std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;

    if (auto* jack = juce::AudioIODeviceType::createAudioIODeviceType_JACK())
        types.emplace_back (jack);
    types.push_back (std::make_unique<PulseAudioDeviceType>());
    if (auto* alsa = juce::AudioIODeviceType::createAudioIODeviceType_ALSA())
        types.emplace_back (alsa);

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

juce::String AudioEngine::chooseInitialDeviceType()
{
    const auto names = getDeviceTypeNames();

    // JACK and the sound server count only when a server answers, that is when they list devices.
    for (const char* preferred : kTypePreference)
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

    for (const char* preferred : kTypePreference)
    {
        if (found && findDeviceType (inputManager, preferred) != nullptr)
            after.add (preferred);
        found = found || typeName == preferred;
    }

    return after;
}

bool AudioEngine::isListed (const juce::String& name, bool isInput)
{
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
    juce::StringArray names;

    for (auto* type : inputManager.getAvailableDeviceTypes())
        names.add (type->getTypeName());

    return names;
}

void AudioEngine::setDeviceType (const juce::String& typeName)
{
    if (typeName == deviceTypeName || ! getDeviceTypeNames().contains (typeName))
        return;

    deviceTypeName = typeName;
    setInputDevice (inputDeviceName);
    setCableDevice (cableDeviceName);
    setMonitorDevice (monitorDeviceName);
}

juce::StringArray AudioEngine::scanDeviceNames (const juce::String& typeName, bool wantInputs)
{
    // A fresh type object: some types (ALSA) scan only once per object and would never see a
    // device that appeared or came back later.
    for (auto& type : deviceTypeFactory())
    {
        if (type != nullptr && type->getTypeName() == typeName)
        {
            type->scanForDevices();
            return type->getDeviceNames (wantInputs);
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
    auto typeName = inputManager.getCurrentAudioDeviceType();

    if (findDeviceType (inputManager, typeName) == nullptr)
        typeName = deviceTypeName;

    return scanDeviceNames (typeName, true);
}

juce::StringArray AudioEngine::getOutputDeviceNames()
{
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

    setInputDevice (inputDeviceName);
    setCableDevice (cableDeviceName);
    setMonitorDevice (monitorDeviceName);
}

juce::String AudioEngine::setInputDevice (const juce::String& name)
{
    inputDeviceName = name;
    status.inputLost = false;
    const auto result = openDevice (inputManager, name, true, inputCallback);
    status.inputError = result;

    if (onDevicesChanged)
        onDevicesChanged();

    return result;
}

juce::String AudioEngine::setCableDevice (const juce::String& name)
{
    cableDeviceName = name;
    const auto result = openDevice (cableManager, name, false, cableCallback);
    status.cableError = result;

    if (onDevicesChanged)
        onDevicesChanged();

    return result;
}

juce::String AudioEngine::setMonitorDevice (const juce::String& name)
{
    monitorDeviceName = name;
    const auto result = openDevice (monitorManager, name, false, monitorCallback);

    if (onDevicesChanged)
        onDevicesChanged();

    return result;
}

void AudioEngine::closeCableDevice()
{
    cableDeviceName.clear();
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
            setInputDevice (inputDeviceName);
        }
    }
    else
    {
        if (status.inputOpen && inputDeviceName.isNotEmpty())
        {
            status.inputLost = true;
            inputLostTicksLeft = kLostRescanTicks;
        }

        status.inputOpen = false;

        // A microphone lost while open is looked for at once and on every tick for a while (it is
        // usually back within seconds); one missing for longer on every second tick.
        const bool justLost = inputLostTicksLeft > 0;
        inputLostTicksLeft = std::max (inputLostTicksLeft - 1, 0);

        if (inputDeviceName.isNotEmpty() && (++inputAbsentTicks % kInputRescanEveryTicks == 0 || justLost))
        {
            if (findDeviceType (inputManager, deviceTypeName) != nullptr && isListed (inputDeviceName, true))
            {
                juce::Logger::writeToLog (juce::String::fromUTF8 ("Mikrofon wieder verfügbar – verbinde neu: ") +
                                          inputDeviceName);
                setInputDevice (inputDeviceName);
            }
        }
    }

    bool scannedOutputs = false;
    auto* cable = cableManager.getCurrentAudioDevice();
    const bool cableOpen = cable != nullptr && cable->isPlaying() && cable->getName() == cableDeviceName &&
                           isConnected (*cable, false);

    if (status.cableOpen && ! cableOpen && status.cableDevice == cableDeviceName && cableDeviceName.isNotEmpty())
        cableLostTicksLeft = kLostRescanTicks;

    status.cableOpen = cableOpen;
    status.cableDevice = cableDeviceName;
    status.cableSampleRate = cableOpen ? cable->getCurrentSampleRate() : 0.0;

    // Like the microphone: a cable lost while open is looked for on every tick for a while.
    const bool cableJustLost = cableLostTicksLeft > 0;
    cableLostTicksLeft = cableOpen ? 0 : std::max (cableLostTicksLeft - 1, 0);

    if (! cableOpen && cableDeviceName.isNotEmpty() &&
        (++cableAbsentTicks % kCableRescanEveryTicks == 0 || cableJustLost))
    {
        scannedOutputs = true;

        if (getOutputDeviceNames().contains (cableDeviceName) || isListed (cableDeviceName, false))
            setCableDevice (cableDeviceName);
    }

    auto* monitorDevice = monitorManager.getCurrentAudioDevice();
    const bool monitorOpen = monitorDevice != nullptr && monitorDevice->isPlaying() &&
                             monitorDevice->getName() == monitorDeviceName && isConnected (*monitorDevice, false);
    status.monitorOpen = monitorOpen;
    status.monitorDevice = monitorDeviceName;
    status.monitorSampleRate = monitorOpen ? monitorDevice->getCurrentSampleRate() : 0.0;

    // The interface asks for the cable's presence many times a second; the scan happens here.
    if (! scannedOutputs && (! cablePresenceKnown || watchdogTicks % kCablePresenceEveryTicks == 0))
        getOutputDeviceNames();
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
