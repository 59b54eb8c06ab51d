#pragma once

#include "AppFixture.h"
#include "support/FakeDesktopOpener.h"
#include "support/ScopedFileSizeLimit.h"
#include "support/Signals.h"
#include "ui/Dialogs.h"
#include "ui/Page.h"
#include "ui/widgets/Knob.h"
#include "ui/widgets/LevelMeter.h"
#include "ui/widgets/StatusTile.h"

#include <functional>
#include <vector>

namespace vlp::test
{

//==============================================================================
// Finding and using a page's children as a user would

/** What a user reads on a component: a button's or label's text, a combo's shown text, an editor's text, a tile's
    title, a meter's caption or a knob's caption; else the component's name. */
inline juce::String componentText (juce::Component& component)
{
    if (auto* tile = dynamic_cast<ui::StatusTile*> (&component))
        return tile->title;
    if (auto* knob = dynamic_cast<ui::Knob*> (&component))
        return knob->label.getText();
    if (auto* meter = dynamic_cast<ui::LevelMeter*> (&component))
        return meter->caption;
    if (auto* button = dynamic_cast<juce::Button*> (&component))
        return button->getButtonText();
    if (auto* label = dynamic_cast<juce::Label*> (&component))
        return label->getText();
    if (auto* combo = dynamic_cast<juce::ComboBox*> (&component))
        return combo->getText();
    if (auto* editor = dynamic_cast<juce::TextEditor*> (&component))
        return editor->getText();
    return component.getName();
}

/** Every descendant of root of class T (depth first, in child order) whose text equals the given one; every one of
    class T when the text is empty. */
template <typename T>
std::vector<T*> findChildren (juce::Component& root, const juce::String& text = {})
{
    std::vector<T*> found;
    std::function<void (juce::Component&)> walk = [&] (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* match = dynamic_cast<T*> (child); match != nullptr && (text.isEmpty() || componentText (*child) == text))
                found.push_back (match);
            walk (*child);
        }
    };
    walk (root);
    return found;
}

/** The one descendant of class T with that text; nullptr (and a failed expectation naming it) when there is none or
    more than one. */
template <typename T>
T* findChild (juce::Component& root, const juce::String& text = {})
{
    const auto found = findChildren<T> (root, text);
    EXPECT_EQ (found.size(), 1u) << "children with the text \"" << text << "\"";
    return found.size() == 1 ? found.front() : nullptr;
}

/** A click on the button as the user makes it, run at once: a toggling button changes its state, then its
    onClick and listeners run. A disabled button does nothing. */
inline void click (juce::Button& button)
{
    // The framework's own click message, delivered now instead of through the message queue.
    constexpr int kButtonClickMessage = 0x2f3f4f99;
    static_cast<juce::Component&> (button).handleCommandMessage (kButtonClickMessage);
}

/** Chooses a combo item as the user does (the change handler runs at once). */
inline void choose (juce::ComboBox& combo, int itemId)
{
    combo.setSelectedId (itemId, juce::sendNotificationSync);
}

/** Turns a slider as the user does (the change handler runs at once). */
inline void turn (juce::Slider& slider, double value)
{
    slider.setValue (value, juce::sendNotificationSync);
}

//==============================================================================
// Dialogs, menus and file choosers

/** Keeps every dialog the code under test opens, with its callback, instead of showing it, for its lifetime. A
    test answers a request when it likes: also after it deleted the page that asked. */
class DialogRecorder
{
public:
    DialogRecorder()
    {
        previous = ui::setDialogHandler ([this] (ui::DialogRequest request) { requests.push_back (std::move (request)); });
    }

    ~DialogRecorder() { ui::setDialogHandler (std::move (previous)); }

    /** The newest request of that kind, or nullptr. */
    ui::DialogRequest* last (ui::DialogRequest::Kind kind)
    {
        for (auto it = requests.rbegin(); it != requests.rend(); ++it)
            if (it->kind == kind)
                return &*it;
        return nullptr;
    }

    /** Answers a request as the user would (its callback runs now). */
    static void answer (ui::DialogRequest& request, int choice, const juce::String& text = {}, const juce::File& file = {})
    {
        ASSERT_TRUE (request.callback != nullptr);
        request.callback ({ choice, text, file, { text } });
    }

    /** Answers a text input of several fields with one text per field. */
    static void answerFields (ui::DialogRequest& request, int choice, const juce::StringArray& texts)
    {
        ASSERT_TRUE (request.callback != nullptr);
        request.callback ({ choice, texts[0], {}, texts });
    }

    /** Answers every pending request with "cancel" (choice 0): what happens when the user dismisses them all. */
    void cancelAll()
    {
        for (auto& request : requests)
            if (request.callback)
                request.callback ({});
    }

    std::vector<ui::DialogRequest> requests;

private:
    ui::DialogHandler previous;
};

//==============================================================================
// Sound into the microphone

/**
    Plays a signal into the scripted microphone block by block, as the device would, and runs the engine's one-second
    watchdog after every second of audio, as its timer would. The cable output is read along, so that its FIFO
    neither overflows nor runs dry.
*/
class MicrophoneFeeder
{
public:
    MicrophoneFeeder (AudioEngine& audioEngine, std::vector<TestDevice*>& devices, const juce::String& microphone,
                      const juce::String& cable, int block)
        : engine (audioEngine), live (devices), micName (microphone), cableName (cable), blockSize (block)
    {
    }

    /** Plays whole blocks of the signal (a partial last block is dropped); `afterBlock` runs after each block, e.g. a
        page refresh. Returns the number of blocks played (fewer when the microphone stopped). */
    int play (const Signal& signal, const std::function<void()>& afterBlock = {})
    {
        int blocks = 0;
        for (size_t start = 0; start + (size_t) blockSize <= signal.size(); start += (size_t) blockSize)
        {
            std::vector<float> samples (signal.begin() + (long) start, signal.begin() + (long) start + blockSize);
            if (! pumpOne (samples))
                break;
            ++blocks;
            if (afterBlock)
                afterBlock();
        }
        return blocks;
    }

    /** The rate the microphone runs at (0 while it has not started). */
    double rate() const { return engine.getInputSampleRate(); }

private:
    bool pumpOne (const std::vector<float>& samples)
    {
        auto* mic = running (micName);
        if (mic == nullptr)
            return false;

        std::vector<std::vector<float>> outputs;
        if (! mic->pump ({ samples }, outputs, (int) samples.size()))
            return false;

        if (auto* cable = running (cableName))
        {
            std::vector<std::vector<float>> cableOut (2);
            cable->pump ({}, cableOut, (int) samples.size());
        }

        const double rateNow = rate() > 0.0 ? rate() : 48000.0;
        samplesSinceTick += (double) samples.size();
        if (samplesSinceTick >= rateNow)
        {
            samplesSinceTick -= rateNow;
            engine.timerCallback();
        }
        return true;
    }

    TestDevice* running (const juce::String& name)
    {
        for (auto* device : live)
            if (device->getName() == name && device->getCallback() != nullptr)
                return device;
        return nullptr;
    }

    AudioEngine& engine;
    std::vector<TestDevice*>& live;
    juce::String micName, cableName;
    int blockSize;
    double samplesSinceTick = 0.0;
};

//==============================================================================
/**
    The fixture of every page test: the application's state on a scripted microphone ("Test Mic") and cable
    ("CABLE Input (Test)"), the account services, German and the light palette, message boxes recorded, dialogs
    kept, the desktop opener faked. openDevices starts microphone and cable at a rate (44100 or 48000 Hz) through
    the state as the devices page would; a MicrophoneFeeder then plays sound into it.
*/
class PageFixture : public AppFixture
{
protected:
    static constexpr int kBlock = 480;
    static inline const juce::String kMic = "Test Mic";
    static inline const juce::String kCable = "CABLE Input (Test)";

    /** Both devices offer the rate; the engine opens them there through the state. */
    void openDevices (double rate)
    {
        for (auto& type : types)
            for (auto& device : type.script->devices)
            {
                device.rates.addIfNotAlreadyThere (rate);
                device.defaultRate = rate;
                device.bufferSizes.addIfNotAlreadyThere (kBlock);
            }
        engine->setAudioSettings (rate, kBlock);
        state->setInputDevice (kMic);
        state->setCableDevice (kCable);
        state->setCableRouting (true);
        engine->timerCallback();
        dispatchPendingMessages();
    }

    MicrophoneFeeder feeder() { return MicrophoneFeeder (*engine, live, kMic, kCable, kBlock); }

    /** Records into the recordings folder until the disk (as the write calls see it) is full: the engine's watchdog
        stops the recording and keeps its message until the recording page takes it. No message is dispatched
        meanwhile, so nothing else meets the full disk. */
    void recordUntilTheDiskIsFull()
    {
        openDevices (48000.0);
        auto mic = feeder();
        ASSERT_EQ (engine->startRecording (state->getRecordingsFolder()), juce::String());
        ScopedFileSizeLimit fullDisk (100000); // about 0.7 s of each track
        mic.play (sine (200.0, 0.3, 3.0));
        for (int i = 0; i < 500 && engine->isRecording(); ++i)
        {
            juce::Thread::sleep (10);
            engine->timerCallback();
        }
        ASSERT_FALSE (engine->isRecording());
        ASSERT_TRUE (engine->hasRecordingFailure());
    }

    /** Records into a folder on a "stick" that is deleted under the recording: within seconds the engine's watchdog
        stops the recording, saves both tracks in the default recordings folder and keeps its message until the
        recording page takes it. Returns the folder that went. */
    juce::File recordUntilTheFolderVanishes()
    {
        openDevices (48000.0);
        auto mic = feeder();
        const auto stick = state->getRecordingsFolder().getSiblingFile ("Stick");
        const auto target = stick.getChildFile ("Aufnahmen");
        EXPECT_EQ (engine->startRecording (target, AppState::getDefaultRecordingsFolder()), juce::String());
        mic.play (sine (200.0, 0.3, 1.0));
        EXPECT_TRUE (stick.deleteRecursively());
        mic.play (sine (200.0, 0.3, 0.5));
        for (int i = 0; i < 1000 && engine->isRecording(); ++i)
        {
            juce::Thread::sleep (10);
            engine->timerCallback();
        }
        EXPECT_FALSE (engine->isRecording());
        EXPECT_TRUE (engine->isRecordingFolderLost());
        return target;
    }

    /** Shows a page alone, at the size the main window gives it (content width + scroll bar). */
    static void showAlone (ui::Page& page, int contentWidth, int height = 860)
    {
        page.setSize (contentWidth + ui::Page::kScrollBarThickness, height);
        page.setVisible (true);
        page.paramsChanged();
    }

    FakeDesktopOpener opener;
    DialogRecorder dialogs;
};

} // namespace vlp::test
