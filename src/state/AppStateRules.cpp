#include "state/AppState.h"

#include "platform/RunningPrograms.h"
#include "state/JsonText.h"

namespace vlp
{

//==============================================================================
// The rules

namespace
{
    juce::Array<AppRule> readRules (const juce::String& text)
    {
        juce::Array<AppRule> rules;

        juce::var list;
        if (! JsonText::parse (text, list) || ! list.isArray())
            return rules;

        for (const auto& element : *list.getArray())
        {
            AppRule rule;
            rule.enabled = element.hasProperty ("enabled") ? JsonText::flagOf (element["enabled"]) : true;
            rule.process = element["process"].toString();
            rule.preset = element["preset"].toString();
            rules.add (rule);
        }
        return rules;
    }

    /** One log line naming the rules beyond the ones shown, which are dropped. */
    void logDroppedRules (const juce::Array<AppRule>& rules)
    {
        juce::StringArray dropped;
        for (int i = AppState::kMaxAppRules; i < rules.size(); ++i)
            dropped.add (rules.getReference (i).process + " -> " + rules.getReference (i).preset);
        juce::Logger::writeToLog ("Programm-Profile: mehr als " + juce::String (AppState::kMaxAppRules)
                                  + " Regeln, verworfen: " + dropped.joinIntoString (", "));
    }

    /** The one-line JSON of the rules as stored: each program trimmed and lower-cased; the rules beyond the ones
        shown are left out, with one log line naming them. */
    juce::String rulesText (const juce::Array<AppRule>& rules)
    {
        if (rules.size() > AppState::kMaxAppRules)
            logDroppedRules (rules);

        juce::Array<juce::var> list;
        for (const auto& rule : rules)
        {
            if (list.size() == AppState::kMaxAppRules)
                break;

            auto* object = new juce::DynamicObject();
            object->setProperty ("enabled", rule.enabled);
            object->setProperty ("process", rule.process.trim().toLowerCase());
            object->setProperty ("preset", rule.preset);
            list.add (juce::var (object));
        }
        return JsonText::toOneLine (list);
    }
} // namespace

juce::Array<AppRule> AppState::getAppRules()
{
    // Only the rules the presets page shows take part: a rule the user cannot see is never in force.
    auto rules = readRules (getSettings().getValue ("appRules"));
    rules.removeRange (kMaxAppRules, rules.size());
    return rules;
}

void AppState::dropHiddenAppRules()
{
    // Written without a poll: the first poll comes with the timer, as after every start.
    const auto stored = readRules (getSettings().getValue ("appRules"));
    if (stored.size() > kMaxAppRules)
        getSettings().setValue ("appRules", rulesText (stored));
}

void AppState::setAppRules (const juce::Array<AppRule>& rules)
{
    getSettings().setValue ("appRules", rulesText (rules));
    pollAppRules();
}

void AppState::setAppAutoSwitch (bool on)
{
    getSettings().setValue ("appAutoSwitch", on);
    pollAppRules();
}

juce::StringArray AppState::getRunningPrograms()
{
    std::vector<std::string> names;
    juce::StringArray result;
    if (RunningPrograms::getCurrent().listRunningProcesses (names))
        for (const auto& name : names)
            result.add (juce::String::fromUTF8 (name.data(), (int) name.size()));
    return result;
}

juce::StringArray AppState::getProgramsToOffer()
{
    const auto toStrings = [] (const std::vector<std::string>& names)
    {
        juce::StringArray result;
        for (const auto& name : names)
            result.add (juce::String::fromUTF8 (name.data(), (int) name.size()));
        return result;
    };

    auto& programs = RunningPrograms::getCurrent();
    std::vector<std::string> all, own;
    if (! programs.listRunningProcesses (all) || ! programs.listOwnPrograms (own))
        return {};
    return RunningPrograms::programsToOffer (toStrings (all), toStrings (own));
}

juce::StringArray AppState::getSuggestedPrograms() const
{
    // Windows names, as Wine and Proton show them, each followed by the native program's name.
    return RunningPrograms::withNativeNames ({ "discord.exe", "obs64.exe", "tiktok live studio.exe",
                                               "ts3client_win64.exe", "teamspeak.exe", "fivem.exe", "javaw.exe",
                                               "minecraft.windows.exe", "steam.exe", "zoom.exe", "ms-teams.exe",
                                               "chrome.exe", "msedge.exe", "streamlabs obs.exe", "valorant.exe",
                                               "cs2.exe", "fortniteclient-win64-shipping.exe" });
}

//==============================================================================
// Polling

bool AppState::findRulePreset (const juce::String& name, ChainParams& presetParams)
{
    // The whole preset list, factory presets first, compared exactly.
    for (const auto& preset : listPresets())
        if (preset.name == name)
        {
            presetParams = preset.params;
            return true;
        }
    return false;
}

void AppState::pollAppRules()
{
    juce::String matchedProcess, matchedPreset;

    if (getSettings().getBoolValue ("appAutoSwitch", false))
    {
        const auto rules = getAppRules();
        const bool anyRuleCanMatch = std::any_of (rules.begin(), rules.end(), [] (const AppRule& rule)
                                                  { return rule.enabled && rule.process.isNotEmpty()
                                                           && rule.preset.isNotEmpty(); });
        if (anyRuleCanMatch)
        {
            // At least this program runs: an empty list means that no snapshot could be taken, which says
            // nothing about the programs of the rules. Whatever is in force stays until the next poll.
            const auto running = getRunningPrograms();
            if (running.isEmpty())
                return;

            for (const auto& rule : rules)
            {
                if (! rule.enabled || rule.process.isEmpty() || rule.preset.isEmpty())
                    continue;

                const auto process = rule.process.toLowerCase();
                if (RunningPrograms::isRunning (running, process))
                {
                    matchedProcess = process;
                    matchedPreset = rule.preset;
                    break;
                }
            }
        }
    }

    if (matchedProcess.isNotEmpty())
    {
        // The same rule still in force: a preset the user chose meanwhile stays.
        if (matchedProcess == activeRuleProcess)
            return;

        ChainParams presetParams;
        if (! findRulePreset (matchedPreset, presetParams))
            return;

        // Only the first rule keeps the setting aside; a rule that follows another keeps that one.
        if (activeRuleProcess.isEmpty())
        {
            savedParams = params;
            savedPresetName = presetName;
            savedModified = modified;
            ruleStateSaved = true;
        }

        activeRuleProcess = matchedProcess;
        applyPresetParams (presetParams, matchedPreset);
        juce::Logger::writeToLog ("Programm-Profil aktiv: " + matchedProcess + " -> " + matchedPreset);
        return;
    }

    if (activeRuleProcess.isNotEmpty() && ruleStateSaved)
    {
        // The whole record from before the rule, but the mute as the user left it.
        const bool muted = params.input.mute;
        params = savedParams;
        params.input.mute = muted;
        presetName = savedPresetName;
        modified = savedModified;
        markDirty();
        publishParams();
        notifyParamsChanged();
        juce::Logger::writeToLog ("Programm-Profil beendet: " + activeRuleProcess);
    }

    activeRuleProcess.clear();
    ruleStateSaved = false;
}

//==============================================================================
// The user's own setting while a rule is in force

const ChainParams& AppState::getUserParams() const noexcept
{
    return activeRuleProcess.isNotEmpty() && ruleStateSaved ? savedParams : params;
}

const juce::String& AppState::getUserPresetName() const noexcept
{
    return activeRuleProcess.isNotEmpty() && ruleStateSaved ? savedPresetName : presetName;
}

bool AppState::isUserSettingModified() const noexcept
{
    return activeRuleProcess.isNotEmpty() && ruleStateSaved ? savedModified : modified;
}

bool AppState::setRuleAside()
{
    if (activeRuleProcess.isEmpty())
        return false;

    // The user's own setting becomes current again, without publication: the caller publishes what follows.
    if (ruleStateSaved)
    {
        const bool muted = params.input.mute;
        params = savedParams;
        params.input.mute = muted;
        presetName = savedPresetName;
        modified = savedModified;
        markDirty();
    }
    activeRuleProcess.clear();
    ruleStateSaved = false;
    return true;
}

} // namespace vlp
