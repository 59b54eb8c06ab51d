#include "state/AppState.h"

#include "dsp/GermanText.h"
#include "dsp/ParamFields.h"
#include "state/JsonText.h"
#include "state/MicProfileRanges.h"

#include <charconv>
#include <cmath>

namespace vlp
{

namespace
{
/** True for the recording side of a virtual cable: the voice would feed back into itself. Covers the Windows
    names, the sources the README creates on Linux ("CABLE Output", remapped from vellora_cable's monitor) and the
    sound server's monitor of the cable's playback side. */
bool isCableRecordingName (const juce::String& rawName)
{
    // Some sound servers keep the backslash of a description written as `CABLE\ Output`.
    const auto name = rawName.replace ("\\ ", " ");
    return name.containsIgnoreCase ("CABLE Output") || name.containsIgnoreCase ("VB-Audio") ||
           name.containsIgnoreCase ("vellora_cable") || isCableDeviceName (name);
}

bool containsAnyIgnoringCase (const juce::String& name, std::initializer_list<const char*> fragments)
{
    for (auto* fragment : fragments)
        if (name.containsIgnoreCase (fragment))
            return true;
    return false;
}
} // namespace

juce::String makeDeviceProfileKey (const juce::String& deviceName)
{
    return "profile_" + juce::String::toHexString (deviceName.hashCode64());
}

//==============================================================================
// Start-up

void AppState::restoreAudioSetup()
{
    auto& settings = getSettings();

    if (const auto type = settings.getValue ("deviceType"); type.isNotEmpty())
        engine->setDeviceType (type);

    // Stored numbers may come from elsewhere: a block size beyond any device's is left to the device's default.
    constexpr int kMaxBufferSize = 16384;
    const auto bufferSize = settings.getIntValue ("bufferSize", 256);
    engine->setAudioSettings (settings.getDoubleValue ("sampleRate", 48000.0),
                              bufferSize > 0 && bufferSize <= kMaxBufferSize ? bufferSize : 0);

    // A stored volume (a restored backup, another computer's) stays within unity gain, as setMonitorVolume keeps it.
    const auto monitorVolume = (float)settings.getDoubleValue ("monitorVolume", 0.8);
    engine->setMonitorVolume (std::isfinite (monitorVolume) ? juce::jlimit (0.0f, 1.0f, monitorVolume) : 0.8f);
    engine->setMonitorProcessed (settings.getBoolValue ("monitorProcessed", true));
    engine->setCableRouting (settings.getBoolValue ("cableRouting", true));
    engine->setMonitoring (false);

    // The microphone: the saved one even while it is unplugged (the watchdog opens it when it returns); on a first
    // start the first input that is not the cable's recording side.
    auto microphone = getInputDeviceName();
    if (microphone.isEmpty())
        for (auto& name : engine->getInputDeviceNames())
            if (! isCableRecordingName (name))
            {
                microphone = name;
                break;
            }

    if (microphone.isNotEmpty())
    {
        loadMicProfile (microphone);
        settings.setValue ("inputDevice", microphone);

        // A stored microphone that the device type does not list (unplugged, or a device of another type) or that
        // does not open gives way to the type's default microphone for this run; the setting keeps it, and the
        // engine takes it back when it is listed again.
        const auto listed = engine->getInputDeviceNamesOfType();
        juce::String fallback;
        for (auto& name : listed)
            if (name != microphone && ! isCableRecordingName (name))
            {
                fallback = name;
                break;
            }

        if (fallback.isEmpty() || (listed.contains (microphone) && engine->setInputDevice (microphone).isEmpty()))
        {
            if (fallback.isEmpty())
                engine->setInputDevice (microphone);
        }
        else
        {
            engine->useFallbackInput (microphone, fallback);
        }
    }

    publishParams();

    const auto outputs = engine->getOutputDeviceNames();
    auto cable = getCableDeviceName();
    if (cable.isEmpty() || ! outputs.contains (cable))
        cable = engine->findCableDevice();

    if (cable.isNotEmpty())
    {
        settings.setValue ("cableDevice", cable);
        engine->setCableDevice (cable);
    }
    else
    {
        // The cable is usually made at log-in, often after this program started: the watchdog opens it when it
        // appears.
        engine->awaitCableDevice (getCableDeviceName());
    }

    if (const auto monitor = settings.getValue ("monitorDevice"); monitor.isNotEmpty() && outputs.contains (monitor))
        engine->setMonitorDevice (monitor);
}

//==============================================================================
// Devices

void AppState::setInputDevice (const juce::String& name)
{
    const auto previous = getInputDeviceName();
    if (name == previous && engine->getStatus().inputOpen)
        return;

    // A rule in force steps aside for the change: the old microphone's profile keeps the user's own setting, and
    // the rule, applied again on top of the new microphone's setting, will give that one back when it ends.
    const bool ruleWasInForce = setRuleAside();

    saveMicProfile (previous);
    getSettings().setValue ("inputDevice", name);

    if (! loadMicProfile (name))
        resetMicrophoneData();

    engine->setInputDevice (name);
    callListeners (&Listener::devicesChanged);

    if (ruleWasInForce)
        pollAppRules();
}

void AppState::resetMicrophoneData()
{
    // A microphone without a profile keeps the voice setting but starts at 0 dB input gain, and none of the
    // previous microphone's noise data stays, neither here nor in the engine.
    noiseFloor = 0.0f;
    noiseProfile.clear();
    noiseRate = 0.0;
    engine->setNoiseProfile (noiseProfile);

    params.input.gainDb = 0.0f;
    params.sanitize();
    markDirty();
    publishParams();
    notifyParamsChanged();
}

void AppState::setCableDevice (const juce::String& name)
{
    getSettings().setValue ("cableDevice", name);

    if (name.isNotEmpty())
        engine->setCableDevice (name);
    else
        engine->closeCableDevice();
}

void AppState::setMonitorDevice (const juce::String& name)
{
    getSettings().setValue ("monitorDevice", name);

    if (name.isNotEmpty() && name == getCableDeviceName())
        setMonitoring (false);

    engine->setMonitorDevice (name);
}

bool AppState::ensureMonitorDevice()
{
    if (engine->getStatus().monitorOpen)
        return true;

    const auto outputs = engine->getOutputDeviceNames();
    juce::String choice;

    // A stored cable (from a backup or another computer) is never the monitor; the engine refuses it too.
    if (const auto saved = getSettings().getValue ("monitorDevice");
        saved.isNotEmpty() && outputs.contains (saved) && ! isCableDeviceName (saved) && saved != getCableDeviceName())
        choice = saved;

    if (choice.isEmpty())
        for (auto& name : outputs)
            if (! isCableDeviceName (name) && containsAnyIgnoringCase (name, {"Kopfh", "Headphone", "Headset", "HyperX"}))
            {
                choice = name;
                break;
            }

    if (choice.isEmpty())
        for (auto& name : outputs)
            if (! isCableDeviceName (name) && name != getCableDeviceName())
            {
                choice = name;
                break;
            }

    if (choice.isEmpty())
        return false;

    setMonitorDevice (choice);
    return engine->getOutputDeviceNames().contains (choice);
}

juce::String AppState::openHeadphones (bool chooseWhenNone)
{
    auto stored = getSettings().getValue ("monitorDevice");
    if (stored.isEmpty())
    {
        if (! chooseWhenNone)
            return juce::String::fromUTF8 ("Es sind keine Kopfhörer gewählt.");
        const auto noOutput = juce::String::fromUTF8 ("Außer dem virtuellen Kabel gibt es kein Ausgabegerät.");
        if (! ensureMonitorDevice())
            return noOutput;
        stored = getSettings().getValue ("monitorDevice");
        if (stored.isEmpty()) // headphones that playback elsewhere opened play on
            return engine->getStatus().monitorOpen ? juce::String() : noOutput;
    }

    if (isCableDeviceName (stored) || stored == getCableDeviceName())
        return juce::String::fromUTF8 ("Als Kopfhörer ist das virtuelle Kabel gewählt, und das wird nie zum Mithören "
                                       "geöffnet.");

    const auto status = engine->getStatus();
    if (status.monitorOpen && status.monitorDevice == stored)
        return {};

    // Unplugged since, or never there at the start: the engine reopens no monitor by itself.
    engine->setMonitorDevice (stored);
    if (engine->getStatus().monitorOpen)
        return {};
    return juce::String::fromUTF8 ("Die gewählten Kopfhörer lassen sich nicht öffnen.");
}

juce::String AppState::connectVirtualCable()
{
    const auto cable = engine->findCableDevice();
    if (cable.isEmpty())
        return "Kein virtuelles Kabel gefunden. Bitte zuerst anlegen (Seite \"Virtuelles Mikrofon\").";

    setCableDevice (cable);
    setCableRouting (true);
    return engine->getStatus().cableError;
}

void AppState::setDeviceType (const juce::String& typeName)
{
    getSettings().setValue ("deviceType", typeName);
    engine->setDeviceType (typeName);
}

void AppState::setAudioSetup (double sampleRate, int bufferSize)
{
    getSettings().setValue ("sampleRate", sampleRate);
    getSettings().setValue ("bufferSize", bufferSize);
    engine->setAudioSettings (sampleRate, bufferSize);
}

//==============================================================================
// Microphone profiles

juce::String AppState::formatNoiseProfile (const std::vector<float>& values)
{
    // Six fixed decimals turned the small powers of a quiet room into 0; the shortest form that reads back to
    // the same float keeps every value, and old readers still read it as a decimal number.
    juce::String text;
    text.preallocateBytes (values.size() * 14);

    char buffer[32];
    for (size_t i = 0; i < values.size(); ++i)
    {
        const float v = std::isfinite (values[i]) ? values[i] : 0.0f;
        const auto result = std::to_chars (buffer, buffer + sizeof (buffer), v);
        if (i > 0)
            text << ",";
        text << juce::String (buffer, (size_t) (result.ptr - buffer));
    }

    return text;
}

std::vector<float> AppState::parseNoiseProfile (const juce::String& text)
{
    std::vector<float> values;
    const auto utf8Text = text.toStdString();
    const char* p = utf8Text.data();
    const char* const end = p + utf8Text.size();

    for (;;)
    {
        const char* comma = std::find (p, end, ',');
        const char* first = p;
        const char* last = comma;
        while (first < last && juce::CharacterFunctions::isWhitespace (*first))
            ++first;
        while (last > first && juce::CharacterFunctions::isWhitespace (last[-1]))
            --last;

        if (first < last)
        {
            if (*first == '+')
                ++first;

            float v = 0.0f;
            const auto result = std::from_chars (first, last, v);
            values.push_back (result.ec == std::errc() && std::isfinite (v) ? v : 0.0f);
        }

        if (comma == end)
            break;
        p = comma + 1;
    }

    return values;
}

bool AppState::loadMicProfile (const juce::String& deviceName)
{
    const auto text = getSettings().getValue (makeDeviceProfileKey (deviceName));
    if (text.isEmpty())
        return false;

    juce::var profile;
    if (! JsonText::parse (text, profile) || profile.isArray() || profile.getDynamicObject() == nullptr)
        return false;

    const auto finiteOrZero = [] (const juce::var& v)
    {
        const double d = v.isVoid() ? 0.0 : numberFromVar (v);
        return std::isfinite (d) ? d : 0.0;
    };

    // Mute is the user's: loading a microphone's setting never switches it.
    const bool muted = params.input.mute;
    params = paramsFromJson (profile["params"]);
    params.input.mute = muted;
    params.sanitize();
    presetName = profile["preset"].toString();
    modified = JsonText::flagOf (profile["modified"]);
    // The profile may come from elsewhere: every number is brought into its field's range.
    noiseFloor = MicProfileRanges::noiseFloorInRange (finiteOrZero (profile["noiseFloor"]));
    noiseRate = MicProfileRanges::noiseRateInRange (finiteOrZero (profile["noiseRate"]));
    noiseProfile = parseNoiseProfile (profile["noiseProfile"].toString());
    for (auto& power : noiseProfile)
        power = std::max (power, 0.0f); // a power is never negative

    // Always handed over, empty too: the engine must not keep the previous microphone's noise data.
    engine->setNoiseProfile (noiseProfile);

    publishParams();
    notifyParamsChanged();
    return true;
}

void AppState::saveMicProfile (const juce::String& deviceName)
{
    const auto key = makeDeviceProfileKey (deviceName);
    if (deviceName.isEmpty())
        return;

    auto* profile = new juce::DynamicObject();
    profile->setProperty ("mic", deviceName);
    // While a per-program rule is in force the user's own setting is saved, as in "state".
    profile->setProperty ("params", paramsToJson (getUserParams()));
    profile->setProperty ("preset", getUserPresetName());
    profile->setProperty ("modified", isUserSettingModified());
    profile->setProperty ("noiseFloor", (double)noiseFloor);
    profile->setProperty ("noiseRate", noiseRate);
    if (formattedNoiseProfile != noiseProfile)
    {
        formattedNoiseProfile = noiseProfile;
        formattedNoiseProfileText = formatNoiseProfile (noiseProfile);
    }
    profile->setProperty ("noiseProfile", formattedNoiseProfileText);
    getSettings().setValue (key, JsonText::toOneLine (juce::var (profile)));
}

void AppState::applyCalibration (const CalibrationReport& report)
{
    if (! report.valid)
        return;

    const auto macros = params.macros;
    const bool muted = params.input.mute;
    params = report.params;
    params.macros = macros;
    params.input.mute = muted;
    params.sanitize();

    presetName = "Kalibriert";
    modified = false;

    noiseFloor = report.noiseFloorDb + report.inputGainDb;
    noiseProfile = report.noiseProfile;
    noiseRate = engine->getStatus().inputSampleRate;
    engine->setNoiseProfile (noiseProfile);

    markDirty();
    publishParams();

    saveMicProfile (getInputDeviceName());
    notifyParamsChanged();
}

} // namespace vlp
