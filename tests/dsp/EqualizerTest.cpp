/*
 * Tests the multi-band equaliser in two ways: by the samples it produces and by the response
 * function that predicts its gain. Small helpers build settings from a few bands, run a signal
 * through an equaliser and measure the gain of a steady sine. Prediction and measurement are
 * compared across band types, rates and combinations. Other tests feed two equalisers in parallel
 * and compare their outputs exactly, to show when filter state is kept, cleared or protected from
 * bad input. An equaliser carries state from one call to the next, so the order of prepare, design
 * and process matters in these tests.
 */
#include "dsp/Equalizer.h"

#include "support/AllocationCounter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vlp
{
namespace
{
using test::Signal;

constexpr double kRate = 48000.0;

// The type numbers, as the cases below use them: 0 bell, 1 low shelf, 2 high shelf, 3 high-pass, 4
// low-pass, 5 band-pass, 6 notch. The band comes back switched on.
EqBand band (int type, float freq, float gainDb, float q)
{
    EqBand b;
    b.enabled = true;
    b.type = type;
    b.freq = freq;
    b.gainDb = gainDb;
    b.q = q;
    return b;
}

// Slots that are not listed keep the defaults of a fresh EqSettings, which pass the signal
// unchanged. An index must name an existing slot; if one is listed twice, the later band wins.
EqSettings withBands (std::initializer_list<std::pair<int, EqBand>> bands)
{
    EqSettings s;
    for (const auto& [index, b] : bands)
        s.bands[(size_t)index] = b;
    return s;
}

// The equaliser is not reset here, so a second call continues where the first one ended. The
// redesign test depends on this.
Signal process (Equalizer& eq, const Signal& input)
{
    Signal out;
    out.reserve (input.size());
    for (float x : input)
        out.push_back (eq.process (x));
    return out;
}

/** Gain in dB that the equaliser applies to a steady sine at freq, measured after it has settled. */
double measuredGainDb (const EqSettings& settings, double freq, double rate)
{
    // A new equaliser for each measurement keeps earlier signals out of the result.
    Equalizer eq;
    eq.prepare (rate);
    eq.design (settings, true);
    const double amplitude = 0.25;
    const Signal out = process (eq, test::sine (freq, amplitude, 0.6, rate));
    // Half of the 0.6 s tone is skipped, at 48 kHz 14400 of 28800 samples, so that the start-up
    // transient does not count.
    const auto settle = (std::int64_t) (0.3 * rate);
    return 20.0 * std::log10 (test::toneAmplitude (out, freq, rate, settle) / amplitude);
}

// A sweep plus noise reaches the whole audible range, so a band that wrongly stays active at any
// frequency would alter some samples.
Signal speechLike()
{
    return test::mix (test::sweep (40.0, 18000.0, 0.3, 1.0), test::whiteNoise (-30.0, 1.0, 21));
}
} // namespace

// The response function against sines measured through the equaliser, for every band type and for
// several bands at once.
TEST (EqualizerTest, ResponseMatchesMeasuredSines)
{
    struct Case
    {
        const char* what;
        EqSettings settings;
        double rate;
    };
    const Case cases[] = {
        {"bell +9 dB at 1 kHz", withBands ({{0, band (0, 1000.0f, 9.0f, 1.4f)}}), kRate},
        {"bell -12 dB at 250 Hz, narrow", withBands ({{3, band (0, 250.0f, -12.0f, 6.0f)}}), kRate},
        {"low shelf +6 dB at 120 Hz", withBands ({{0, band (1, 120.0f, 6.0f, 0.7f)}}), kRate},
        {"high shelf -8 dB at 6 kHz", withBands ({{9, band (2, 6000.0f, -8.0f, 0.9f)}}), kRate},
        {"high-pass at 200 Hz", withBands ({{1, band (3, 200.0f, 5.0f, 0.7071f)}}), kRate},
        {"low-pass at 4 kHz", withBands ({{2, band (4, 4000.0f, 0.0f, 1.2f)}}), kRate},
        {"band-pass at 2 kHz", withBands ({{4, band (5, 2000.0f, 0.0f, 2.0f)}}), kRate},
        {"notch at 3 kHz", withBands ({{5, band (6, 3000.0f, 0.0f, 4.0f)}}), kRate},
        {"five bands summed at 44.1 kHz",
         withBands ({{0, band (3, 80.0f, 0.0f, 0.7f)},
                     {2, band (0, 350.0f, -3.0f, 1.2f)},
                     {5, band (0, 3000.0f, 4.0f, 1.0f)},
                     {7, band (2, 9000.0f, 3.0f, 0.7f)},
                     {8, band (6, 50.0f, 0.0f, 10.0f)}}),
         44100.0},
        {"a band above Nyquist is clamped alike at 16 kHz", withBands ({{0, band (0, 12000.0f, 6.0f, 1.0f)}}), 16000.0},
    };

    const double probes[] = {40.0, 90.0, 180.0, 330.0, 700.0, 1300.0, 2600.0, 4100.0, 7000.0, 11000.0, 15000.0};

    for (const auto& c : cases)
    {
        for (double f : probes)
        {
            // Probes close to Nyquist are left out. At 16 kHz the limit is 7200 Hz, so 11000 and
            // 15000 Hz are skipped while 7000 Hz is still measured; at 44.1 and 48 kHz no probe is
            // skipped.
            if (f >= 0.45 * c.rate)
                continue;
            SCOPED_TRACE (std::string (c.what) + " at " + std::to_string (f) + " Hz");
            const double predicted = eqResponseDb (c.settings, f, c.rate);
            const double measured = measuredGainDb (c.settings, f, c.rate);
            // Deep in a notch or stop band the tiny remainder of the tone is hard to measure to
            // 0.05 dB, so there the measurement only has to be very low as well.
            if (predicted < -50.0)
            {
                EXPECT_LT (measured, -45.0);
            }
            else
                EXPECT_NEAR (measured, predicted, 0.05);
        }
    }
}

TEST (EqualizerTest, HighPassIsThreeDbDownAtItsCornerAndFallsBelow)
{
    // With a q of 0.7071 the second-order high-pass has a gain of 0.7071 at its corner, which is
    // -3.01 dB. Below it the gain falls by about 12 dB per octave: roughly -12.3 dB at 50 Hz and
    // -24.1 dB at 25 Hz, just past the limits used here.
    const EqSettings s = withBands ({{0, band (3, 100.0f, 0.0f, 0.7071f)}});
    EXPECT_NEAR (measuredGainDb (s, 100.0, kRate), -3.01, 0.05);
    EXPECT_NEAR (eqResponseDb (s, 100.0, kRate), -3.01, 0.01);
    EXPECT_LT (measuredGainDb (s, 50.0, kRate), -12.0);
    EXPECT_LT (measuredGainDb (s, 25.0, kRate), -23.0);
    EXPECT_GT (measuredGainDb (s, 1000.0, kRate), -0.01);
}

TEST (EqualizerTest, FlatSettingsContributeNothing)
{
    // Bell and shelves at 0 dB: the numerator equals the denominator.
    for (int type : {0, 1, 2})
    {
        // The type number also serves as the slot index, so the three bands sit in slots 0 to 2.
        const EqSettings s = withBands ({{type, band (type, 800.0f, 0.0f, 2.0f)}});
        for (double f : {30.0, 800.0, 12000.0})
            EXPECT_NEAR (eqResponseDb (s, f, kRate), 0.0, 1e-9) << "type " << type << " at " << f;
    }
}

// Off means untouched: a switched-off equaliser or switched-off bands pass every sample bit for bit,
// and the response reads 0 dB whatever the bands hold.
TEST (EqualizerTest, DisabledEqualizerAndBandsAreBitExact)
{
    EqSettings busy = withBands ({{0, band (3, 300.0f, 0.0f, 0.7f)}, {4, band (0, 2000.0f, 12.0f, 3.0f)}});
    const Signal input = speechLike();

    struct Case
    {
        const char* what;
        EqSettings settings;
    };
    EqSettings off = busy;
    off.enabled = false;
    EqSettings bandsOff = busy;
    for (auto& b : bandsOff.bands)
        b.enabled = false;
    const Case cases[] = {{"equaliser off", off}, {"every band off", bandsOff}, {"fresh settings", EqSettings{}}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Equalizer eq;
        eq.prepare (kRate);
        // The equaliser first runs with active bands, so the exact comparison also proves that
        // their leftover state does not reach the output after the switch.
        eq.design (busy, false);
        process (eq, input); // leave state in the sections
        eq.design (c.settings, false);
        EXPECT_EQ (process (eq, input), input);
        for (double f : {20.0, 300.0, 2000.0, 19000.0})
            EXPECT_EQ (eqResponseDb (c.settings, f, kRate), 0.0);
    }

    // Switching one band off removes exactly its contribution.
    EqSettings oneOff = busy;
    oneOff.bands[4].enabled = false;
    // The reference never had band 4 at all, so equality means that a switched-off band costs not
    // even a rounding difference.
    const EqSettings onlyBand0 = withBands ({{0, busy.bands[0]}});
    Equalizer a, b;
    a.prepare (kRate);
    b.prepare (kRate);
    a.design (oneOff, true);
    b.design (onlyBand0, true);
    EXPECT_EQ (process (a, input), process (b, input));
    EXPECT_EQ (eqResponseDb (oneOff, 1000.0, kRate), eqResponseDb (onlyBand0, 1000.0, kRate));
}

// A gain change redesigns a band and keeps its state (no click); a type or on/off change starts the
// section afresh, exactly like a new equaliser.
TEST (EqualizerTest, RedesignKeepsStateUnlessTypeOrSwitchChanges)
{
    const EqSettings lowPass = withBands ({{2, band (4, 300.0f, 0.0f, 0.7f)}});
    const EqSettings bell = withBands ({{2, band (0, 150.0f, 3.0f, 0.7f)}});
    const Signal warmUp = test::sine (100.0, 0.5, 0.2); // whole cycles: the next sine continues it
    const Signal after = test::sine (100.0, 0.5, 0.3);

    struct Case
    {
        const char* what;
        EqSettings before;
        EqSettings changed;
        bool clearsState;
    };
    // Each changed record differs from its starting point in one field: gain 3 to 9 dB, frequency
    // 300 to 310 Hz, or type 4 to 3.
    EqSettings boosted = bell;
    boosted.bands[2].gainDb = 9.0f;
    EqSettings moved = lowPass;
    moved.bands[2].freq = 310.0f;
    EqSettings retyped = lowPass;
    retyped.bands[2].type = 3;
    const Case cases[] = {
        {"gain change keeps state", bell, boosted, false},
        {"frequency change keeps state", lowPass, moved, false},
        {"type change clears state", lowPass, retyped, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Equalizer eq;
        eq.prepare (kRate);
        eq.design (c.before, false);
        const Signal warm = process (eq, warmUp);
        eq.design (c.changed, false);
        const Signal continued = process (eq, after);

        // The reference has the new design but has not heard the warm-up. If the redesign cleared
        // the state, both outputs match exactly; if it kept the state, they differ at first.
        Equalizer fresh;
        fresh.prepare (kRate);
        fresh.design (c.changed, true);
        const Signal cold = process (fresh, after);

        if (c.clearsState)
        {
            EXPECT_EQ (continued, cold);
            continue;
        }

        // Shows that the state really was kept. The 100 Hz input moves by at most 0.5 x 2 pi x 100
        // / 48000 = 0.0065 per sample, so 0.02 leaves room for the gain of the bands but not for a
        // restart or a jump. The final check covers the last 480 samples, one full cycle.
        EXPECT_NE (continued, cold);
        // No jump: the first sample after the change continues the waveform ...
        EXPECT_NEAR (continued.front(), warm.back(), 0.02f);
        // ... and the new design is in effect once the old state has died away.
        for (size_t i = after.size() - 480; i < after.size(); ++i)
            ASSERT_NEAR (continued[i], cold[i], 1e-4f) << i;
    }

    // Switching a band off and on again starts it afresh too.
    EqSettings switchedOff = lowPass;
    // No sample is processed between off and on, so the clearing must happen in design() itself
    // and not while the band is bypassed.
    switchedOff.bands[2].enabled = false;
    Equalizer eq, fresh;
    eq.prepare (kRate);
    fresh.prepare (kRate);
    eq.design (lowPass, false);
    process (eq, warmUp);
    eq.design (switchedOff, false);
    eq.design (lowPass, false);
    fresh.design (lowPass, true);
    EXPECT_EQ (process (eq, after), process (fresh, after));
}

TEST (EqualizerTest, DesignedBeforePrepareFollowsTheRate)
{
    const EqSettings s = withBands ({{0, band (0, 5000.0f, 10.0f, 2.0f)}});
    Equalizer eq;
    eq.design (s, false); // unprepared: designed for 48 kHz

    const Signal atFortyEight = process (eq, test::sine (5000.0, 0.25, 0.6));
    EXPECT_NEAR (20.0 * std::log10 (test::toneAmplitude (atFortyEight, 5000.0, kRate, 14400) / 0.25), 10.0, 0.05);

    for (double rate : {44100.0, 22050.0})
    {
        SCOPED_TRACE (rate);
        // Only the rate is given, so prepare() must redesign from the stored settings;
        // coefficients left over from 48 kHz would put the bell at a different frequency. The
        // reset then removes the state of the previous tone.
        eq.prepare (rate);
        eq.reset();
        const Signal out = process (eq, test::sine (5000.0, 0.25, 0.6, rate));
        const double measured =
            20.0 * std::log10 (test::toneAmplitude (out, 5000.0, rate, (std::int64_t) (0.3 * rate)) / 0.25);
        EXPECT_NEAR (measured, eqResponseDb (s, 5000.0, rate), 0.05);
        EXPECT_NEAR (measured, 10.0, 0.05);
    }
}

TEST (EqualizerTest, NonFiniteInputDoesNotPoisonTheSections)
{
    const EqSettings s = withBands ({{0, band (3, 120.0f, 0.0f, 0.7f)}, {1, band (0, 2500.0f, 6.0f, 1.0f)}});
    const Signal clean = speechLike();
    Signal dirty = clean, zeroed = clean;
    // Samples 5 and 9001 become NaN and sample 9000 becomes infinity. That covers a bad value near
    // the start and two in a row later on.
    for (size_t i : {5u, 9000u, 9001u})
    {
        dirty[i] = i % 2 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
        zeroed[i] = 0.0f;
    }

    Equalizer a, b;
    a.prepare (kRate);
    b.prepare (kRate);
    a.design (s, true);
    b.design (s, true);
    // NaN is not equal to anything, itself included, so a NaN in the output would fail this
    // comparison too.
    EXPECT_EQ (process (a, dirty), process (b, zeroed));
}

TEST (EqualizerTest, DesignAndProcessNeverAllocate)
{
    Equalizer eq;
    eq.prepare (kRate);
    EqSettings s = withBands ({{0, band (0, 1000.0f, 3.0f, 1.0f)}});
    // Counting begins after prepare() and the settings are done, so only design() and process()
    // fall under it.
    test::ScopedAllocationCounter allocations;
    float sum = 0.0f;
    for (int step = 0; step < 50; ++step)
    {
        // The gain climbs from 0 to 9.8 dB in steps of 0.2, with 480 samples, 10 ms at 48 kHz,
        // between redesigns.
        s.bands[0].gainDb = (float)step * 0.2f; // a dragged handle
        eq.design (s, false);
        for (int i = 0; i < 480; ++i)
            sum += eq.process ((float)std::sin (i * 0.05));
    }
    EXPECT_EQ (allocations.count(), 0u);
    EXPECT_TRUE (std::isfinite (sum));
}

} // namespace vlp
