#pragma once

#include "audio/OutputFifo.h"
#include "audio/RecordingFile.h"
#include "audio/TripleBuffer.h"
#include "dsp/ChainParams.h"
#include "dsp/DspChain.h"
#include "dsp/NoiseProfile.h"
#include "dsp/TrackDelay.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace vlp
{

class DeviceListCache;
class PreviewReadAhead;
class StreamedTake;

/** True when the name holds a virtual-cable playback marker ("CABLE Input" and its variants), ignoring case. */
bool isCableDeviceName (const juce::String& name);

/** True when the name holds "Lautsprecher" or "Speaker" and no headphone word, ignoring case. */
bool isLoudspeakerName (const juce::String& name);

/** The manager's available device type whose name equals typeName; nullptr when there is none. */
juce::AudioIODeviceType* findDeviceType (juce::AudioDeviceManager& manager, const juce::String& typeName);

/** The name of the manager's current device; empty when none is open. */
juce::String getCurrentDeviceName (juce::AudioDeviceManager& manager);

/** Audio thread: gives a chain's noise suppressor a handed-in profile; an empty one makes it forget the old. */
void handOverNoiseProfile (DspChain& chain, const NoiseProfile& profile) noexcept;

/** The one clock of the producer's block times and the consumers' reads, in seconds. */
double nowSeconds() noexcept;

/** What the preview player plays on the monitor output. */
enum class PreviewSource : int
{
    takeA = 0, // the unprocessed take
    takeB = 1, // the processed take
    live = 2   // take A through the preview chain with the current parameters
};

/**
    The audio engine: the microphone, the virtual-cable output and the monitor output, each on its
    own device manager (so each may run on its own clock), the live voice chain on the microphone's
    thread, the lock-free hand-offs between the threads, the one-second device watchdog, two-track
    recording, captures and the A/B preview player.

    Every public operation runs on the message thread unless its comment says otherwise. The audio
    threads only try locks, never wait for them, and allocate nothing.
*/
class AudioEngine : public juce::Timer, public juce::ChangeListener
{
public:
    /** A snapshot of the devices and the signal path, copied by value for the interface. */
    struct Status
    {
        bool inputOpen = false;         // the input plays under the configured name
        bool inputLost = false;         // the configured input vanished or was replaced
        juce::String inputDevice;       // name of the playing input
        juce::String inputError;        // result of the last setInputDevice
        double inputSampleRate = 0.0;   // Hz
        int bufferSize = 0;             // samples
        int inputChannels = 0;          // active input channels
        int bitDepth = 0;               // bits
        bool cablePresent = false;      // some output device carries a cable name (or the demo runs)
        bool cableOpen = false;         // the cable plays under the configured name
        juce::String cableDevice;       // configured cable name
        juce::String cableError;        // result of the last setCableDevice
        double cableSampleRate = 0.0;   // Hz, 0 while closed
        int cableChannels = 0;          // channels of the open cable output: 1 a mono cable, 0 while closed
        bool monitorOpen = false;       // the monitor plays under the configured name
        juce::String monitorDevice;     // configured monitor name
        juce::String monitorRefusal;    // German text when the chosen monitor is the virtual cable and stays closed
        double monitorSampleRate = 0.0; // Hz, 0 while closed
        float totalLatencyMs = 0.0f;    // input + chain + cable buffer + cable output
        float monitorLatencyMs = 0.0f;  // monitor buffer + input + chain + monitor output
        float chainLatencyMs = 0.0f;    // the live chain's delay
        float cableBufferMs = 0.0f;     // smoothed fill of the cable FIFO
        float dspLoad = 0.0f;           // 0..1 of the microphone block's time budget
        int underruns = 0;              // cable FIFO + monitor FIFO
        int deviceOverruns = 0;         // the input device's own count
        int cableDeviceUnderruns = 0;   // the cable output device's own count (the server found its buffer empty)
        bool digitalSilence = false;    // more than 10 s of exact zeros from an open input
        juce::String recordingWarning;  // German text when the current or last recording lost samples, or was
                                        // stopped by its disk (until that message was taken)
        bool recordingStopped = false;  // a full disk stopped the last recording and its message was not taken yet
        bool recordingFolderLost = false; // the stop was for files no longer reachable under their names
    };

    /**
        Creates the device types one device manager offers, in the order the settings list them.
        Called once per manager at construction and again whenever a fresh scan is needed (some
        types scan their devices only once per object).
    */
    using DeviceTypeFactory = std::function<std::vector<std::unique_ptr<juce::AudioIODeviceType>>()>;

    /** The system's device types: JACK, PipeWire's own graph, the desktop's sound server through libpulse
        (PulseAudio, or PipeWire's pulse server) and ALSA.
        No device is opened. */
    AudioEngine();

    /** The device types made by factory instead of the system's (tests script their own). */
    explicit AudioEngine (DeviceTypeFactory factory);

    ~AudioEngine() override;

    /** Called on the message thread after each open through the three setters and after each change notice. */
    std::function<void()> onDevicesChanged;

    //==============================================================================
    // Devices

    juce::StringArray getDeviceTypeNames();
    /** The type the engine opens its devices on; chosen at the first call that needs a device (the choice asks the
        sound servers, which the program's start does not wait for). */
    juce::String getDeviceTypeName();
    void setDeviceType (const juce::String& typeName);

    juce::StringArray getInputDeviceNames();
    /** The microphones the engine's device type lists (a device may be open on a fallback type meanwhile). */
    juce::StringArray getInputDeviceNamesOfType();
    juce::StringArray getOutputDeviceNames();
    juce::String findCableDevice();

    void setAudioSettings (double sampleRate, int bufferSize);
    double getWantedSampleRate() const { return requestedSampleRate; }
    int getWantedBufferSize() const { return requestedBufferSize; }

    /** Each returns a German error text, empty on success; an empty name closes that device. */
    juce::String setInputDevice (const juce::String& name);
    juce::String setCableDevice (const juce::String& name);
    juce::String setMonitorDevice (const juce::String& name);
    void closeCableDevice();

    /** The stored microphone could not be opened: runs on fallback (the device type's default microphone) for now,
        while the watchdog looks for the stored one at its normal pace and takes it when it is listed again.
        Choosing a microphone ends the wait. */
    void useFallbackInput (const juce::String& storedName, const juce::String& fallbackName);
    juce::String getAwaitedInputDevice() const { return awaitedInputName; }

    /** Opens no device now: while cable routing is on and no cable is open, the watchdog looks for the cable at
        its normal pace (by this name, or with an empty name the first output findCableDevice would find) and
        opens it when it appears. A cable made after the program started is thus used without a restart. */
    void awaitCableDevice (const juce::String& name);

    //==============================================================================
    // Routing, written by AppState; each takes effect from the next block.

    void setCableRouting (bool shouldRoute);
    void setMonitoring (bool shouldMonitor);
    void setMonitorProcessed (bool processed);
    void setMonitorVolume (float linearGain);
    bool isCableRouting() const { return cableRouting.load(); }
    bool isMonitoring() const { return monitoring.load(); }
    bool isMonitorProcessed() const { return monitorProcessed.load(); }
    float getMonitorVolume() const { return monitorVolume.load(); }

    //==============================================================================
    // Parameters and meters

    /** Message thread: hands a learned noise profile (power per bin) to the live and the preview chain. */
    void setNoiseProfile (const std::vector<float>& noisePower);

    /** The live chain's meters, written by the microphone's thread and read without locks. */
    DspChain::Meters& getMeters() noexcept { return liveChain.getMeters(); }
    const DspChain& getLiveChain() const noexcept { return liveChain; }

    /** Any thread: the newest 4096 unprocessed or processed samples, oldest first. */
    static constexpr int kRecentSamples = 4096;
    void copyRecentSamples (float* destination, bool processed) const noexcept;

    /** The microphone's rate, set at each start; 0 until the microphone has started once. */
    double getInputSampleRate() const noexcept { return inputSampleRate.load(); }

    //==============================================================================
    // Status

    Status getStatus();
    bool isCableOpen() const noexcept { return status.cableOpen; }

    //==============================================================================
    // Recording, captures and the A/B preview

    /** Records into folder. rescueFolder: where the files are saved when their names no longer lead to them while
        recording (the folder deleted, its disk unmounted); the home folder when it cannot be had. */
    juce::String startRecording (const juce::File& folder, const juce::File& rescueFolder = {});
    void stopRecording();
    void setRecordingPaused (bool shouldPause);
    bool isRecordingPaused() const;
    bool isRecording() const;
    double getRecordedSeconds() const;
    /** Microphone blocks missing from both tracks because a recording writer's buffer was full. */
    int getRecordingDroppedBlocks() const noexcept { return recordingDroppedBlocks.load(); }
    /** Samples missing from the recording because a writer refused them (a slow disk). */
    std::int64_t getRecordingDroppedSamples() const noexcept { return recordingDroppedSamples.load(); }
    /** Message thread: when a write to a recording's files failed (a full disk), stops the recording, cuts both
        files to the samples both hold, with valid headers, and keeps a message for takeRecordingFailure. The same
        when the files can no longer be reached under their names (their folder deleted, their disk unmounted; a
        write into them still succeeds): what the still open files hold is saved in the rescue folder, both tracks
        alike. True when it stopped one. The watchdog calls it every second; a page that shows the recording may
        call it sooner. */
    bool stopRecordingAfterWriteFailure();
    /** The German message of the last recording that a failed write stopped, once; empty when there is none.
        Until it is taken the status says so (recordingStopped and recordingWarning), wherever the user is. */
    juce::String takeRecordingFailure();
    /** True while the message of a recording a failed write stopped waits to be taken. */
    bool hasRecordingFailure() const noexcept { return recordingFailure.isNotEmpty(); }
    /** True while that message is about files no longer reachable under their names, not a full disk. */
    bool isRecordingFolderLost() const noexcept { return hasRecordingFailure() && recordingFolderLost; }
    /** True while a recording writes into this file (the page then leaves its header alone). */
    bool isRecordingInto (const juce::File& file) const;
    /** A German warning when the recording folder has room for less than a few minutes of both tracks at the
        microphone's rate, else empty. freeBytes < 0: asks the folder's file system. */
    juce::String describeRecordingSpace (const juce::File& folder, std::int64_t freeBytes = -1) const;
    /** The buffer of each recording writer in samples (65536), for recordings started from now on;
        tests imitate a slow disk with a small one. */
    void setRecordingWriterBufferSize (int samples);

    void startCapture (double seconds);
    float getCaptureProgress() const;
    bool isCaptureArmed() const;
    /** Ends the capture and hands over what it gathered; the capture's holder (if any) lets go of it. */
    std::vector<float> takeCapture();

    /** Message thread: the one capture is held by whoever started it through here, alone, until it is taken. Starts
        a capture for `holder` (the name the user knows it by) and returns an empty string; while another holder's
        capture runs or waits to be taken it starts nothing and returns that holder's name. */
    juce::String startCaptureFor (const juce::String& holder, double seconds);

    /** Message thread: who holds the capture now (empty when nobody does). */
    const juce::String& getCaptureHolder() const noexcept { return captureHolder; }

    void setPreviewTake (std::vector<float> takeA, std::vector<float> takeB, double sampleRate);

    /** Allocates floats without zeroing them: the live buffer of a long take is written before it is read, so
        clearing hundreds of megabytes on the message thread at every hand-over would be wasted time. */
    struct UninitialisedFloats : std::allocator<float>
    {
        template <typename U>
        struct rebind
        {
            using other = std::conditional_t<std::is_same_v<U, float>, UninitialisedFloats, std::allocator<U>>;
        };
        using std::allocator<float>::allocator;
        void construct (float*) noexcept {}
        void construct (float* p, float value) noexcept { *p = value; }
    };
    using LiveBuffer = std::vector<float, UninitialisedFloats>;

    /** The buffers a hand-over replaced. */
    struct RetiredPreview
    {
        std::vector<float> takeA, takeB;
        LiveBuffer live;
    };

    /** setPreviewTake that hands the replaced buffers back instead of freeing them, so that a caller with long
        takes can free them on another thread. */
    RetiredPreview replacePreviewTake (std::vector<float> takeA, std::vector<float> takeB, double sampleRate);

    /** Plays a pair straight from its WAV files instead of from memory (a take too long to hold): a thread of the
        player's own reads the seconds ahead of the play position with ordinary reads, so playing costs the process
        a few seconds of memory whatever their length, and the monitor thread never waits for the disk (just after a
        seek it plays silence until they are read). Take B's file gives the length (what it really holds, whatever
        its header claims); take A's is read as far as it holds and is silent beyond; a take A file that cannot be
        read plays take B in its place. A file shortened meanwhile is silent past its new end. Stops the preview like
        setPreviewTake. False (and nothing to play) when take B's file cannot be read. */
    bool playPreviewFromFiles (const juce::File& fileA, const juce::File& fileB, double sampleRate,
                               RetiredPreview* retired = nullptr);

    /** True when the next `seconds` from the play position of the chosen source are in memory: always for takes
        held in memory; for takes played from their files once the read-ahead has read them (tests wait for it). */
    bool isPreviewReadAhead (double seconds) const;

    /** The samples the chosen source's take still holds: less than getPreviewLength once another program shortened
        the file it plays from (silent from there on). */
    std::int64_t getPreviewHeldNow() const;

    /** The loaded take's length in samples (0 when nothing is loaded). */
    std::int64_t getPreviewLength() const noexcept { return previewLength.load(); }
    void startPreview (bool loop);
    void stopPreview();
    bool isPreviewPlaying() const;
    void seekPreview (double fraction);
    double getPreviewProgress() const;
    void setPreviewSource (PreviewSource source);
    PreviewSource getPreviewSource() const;
    void setPreviewGains (float gainA, float gainB);
    /** The gains of take A and take B last set (linear). */
    std::pair<float, float> getPreviewGains() const { return { previewGainA.load(), previewGainB.load() }; }
    void restartPreviewRender();

    /** Monitor thread only: the live preview's sample at take position pos, latency-aligned with take A. */
    float renderPreviewLiveSample (double pos) noexcept;

    //==============================================================================
    // Screenshot mode

    /** Feeds seconds of a synthetic voice through the microphone block on the calling thread. From the first call
        on the engine shows the demo's own devices: the device lists hold the demo microphone and headphones and
        both sides of the cable, and the status names them. */
    void runDemoInput (double seconds);

    /** Feeds the synthetic voice on (as runDemoInput) to the middle of the next syllable inside a phrase that the
        chain lets through, so that the meters read next show the voice coming in and going out, wherever the
        demo's phrases stood. Bounded (some 40 syllables). */
    void runDemoInputToVoice();

    /** The demo's microphone and its cable output, as the lists and the status name them. The microphone's name is
        "USB-Mikrofon" unless set for the language the demo is shown in; a demo running already takes the new name. */
    juce::String getDemoMicrophoneName() const { return demoMicrophoneName; }
    void setDemoMicrophoneName (const juce::String& name);
    static juce::String demoCableName();

    /** The demo's headphones as the output list names them: "Kopfhörer" unless set for the demo's language. */
    juce::String getDemoHeadphonesName() const { return demoHeadphonesName; }
    void setDemoHeadphonesName (const juce::String& name);

    /** While the demo runs, the device types and the type in use are those of a PipeWire desktop, whatever this
        machine offers: the types in their order of preference there, "PipeWire" chosen. */
    static juce::StringArray demoDeviceTypeNames();

    //==============================================================================
    // Audio-thread entry points (public for the device callbacks and for tests)

    void processInputBlock (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                            int numSamples) noexcept;
    void renderCableBlock (float* const* outputs, int numOutputs, int numSamples) noexcept;
    void renderMonitorBlock (float* const* outputs, int numOutputs, int numSamples) noexcept;
    /** The preview player's part of a monitor block: the chosen source at the play position (monitor thread). */
    void renderPreviewBlock (float* const* outputs, int numOutputs, int numSamples) noexcept;

    /** The run of exact zeros after samples more zeros: it stops at the largest int instead of wrapping. */
    static constexpr int extendZeroRun (int run, int samples) noexcept
    {
        return run > INT_MAX - samples ? INT_MAX : run + samples;
    }

    //==============================================================================
    // Framework callbacks (message thread)

    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** The parameter hand-offs: AppState writes each publication into the live, then the preview buffer. */
    TripleBuffer<ChainParams>& getLiveParams() noexcept { return liveParams; }
    TripleBuffer<ChainParams>& getPreviewParams() noexcept { return previewParams; }

    static constexpr int kMaxBlock = 16384; // samples; longer device blocks are cut into sub-blocks
    static constexpr int kRingSize = 8192;  // samples per sample ring
    static constexpr int kLiveRingSize = 16384;     // samples of the live preview kept: a power of two
    static constexpr int kLiveHeadroomSamples = 4096; // samples the live preview runs on beyond take A and its latency

private:
    struct InputCallback : juce::AudioIODeviceCallback
    {
        explicit InputCallback (AudioEngine& e) : engine (e) {}
        void audioDeviceIOCallbackWithContext (const float* const* in, int numIn, float* const* out, int numOut,
                                               int numSamples, const juce::AudioIODeviceCallbackContext&) override;
        void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
        void audioDeviceStopped() override;
        void audioDeviceError (const juce::String& message) override;
        AudioEngine& engine;
    };

    struct OutputCallback : juce::AudioIODeviceCallback
    {
        OutputCallback (AudioEngine& e, bool isMonitor) : engine (e), monitor (isMonitor) {}
        void audioDeviceIOCallbackWithContext (const float* const* in, int numIn, float* const* out, int numOut,
                                               int numSamples, const juce::AudioIODeviceCallbackContext&) override;
        void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
        void audioDeviceStopped() override {}
        AudioEngine& engine;
        const bool monitor;
    };

    juce::String openInput (const juce::String& name); // setInputDevice without ending a fallback
    juce::String openDevice (juce::AudioDeviceManager& manager, const juce::String& name, bool isInput,
                             juce::AudioIODeviceCallback& callback);
    juce::String applyDeviceSetup (juce::AudioDeviceManager& manager, const juce::String& name, bool isInput,
                                   const juce::String& typeName);
    bool handleDeviceChange (juce::AudioDeviceManager& manager, const juce::String& configuredName);
    bool updateMonitorStatus(); // the status's monitor fields from the device as it is now; true when it plays
    static std::vector<std::unique_ptr<juce::AudioIODeviceType>> createSystemDeviceTypes();
    void installDeviceTypes (juce::AudioDeviceManager& manager);
    void refreshDeviceTypes (juce::AudioDeviceManager& manager, const juce::String& typeName, const juce::String& name,
                             bool isInput);
    juce::StringArray scanDeviceNames (const juce::String& typeName, bool wantInputs);
    juce::String chooseInitialDeviceType();
    juce::StringArray getMachineDeviceTypeNames(); // the types this machine offers, in the order added
    void ensureDeviceType();
    juce::StringArray getFallbackTypes (const juce::String& typeName);
    bool isListed (const juce::String& name, bool isInput);
    void updateCablePresence (const juce::StringArray& outputNames);

    void inputAboutToStart (juce::AudioIODevice* device);
    void inputStopped();
    void inputError (const juce::String& message);
    void outputAboutToStart (juce::AudioIODevice* device, bool monitor);
    void logDeviceOpened (const juce::String& role, const juce::String& name, juce::AudioDeviceManager& manager);
    bool lookForCable (const juce::StringArray& outputNames);
    void prepareDemoInput();
    /** Prepares the live chain for a rate, and the original track's delay for the chain's largest latency there
        (message thread, while no microphone block runs). */
    void prepareLiveChain (double rate, int block);

    /** Monitor thread, preview lock held: take B's (or take A's) sample k; 0 beyond what the take holds. */
    float previewSample (bool fromTakeB, std::uint64_t k) const noexcept;
    /** The take played from its file that the chosen source reads (live: take A); nullptr for takes in memory. */
    const StreamedTake* chosenFileTake() const;
    /** Message thread, preview lock held: the rest of a hand-over (rate, position, chain, live ring). */
    void preparePreviewLocked (double sampleRate);

    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> createRecordingWriter (const juce::File& file);
    void keepWhatBothTracksHold();
    std::int64_t cutBothTracksAlike (bool& cut);
    bool recordingFilesReachable();
    void rescueUnreachableRecording();
    void writeRecordingBlock (const float* unprocessed, const float* processed, int numSamples) noexcept;
    juce::String getRecordingWarning() const;

    DeviceTypeFactory deviceTypeFactory;
    std::unique_ptr<DeviceListCache> listCache; // the system's types only (a test's types are scanned each time)

    // 2. One device manager per device, so each device may run on its own clock.
    juce::AudioDeviceManager inputManager, cableManager, monitorManager;

    // 3. Device callbacks.
    InputCallback inputCallback{*this};
    OutputCallback cableCallback{*this, false};
    OutputCallback monitorCallback{*this, true};

    // 4. Configuration (message thread).
    juce::String deviceTypeName;
    bool deviceTypeChosen = false; // chooseInitialDeviceType has run (at the first call that needs a device)
    juce::String inputDeviceName, cableDeviceName, monitorDeviceName;
    double requestedSampleRate = 48000.0; // Hz
    int requestedBufferSize = 256;        // samples

    // 5. Status record (message thread).
    Status status;
    bool cablePresenceKnown = false; // status.cablePresent holds a scan result
    int watchdogTicks = 0;

    // 6. Device flags, written by the start, stop and error handlers, read by the blocks and the watchdog.
    std::atomic<bool> inputRunning{false};
    std::atomic<bool> inputErrorFlag{false};
    std::atomic<bool> cableActive{false};
    std::atomic<bool> monitorActive{false};
    std::atomic<double> inputSampleRate{0.0}; // Hz, written by the input start and the watchdog

    // 7. Watchdog counters.
    std::atomic<std::uint64_t> inputCallbackCount{0}; // written by the microphone's thread
    std::uint64_t callbackCountSeen = 0;
    int ticksWithoutCallbacks = 0;
    int inputAbsentTicks = 0; // cadence of the missing-microphone rescan
    int cableAbsentTicks = 0; // cadence of the missing-cable rescan
    int inputLostTicksLeft = 0; // ticks of rescanning every tick after the microphone was lost
    int cableLostTicksLeft = 0; // the same for the cable
    bool cableAwaited = false;  // the watchdog opens a cable that appears (awaitCableDevice)
    bool monitorWasOpen = false; // for the log line when the monitor goes
    juce::String awaitedInputName;   // the stored microphone while a fallback runs (useFallbackInput)
    bool awaitedInputTried = true;   // it was tried since it was last seen unlisted
    int inputReopenPauseTicks = 0;   // after a listed microphone failed to open, ticks before the next try

    // 8. The live chain and its hand-offs (microphone thread reads).
    DspChain liveChain;
    TripleBuffer<ChainParams> liveParams;
    TripleBuffer<NoiseProfile> liveNoiseProfile;

    // 9. Microphone block state.
    std::unique_ptr<float[]> processedScratch, unprocessedScratch; // kMaxBlock samples each
    // The original track as it is recorded: the unprocessed voice delayed by the live chain's latency, so that
    // both tracks of a take line up. The delay runs on every block (sized by each prepare of the live chain for its
    // largest latency), so a recording starts with the voice the processed track's first samples came from.
    TrackDelay originalDelay;                 // microphone thread (prepared on the message thread)
    std::unique_ptr<float[]> originalScratch; // kMaxBlock samples
    bool demoMode = false;
    juce::String demoMicrophoneName { "USB-Mikrofon" };
    juce::String demoHeadphonesName { juce::String::fromUTF8 ("Kopfhörer") };
    double demoSampleCounter = 0.0;
    int subBlockLimit = kMaxBlock;
    juce::AudioProcessLoadMeasurer loadMeasurer;
    std::atomic<int> allZeroRun{0}; // samples; saturates instead of wrapping

    // 10. Output FIFOs.
    OutputFifo cableFifo, monitorFifo;

    // 11. Routing, written by AppState.
    std::atomic<bool> cableRouting{true};
    std::atomic<bool> monitoring{false};
    std::atomic<bool> monitorProcessed{true};
    std::atomic<float> monitorVolume{0.8f}; // linear gain

    // 12. Output scratches and the outputs' rates (written by their start handlers).
    std::unique_ptr<float[]> cableScratch, monitorScratch; // kMaxBlock samples each

    /** Where an output runs in the microphone's own cycle, after it and on its thread (one node in PipeWire's
        graph), the microphone's block goes to it as it is: no FIFO, no resampling, no second clock. */
    struct CycleHandOff
    {
        /** Microphone thread: the block's samples from `offset` on. */
        void put (const float* samples, int offset, int count) noexcept;
        /** Output thread, same cycle: the block into `destination` (n samples, silence where the microphone gave
            fewer); the samples the microphone gave. Each block is played once. */
        int take (float* destination, int n) noexcept;

        std::atomic<bool> active{false}; // set by the start handlers
        std::unique_ptr<float[]> block{new float[kMaxBlock]()};
        std::atomic<int> frames{0};
        std::atomic<int> shortfalls{0}; // blocks an output found short while the microphone ran
    };
    CycleHandOff cableHandOff, monitorHandOff;

    /** Message thread, in the start handlers: which outputs now run in the microphone's cycle. */
    void updateCycleHandOffs();

    /** An output's thread: the voice for n samples, from its FIFO or from the microphone's block of this cycle. */
    void readVoice (OutputFifo& fifo, CycleHandOff& handOff, float* destination, int n) noexcept;
    std::atomic<double> cableOutputRate{48000.0};
    std::atomic<double> monitorOutputRate{48000.0};

    // 13. Sample rings for meters and spectra (microphone thread writes, any thread copies).
    std::array<std::atomic<float>, kRingSize> unprocessedRing{};
    std::array<std::atomic<float>, kRingSize> processedRing{};
    std::atomic<int> ringIndex{0};

    // 14. Capture and recording. The recorder thread is declared before the writers so that
    //     any writer still installed is deleted while the thread exists.
    juce::TimeSliceThread recorderThread{"Vellora Recorder"};
    std::vector<float> captureBuffer;
    std::atomic<int> captureWriteIndex{0};
    std::atomic<bool> captureArmed{false};
    juce::SpinLock captureLock; // guards the capture buffer and index and the two writers
    std::atomic<bool> recordingWriteFailed{false}; // set by the writers' streams (recorder thread), before them
    juce::String captureHolder;  // message thread only: who started the capture that has not been taken yet
    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> unprocessedWriter, processedWriter;
    std::atomic<bool> recording{false};
    std::atomic<bool> paused{false};
    std::atomic<std::int64_t> recordedSamples{0};
    std::atomic<int> recordingDroppedBlocks{0};
    std::atomic<std::int64_t> recordingDroppedSamples{0};
    std::unique_ptr<float[]> pendingProcessed{new float[kMaxBlock]()}; // a refused processed block (captureLock)
    int pendingProcessedCount = 0;                                     // samples in it (captureLock)
    int recordingWriterBufferSamples = 65536;                          // message thread
    juce::File processedFile, unprocessedFile;
    RecordingFile unprocessedHold, processedHold; // the two files held open and locked while recording
    juce::File rescueFolder;                      // where files no longer reachable are saved
    juce::uint32 reachCheckedAtMs = 0;            // when the files' names were last checked
    juce::String recordingFailure; // message thread
    bool recordingFolderLost = false; // message thread: recordingFailure is about unreachable files

    // Preview player (monitor thread plays; message thread loads and steers).
    juce::SpinLock previewLock; // guards the takes and the live buffer
    std::vector<float> takeA, takeB;
    double takeRate = 48000.0; // Hz
    std::atomic<bool> previewPlaying{false};
    std::atomic<bool> previewLoop{true};
    std::atomic<int> previewSource{(int)PreviewSource::takeB};
    std::atomic<double> previewPosition{0.0}; // take samples
    std::atomic<float> previewGainA{1.0f}, previewGainB{1.0f};
    DspChain previewChain;
    TripleBuffer<ChainParams> previewParams;
    TripleBuffer<NoiseProfile> previewNoiseProfile;
    // Takes played from their files, read ahead on the read-ahead thread (shared with it); used while takeA is
    // empty and fileTakeB holds a take. fileTakeA may be fileTakeB itself.
    std::shared_ptr<StreamedTake> fileTakeA, fileTakeB;
    std::atomic<std::int64_t> previewLength{0}; // samples of the loaded take (message thread writes, under the lock)
    std::unique_ptr<PreviewReadAhead> previewReadAhead; // created with the first take played from its files
    // Take A through the preview chain, latency included: a ring of the last kLiveRingSize samples, indexed by the
    // processed count (the player reads at most the chain's latency and a few blocks behind it).
    LiveBuffer liveBuffer;
    std::uint64_t processedCount = 0; // samples of the live buffer processed so far
    std::atomic<bool> resyncRequest{true};

    JUCE_DECLARE_NON_COPYABLE (AudioEngine)
};

} // namespace vlp
