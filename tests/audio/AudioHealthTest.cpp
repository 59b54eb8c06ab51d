/*
 * Feeds hand-made input states to diagnoseAudioHealth and compares the ids of its findings, order
 * included, with one expected string. Each table row starts from a fresh healthy state and changes
 * a few fields, so it isolates one rule, one limit or one case of a finding hiding another. A
 * second test looks at what the ids leave out: the severities and the German titles and texts.
 */
#include "audio/AudioHealth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vlp
{
namespace
{

/** A healthy system: every rule stays quiet. */
HealthInput healthy()
{
    HealthInput in;
    in.inputOpen = true;
    in.cablePresent = true;
    in.cableActive = true;
    // Both levels keep clear of their limits: speech 16 dB above the -36 dB one, the floor 25 dB
    // below the -45 dB one. A row therefore has to cross a limit itself to raise a finding.
    in.speechLevelDb = -20.0f;
    in.noiseFloorDb = -70.0f;
    return in;
}

std::string ids (const std::vector<HealthIssue>& issues)
{
    std::string s;
    // The space goes in front of every id but the first, so no findings give "" and two give
    // "input-closed format". A missing, extra or swapped finding changes the string.
    for (const auto& i : issues)
        s += (s.empty() ? "" : " ") + i.id;
    return s;
}

TEST (AudioHealthTest, RulesFireInTheirOrderAndSuppressEachOtherAsDesigned)
{
    struct Row
    {
        const char* shows;
        // A plain function pointer, so the row lambdas must not capture anything.
        void (*change) (HealthInput&);
        const char* expected;
    } rows[] = {
        {"a healthy system", [] (HealthInput&) {}, ""},
        {"nothing open yet, no cable", [] (HealthInput& in) { in = HealthInput(); }, "input-closed cable-missing"},
        {"a lost input is not also closed",
         [] (HealthInput& in)
         {
             in.inputLost = true;
             // Alone this would give input-closed, as the next row shows; the lost input takes its
             // place.
             in.inputOpen = false;
         },
         "input-lost"},
        {"a failed open: closed and format",
         [] (HealthInput& in)
         {
             in.inputOpen = false;
             in.formatError = true;
         },
         "input-closed format"},
        {"cable installed but idle", [] (HealthInput& in) { in.cableActive = false; }, "cable-idle"},
        {"monitor on the cable is a loop, even on a speaker",
         [] (HealthInput& in) { in.monitorOnCable = in.monitoring = in.monitorIsSpeaker = true; }, "loop"},
        {"monitoring over a speaker", [] (HealthInput& in) { in.monitoring = in.monitorIsSpeaker = true; }, "feedback"},
        {"a speaker that is not monitored", [] (HealthInput& in) { in.monitorIsSpeaker = true; }, ""},
        {"input closed keeps clip, underrun and cpu but silences the level rules",
         [] (HealthInput& in)
         {
             in.inputOpen = false;
             in.clipCount = 1;
             in.underrunCount = 2;
             in.dspLoad = 0.9f;
             in.digitalSilence = in.speechSeen = true;
             in.speechLevelDb = -50.0f;
             // On an open input this floor would be noisy, being above -45 dB, and digitalSilence
             // would be reported too. Their absence from the expected ids is what the row proves.
             in.noiseFloorDb = -30.0f;
             in.calibratedNoiseFloorDb = -60.0f;
         },
         "input-closed clip underrun cpu"},
        {"digital silence hides too-quiet but not noisy",
         [] (HealthInput& in)
         {
             in.digitalSilence = in.speechSeen = true;
             in.speechLevelDb = -50.0f;
             in.noiseFloorDb = -40.0f;
         },
         "digital-silence noisy"},
        {"quiet speech",
         [] (HealthInput& in)
         {
             in.speechSeen = true;
             // Half a dB under the limit; with the -36 dB row below it pins the comparison as
             // strict.
             in.speechLevelDb = -36.5f;
         },
         "too-quiet"},
        {"quiet level without speech seen", [] (HealthInput& in) { in.speechLevelDb = -50.0f; }, ""},
        {"exactly -36 dB is not too quiet",
         [] (HealthInput& in)
         {
             in.speechSeen = true;
             in.speechLevelDb = -36.0f;
         },
         ""},
        {"exactly -45 dB floor is not noisy", [] (HealthInput& in) { in.noiseFloorDb = -45.0f; }, ""},
        {"-50 dB floor after a -60 dB calibration",
         [] (HealthInput& in)
         {
             // 10 dB above the calibration yet still under -45 dB, so recalibrate appears without
             // noisy. The next row rises by 7 dB and stays quiet, which leaves the limit somewhere
             // between the two.
             in.noiseFloorDb = -50.0f;
             in.calibratedNoiseFloorDb = -60.0f;
         },
         "recalibrate"},
        {"-50 dB floor after a -57 dB calibration",
         [] (HealthInput& in)
         {
             in.noiseFloorDb = -50.0f;
             in.calibratedNoiseFloorDb = -57.0f;
         },
         ""},
        {"load exactly 0.7", [] (HealthInput& in) { in.dspLoad = 0.7f; }, ""},
        {"load 0.71", [] (HealthInput& in) { in.dspLoad = 0.71f; }, "cpu"},
        {"levels that are not numbers raise nothing",
         [] (HealthInput& in)
         {
             in.speechSeen = true;
             // Comparisons such as < and > are false for NaN, so a rule written that way stays
             // quiet; turning one into a negated comparison would make it fire here.
             in.speechLevelDb = std::nanf ("");
             in.noiseFloorDb = std::nanf ("");
             in.calibratedNoiseFloorDb = std::nanf ("");
             in.dspLoad = std::nanf ("");
         },
         ""},
    };

    for (const auto& row : rows)
    {
        auto in = healthy();
        row.change (in);
        EXPECT_EQ (ids (diagnoseAudioHealth (in)), row.expected) << row.shows;
    }
}

TEST (AudioHealthTest, FindingsCarryTheirSeverityAndGermanTexts)
{
    HealthInput in;
    in.inputLost = true;
    in.monitorOnCable = true;
    in.calibratedNoiseFloorDb = -80.0f;
    in.inputOpen = false;
    const auto issues = diagnoseAudioHealth (in);
    // Must stop the test on a mismatch, since the lines below index three findings.
    ASSERT_EQ (ids (issues), "input-lost cable-missing loop");

    EXPECT_EQ (issues[0].severity, 2);
    EXPECT_EQ (issues[0].title, "Mikrofonverbindung verloren");
    EXPECT_EQ (issues[1].severity, 1);
    EXPECT_EQ (issues[1].text, "Ohne virtuelles Audiogerät können Discord, OBS & Co. die bearbeitete Stimme nicht "
                               "empfangen. Lege das virtuelle Kabel an (Seite \"Virtuelles Mikrofon\").");
    EXPECT_EQ (issues[2].title, "Rückkopplungsgefahr");

    in = healthy();
    // Again 10 dB above the calibration and below -45 dB, so exactly one finding is left, with the
    // lowest severity checked here.
    in.noiseFloorDb = -60.0f;
    in.calibratedNoiseFloorDb = -70.0f;
    const auto info = diagnoseAudioHealth (in);
    ASSERT_EQ (info.size(), 1u);
    EXPECT_EQ (info[0].severity, 0);
}

} // namespace
} // namespace vlp
