/*
 * Drives the controls on the chain pages with simulated input and compares a key-to-value record
 * of the parameters taken before and after each edit. One test walks a table of rows through the
 * pages of a real main window, the other clicks the blocks of a signal chain page shown alone.
 * Both work on the fixture's `state`, clear its modified mark before each edit, and use a
 * recording listener to require a single parameter notification per edit. State is not reset
 * between table entries, so each one starts from what the entries before it left, and their order
 * matters.
 */
#include "ChainPagesFixture.h"

#include "ui/MainComponent.h"
#include "ui/pages/SignalChainPage.h"

#include <cmath>

namespace vlp::ui
{
namespace
{
    // Marks an expected value as "the opposite of before": the check then wants 1 - before, so a
    // switch at 1 must end at 0. It is compared with ==, which works because the literal passes
    // through unchanged and no real expected value equals it.
    constexpr double kFlip = -12345.0; // the field flips

    // These numbers go straight to showPage and getPage, so they must follow the main window's
    // page indexes; if pages are reordered there, they have to change here too.
    enum PageId
    {
        eqPage = 3,
        dynamicsPage = 4,
        enhancePage = 5,
        signalChainPage = 9
    };

    // Selects the branch of the loop that performs the edit, and with it which columns of a Row
    // are read.
    enum Kind
    {
        knob,       // a Knob by its caption; value, then a double-click
        // Kept apart from `button` because a button inside a section can also read "Aktiv", as in
        // "Band 1"; this kind goes through the section's activeToggle and needs no caption.
        sectionAktiv, // the section's own "Aktiv" switch
        button,     // a button by its text
        comboItem   // the combo box of the section that has this item, choosing it
    };

    // Knob rows use only the key, since their targets stand in the Row itself; the other kinds
    // compare the field with `value`, or with the flipped old value for kFlip.
    struct Expected
    {
        const char* key;
        double value;
    };

    struct Row
    {
        int page;
        // Must equal the Section's title exactly. It also narrows the search for the control, as
        // captions such as "Frequenz", "Attack" and "Release" occur in more than one section.
        const char* section;
        Kind kind;
        const char* caption;
        // Has to differ from what the field holds when the row runs, otherwise turning the knob
        // would prove nothing and the row stops the test.
        double value;        // knobs: the value turned to
        // Has to differ from `value`, because the double-click is checked as an edit of its own
        // that must change the key.
        double doubleClick;  // knobs: where a double-click lands
        std::vector<Expected> expected; // other kinds: every key the edit may change, with its value
    };

    // The captions hold umlauts and a dash outside ASCII, which juce::String's plain char
    // constructor does not decode; without this, "Verhältnis" would not match the knob's caption.
    juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }
} // namespace

class ChainPagesBindingTest : public test::ChainPagesFixture
{
};

// The main guard against a control bound to the wrong field: each control of the four pages changes exactly its own
// key, to the value it shows, in one edit; a double-click on a knob lands where its range says.
TEST_F (ChainPagesBindingTest, EveryControlEditsExactlyItsOwnFieldInOneEdit)
{
    // Rows build on each other. The soft expander takes the gate's depth from 90 to 18, the hard
    // mode brings it back to 90, and only then does the "Tiefe" knob turn it to 40 and
    // double-click it to 0. The noise level likewise runs 3, 0, 1, 2, so each button really moves
    // it. Check the neighbouring rows before inserting or moving one.
    const Row rows[] = {
        // Equaliser: band 0 is the selected band.
        { eqPage, "Band 1", knob, "Frequenz", 2500.0, 1000.0, { { "eq.band0.freq", 0 } } },
        { eqPage, "Band 1", knob, "Gain", 6.5, 0.0, { { "eq.band0.gainDb", 0 } } },
        { eqPage, "Band 1", knob, "Q", 2.5, 1.0, { { "eq.band0.q", 0 } } },
        { eqPage, "Hochpass", knob, "Frequenz", 150.0, 100.0, { { "highPass.freq", 0 } } },
        { eqPage, "Parametrischer Equalizer", sectionAktiv, "", 0, 0, { { "eq.enabled", kFlip } } },
        { eqPage, "Band 1", button, "Aktiv", 0, 0, { { "eq.band0.enabled", kFlip } } },
        { eqPage, "Hochpass", sectionAktiv, "", 0, 0, { { "highPass.enabled", kFlip } } },
        { eqPage, "Band 1", comboItem, "Tiefpass", 0, 0, { { "eq.band0.type", 4 }, { "eq.band0.enabled", 1 } } },
        { eqPage, "Band 1", comboItem, "Kerbfilter (Notch)", 0, 0, { { "eq.band0.type", 6 }, { "eq.band0.enabled", 1 } } },
        { eqPage, "Hochpass", comboItem, "12 dB/Oktave", 0, 0, { { "highPass.slope", 1 } } },

        // Dynamics: the gate's mode first, from the default voice activation at 90 dB.
        { dynamicsPage, "Mikrofon-Aktivierung / Noise Gate", comboItem, "Sanfter Expander", 0, 0,
          { { "gate.mode", 0 }, { "gate.rangeDb", 18 } } },
        { dynamicsPage, "Mikrofon-Aktivierung / Noise Gate", comboItem, "Sprachaktivierung (hart)", 0, 0,
          { { "gate.mode", 1 }, { "gate.rangeDb", 90 } } },
        { dynamicsPage, "Mikrofon-Aktivierung / Noise Gate", knob, "Schwelle", -30.0, -90.0, { { "gate.thresholdDb", 0 } } },
        { dynamicsPage, "Mikrofon-Aktivierung / Noise Gate", knob, "Verhältnis", 6.0, 4.0, { { "gate.ratio", 0 } } },
        { dynamicsPage, "Mikrofon-Aktivierung / Noise Gate", knob, "Tiefe", 40.0, 0.0, { { "gate.rangeDb", 0 } } },
        { dynamicsPage, "Mikrofon-Aktivierung / Noise Gate", knob, "Attack", 12.0, 5.0, { { "gate.attackMs", 0 } } },
        { dynamicsPage, "Mikrofon-Aktivierung / Noise Gate", knob, "Hold", 400.0, 150.0, { { "gate.holdMs", 0 } } },
        { dynamicsPage, "Mikrofon-Aktivierung / Noise Gate", knob, "Release", 500.0, 200.0, { { "gate.releaseMs", 0 } } },
        { dynamicsPage, "Mikrofon-Aktivierung / Noise Gate", knob, "Hysterese", 6.0, 0.0, { { "gate.hysteresisDb", 0 } } },
        { dynamicsPage, "Mikrofon-Aktivierung / Noise Gate", knob, "Klickfilter", 25.0, 0.0, { { "gate.minOpenMs", 0 } } },
        { dynamicsPage, "Mikrofon-Aktivierung / Noise Gate", knob, "Vorlauf", 20.0, 0.0, { { "gate.lookaheadMs", 0 } } },
        { dynamicsPage, "De-Esser", knob, "Frequenz", 8000.0, 6000.0, { { "deEsser.freq", 0 } } },
        { dynamicsPage, "De-Esser", knob, "Schwelle", -20.0, -60.0, { { "deEsser.thresholdDb", 0 } } },
        { dynamicsPage, "De-Esser", knob, "Intensität", 12.0, 0.0, { { "deEsser.maxReductionDb", 0 } } },
        { dynamicsPage, "Kompressor", knob, "Threshold", -30.0, -60.0, { { "comp.thresholdDb", 0 } } },
        { dynamicsPage, "Kompressor", knob, "Ratio", 8.0, 4.0, { { "comp.ratio", 0 } } },
        { dynamicsPage, "Kompressor", knob, "Attack", 20.0, 10.0, { { "comp.attackMs", 0 } } },
        { dynamicsPage, "Kompressor", knob, "Release", 300.0, 150.0, { { "comp.releaseMs", 0 } } },
        { dynamicsPage, "Kompressor", knob, "Knee", 12.0, 0.0, { { "comp.kneeDb", 0 } } },
        { dynamicsPage, "Kompressor", knob, "Makeup", 6.0, 0.0, { { "comp.makeupDb", 0 } } },
        { dynamicsPage, "Auto-Pegel (Vocal Leveler)", knob, "Zielpegel", -12.0, -40.0, { { "leveler.targetDb", 0 } } },
        { dynamicsPage, "Auto-Pegel (Vocal Leveler)", knob, "Max. Korrektur", 12.0, 0.0, { { "leveler.maxGainDb", 0 } } },
        { dynamicsPage, "Limiter / Clipping-Schutz", knob, "Obergrenze", -3.0, -12.0, { { "limiter.ceilingDb", 0 } } },
        { dynamicsPage, "Limiter / Clipping-Schutz", knob, "Release", 200.0, 80.0, { { "limiter.releaseMs", 0 } } },
        { dynamicsPage, "Limiter / Clipping-Schutz", knob, "Lookahead", 3.0, 0.1, { { "limiter.lookaheadMs", 0 } } },
        { dynamicsPage, "Mikrofon-Aktivierung / Noise Gate", sectionAktiv, "", 0, 0, { { "gate.enabled", kFlip } } },
        { dynamicsPage, "De-Esser", sectionAktiv, "", 0, 0, { { "deEsser.enabled", kFlip } } },
        { dynamicsPage, "Kompressor", sectionAktiv, "", 0, 0, { { "comp.enabled", kFlip } } },
        { dynamicsPage, "Auto-Pegel (Vocal Leveler)", sectionAktiv, "", 0, 0, { { "leveler.enabled", kFlip } } },
        { dynamicsPage, "Limiter / Clipping-Schutz", sectionAktiv, "", 0, 0, { { "limiter.enabled", kFlip } } },
        { dynamicsPage, "Kompressor", button, "Automatisch", 0, 0, { { "comp.autoMakeup", kFlip } } },
        { dynamicsPage, "De-Esser", comboItem, "Breitband", 0, 0, { { "deEsser.mode", 1 } } },
        { dynamicsPage, "Kompressor", comboItem, "Weich (Opto-Stil)", 0, 0, { { "comp.style", 4 } } },
        { dynamicsPage, "Kompressor", comboItem, "Transparent", 0, 0, { { "comp.style", 0 } } },

        // Noise and tone.
        { enhancePage, "Brummfilter", knob, "Oberwellen", 3.0, 1.0, { { "hum.harmonics", 0 } } },
        { enhancePage, "Studio-Enhancer", knob, "Präsenz", 4.0, 0.0, { { "enhancer.presenceDb", 0 } } },
        { enhancePage, "Studio-Enhancer", knob, "Wärme", -3.0, 0.0, { { "enhancer.warmthDb", 0 } } },
        { enhancePage, "Studio-Enhancer", knob, "Bass", 5.0, 0.0, { { "enhancer.bassDb", 0 } } },
        { enhancePage, "Studio-Enhancer", knob, "Brillanz", 2.0, 0.0, { { "enhancer.airDb", 0 } } },
        { enhancePage, "Studio-Enhancer", knob, "Exciter", 0.5, 0.0, { { "enhancer.exciter", 0 } } },
        { enhancePage, "Studio-Enhancer", knob, "Sättigung", 0.3, 0.0, { { "enhancer.saturation", 0 } } },
        { enhancePage, "Brummfilter", sectionAktiv, "", 0, 0, { { "hum.enabled", kFlip } } },
        { enhancePage, "Studio-Enhancer", sectionAktiv, "", 0, 0, { { "enhancer.enabled", kFlip } } },
        { enhancePage, "Brummfilter", comboItem, "60 Hz (Nordamerika)", 0, 0, { { "hum.baseFreq", 60 } } },
        { enhancePage, "Brummfilter", comboItem, "50 Hz (Europa)", 0, 0, { { "hum.baseFreq", 50 } } },
        { enhancePage, "Studio-Enhancer", comboItem, "Band (weich)", 0, 0, { { "enhancer.satType", 1 } } },
        { enhancePage, "Rauschunterdrückung", comboItem, "Klassisch (DSP) – geringere Latenz", 0, 0, { { "noise.engine", 0 } } },
        { enhancePage, "Rauschunterdrückung", comboItem, "KI (RNNoise) – beste Wirkung gegen Tastatur & Hintergrund", 0, 0,
          { { "noise.engine", 1 } } },
        { enhancePage, "Rauschunterdrückung", button, "Stark", 0, 0, { { "noise.level", 3 } } },
        { enhancePage, "Rauschunterdrückung", button, "Aus", 0, 0, { { "noise.level", 0 } } },
        { enhancePage, "Rauschunterdrückung", button, "Leicht", 0, 0, { { "noise.level", 1 } } },
        { enhancePage, "Rauschunterdrückung", button, "Ausgeglichen", 0, 0, { { "noise.level", 2 } } },
    };

    // Counts parameter notifications in `params`. It lives on the stack, so it is removed from the
    // state at the end, before it goes out of scope.
    vlp::test::RecordingListener listener;
    state->addListener (&listener);

    // The pages as the main window makes them, at their indexes.
    MainComponent main (*state, *accountManager, *cloudSync, *updateManager);
    // With the timer stopped, none of the main window's timer callbacks can run between the two
    // records of an edit.
    main.stopTimer();
    Page* page = nullptr;
    // Matches no row's page, so the first row always opens its page; after that a page is opened
    // only when the number changes.
    int pageId = -1;

    for (const auto& row : rows)
    {
        const auto caption = utf8 (row.caption);
        SCOPED_TRACE (juce::String (row.page) + " / " + utf8 (row.section) + " / " + caption);

        // Switching happens before the record is taken and the counter is zeroed, so nothing that
        // showing a page triggers is counted as part of the edit.
        if (row.page != pageId)
        {
            main.showPage (row.page);
            page = main.getPage (row.page);
            ASSERT_NE (page, nullptr);
            pageId = row.page;
        }

        auto* section = findSection (*page, utf8 (row.section));
        ASSERT_NE (section, nullptr);

        // The order matters: clearing the mark applies the current parameters as a preset, so the
        // record and the zeroed counter must come after it to describe the edit alone.
        clearModified();
        const auto before = collectFieldMap (state->getParams());
        listener.params = 0;

        if (row.kind == knob)
        {
            auto* k = vlp::test::findChild<Knob> (*section, caption);
            ASSERT_NE (k, nullptr);
            // A knob belongs to one field, so only the first expected entry is read.
            const auto key = std::string (row.expected[0].key);
            ASSERT_NE (before.at (key), row.value) << "the value must move the field";

            vlp::test::turn (k->slider, row.value);
            auto after = collectFieldMap (state->getParams());
            // Comparing whole sets catches both faults at once: an own key that did not move and a
            // foreign key that did.
            EXPECT_EQ (changedKeys (before, after), std::set<std::string> { key });
            // The slider works in double while fields such as the gate's depth are float, so a
            // value like 0.3 comes back slightly rounded; hence the tolerance.
            EXPECT_NEAR (after.at (key), row.value, 1e-4);
            EXPECT_EQ (listener.params, 1);
            EXPECT_TRUE (state->isModified());

            // The double-click is a second edit with its own baseline: the counter restarts and
            // the record taken after the turn becomes the "before". The event is handed to the
            // slider's handler directly, aimed at its centre.
            listener.params = 0;
            const auto beforeDoubleClick = after;
            k->slider.mouseDoubleClick (test::mouseAt (k->slider, k->slider.getLocalBounds().getCentre().toFloat()));
            after = collectFieldMap (state->getParams());
            EXPECT_EQ (changedKeys (beforeDoubleClick, after), std::set<std::string> { key });
            EXPECT_NEAR (after.at (key), row.doubleClick, 1e-4) << "double-click";
            EXPECT_EQ (listener.params, 1);
            // The shared checks below must not run for knobs, whose expected entries carry 0 as
            // their value.
            continue;
        }

        if (row.kind == sectionAktiv)
        {
            // activeToggle can be reached on a Section whether or not the section offers the
            // switch, so hasToggle is required first.
            ASSERT_TRUE (section->hasToggle);
            vlp::test::click (section->activeToggle);
        }
        else if (row.kind == button)
        {
            auto* b = vlp::test::findChild<juce::Button> (*section, caption);
            ASSERT_NE (b, nullptr);
            vlp::test::click (*b);
        }
        else
        {
            // The combo of the section that offers this item.
            juce::ComboBox* combo = nullptr;
            int id = 0;
            // The search does not stop at a hit, so if two boxes in one section had the same item
            // text, the last would be used; item texts in the table should be unique within their
            // section.
            for (auto* c : vlp::test::findChildren<juce::ComboBox> (*section))
                for (int i = 0; i < c->getNumItems(); ++i)
                    if (c->getItemText (i) == caption)
                    {
                        combo = c;
                        // The item's ID is needed, not its index; JUCE reserves ID 0 for "nothing
                        // selected".
                        id = c->getItemId (i);
                    }
            ASSERT_NE (combo, nullptr);
            vlp::test::choose (*combo, id);
        }

        const auto after = collectFieldMap (state->getParams());
        std::set<std::string> allowed;
        for (const auto& e : row.expected)
        {
            allowed.insert (e.key);
            // For a switch that was on, 1.0 - 1 gives 0; for one that was off, 1.0 - 0 gives 1.
            // Other entries are taken literally.
            const auto wanted = e.value == kFlip ? 1.0 - before.at (e.key) : e.value;
            // Each listed key must hold its wanted value even if it did not move: choosing
            // "Tiefpass" requires the band to be enabled, whether it was before or not.
            EXPECT_NEAR (after.at (e.key), wanted, 1e-4) << e.key;
        }

        const auto changed = changedKeys (before, after);
        // The value checks above also pass when the fields already held the wanted values, so at
        // least one real change is demanded here.
        EXPECT_FALSE (changed.empty()) << "nothing changed: choose a row that moves a field";
        // Changes only have to lie within the allowed keys, not equal them, because a secondary
        // key such as eq.band0.enabled may already have been right.
        for (const auto& key : changed)
            EXPECT_EQ (allowed.count (key), 1u) << "also changed: " << key;
        // One notification is required even where two fields move, such as the gate's mode and
        // depth.
        EXPECT_EQ (listener.params, 1);
        EXPECT_TRUE (state->isModified());
    }

    state->removeListener (&listener);
}

// A click on a block of the signal chain flips exactly its stage's field in one edit; output and virtual microphone
// change nothing but still count as an edit; the noise block goes from any level to off and from off to balanced.
TEST_F (ChainPagesBindingTest, EachSignalChainBlockBypassesExactlyItsStage)
{
    // The noise block appears twice on purpose: the first click takes level 3 to 0, the second
    // takes that 0 to 2. The two entries must stay in this order.
    struct
    {
        // Index into page.blocks, from 0 to 12.
        int block;
        const char* key; // nullptr: no field changes
        double value;
    } const cases[] = {
        { 0, "input.mute", kFlip },        { 1, "highPass.enabled", kFlip }, { 2, "hum.enabled", kFlip },
        { 3, "noise.level", 0 },           { 3, "noise.level", 2 },          { 4, "gate.enabled", kFlip },
        { 5, "leveler.enabled", kFlip },   { 6, "eq.enabled", kFlip },       { 7, "deEsser.enabled", kFlip },
        { 8, "comp.enabled", kFlip },      { 9, "enhancer.enabled", kFlip }, { 10, nullptr, 0 },
        { 11, "limiter.enabled", kFlip },  { 12, nullptr, 0 },
    };

    // Starts the noise stage at a level other than the balanced 2, so that returning to 2 later
    // shows a fixed target and not a remembered level. It runs before the listener is attached.
    state->updateParams ([] (ChainParams& p) { p.noise.level = 3; });

    SignalChainPage page (*state);
    showAlone (page, 1320);
    // Guards the unchecked indexing in the loop, whose highest index is 12.
    ASSERT_EQ (page.blocks.size(), 13u);

    vlp::test::RecordingListener listener;
    state->addListener (&listener);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.block);
        clearModified();
        listener.params = 0;
        const auto before = collectFieldMap (state->getParams());

        auto& block = *page.blocks[(size_t) c.block];
        // Only the release is sent, with no mouseDown before it, so the block has to act on
        // mouseUp alone.
        block.mouseUp (test::mouseAt (block, { 30.0f, 30.0f }));

        const auto after = collectFieldMap (state->getParams());
        const auto changed = changedKeys (before, after);
        if (c.key == nullptr)
            EXPECT_TRUE (changed.empty());
        else
        {
            EXPECT_EQ (changed, std::set<std::string> { c.key });
            // The targets are the whole numbers 0, 1 and 2, which float holds exactly, so the
            // tolerance can be tighter than for the knobs.
            EXPECT_NEAR (after.at (c.key), c.value == kFlip ? 1.0 - before.at (c.key) : c.value, 1e-6);
        }
        // Also applies to blocks 10 and 12, which change no field yet must notify once and set the
        // modified mark.
        EXPECT_EQ (listener.params, 1);
        EXPECT_TRUE (state->isModified());
    }

    state->removeListener (&listener);
}

} // namespace vlp::ui
