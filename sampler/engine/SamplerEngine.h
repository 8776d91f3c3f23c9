#pragma once
// "@Sampler", the oscillator module that plays multisamples. For every note it picks regions of
// its multisample by trigger kind, key and velocity, applies round robin, velocity and key
// crossfades and choke groups, and starts one region player per chosen region inside the module
// voice of the note (Sampler::Voice).
//
// Parameters after the oscillator base's 0 to 10: 11 "Reverse" (a voice whose copy is above 0.5
// plays every region against its own direction), 12 to 15 "Unused".
//
// Handing regions to the audio thread: the multisample is edited on the main thread only. Every
// change is published as an immutable RegionSnapshot (regions, groups, flags, each region's
// description, package and preloaded head) by one atomic pointer swap. The audio thread adopts the
// newest snapshot when it selects regions and holds it (counted) while it is current; each player
// holds the snapshot of its region (counted) until it is given back, and reports its position into
// storage of that snapshot. Retired snapshots are deleted on the main thread once no use is left
// and no adoption that began before the swap is still under way. So adding regions or loading
// another multisample while notes sound is safe, and nothing is freed on the audio thread.
//
// Heads: every region's head for its own direction is preloaded while the module is attached.
// A note plays against that direction when its copy of Reverse is above 0.5, and Reverse can reach
// the note with no change on the main thread: through a modulation link, or from a host parameter
// whose change a block applies just before the note. So while Reverse is not 0, is the target of a
// link or is driven by a host parameter, every region also holds the head of the other direction.
// The main thread looks whenever Reverse is set there, at state reads and, for links, at a timer.
//
// The round-robin tracker and the ping-pong direction are audio-thread state: a snapshot of the
// same multisample takes over the tracker, one of another multisample starts afresh.
//
// Scripts edit the main-thread multisample only (Krv::Region script objects point into its region
// list). Whatever replaces or grows that list (a region added, another multisample, a state read,
// the module leaving its instance or dying) first cuts off every Region script object of the
// module, so no script ever reaches a moved or freed region.
//
// Audition plays one region's whole sample: the module asks the audio thread, through the
// plug-in's audio-thread queue, to start an audition's note on its layer at the sample's root key.
// The queued call goes through a process-wide relay that knows the live modules, so a module
// deleted before the call runs is simply not found. The audition's note ends when the module's
// voice that plays it ends (its sample has played, or the voice was stopped), at once when no
// voice of the module takes it, or at the next audition, whichever comes first. It is a note of
// its own beside the player's (KrvLayer::startAudition): it counts as no held note, and its end
// releases its voice alone, so a player holding the same key keeps the note, and no release
// region plays for the audition's end.
//
// Threads: construction, state, loading, region edits, publishing and collecting on the main
// thread; selection, triggering, the voices and the audition note on the audio thread of the
// module's instrument.
#include "engine/osc/KrvOsc.h"
#include "framework/display/ISampleDataProviderInterface.h"
#include "framework/events/Delegate.h"
#include "framework/host/IHostPlugin.h"
#include "framework/thread/OfflineWait.h"
#include "sampler/engine/RegionSnapshot.h"
#include "sampler/multisample/MIDINote.h"
#include "sampler/multisample/MultiSample.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct duk_hthread; // a script context (duk_context)

namespace Krv {

class KrvExpansion;
class SamplerVoice;

namespace Sampler {

class Voice;

class Engine : public KrvOsc, public Sunfold::ISampleDataProviderInterface {
public:
    static constexpr int kReverse = 11;
    static constexpr int kNumParameters = 16;
    static constexpr const char* kKey = "@Sampler";
    // How often the main thread looks at retired snapshots while any wait.
    static constexpr std::uint32_t kCollectIntervalMs = 20;
    // How often the main thread looks whether the regions need heads for both directions.
    static constexpr std::uint32_t kTurnIntervalMs = 50;

    static const KrvPluginInfo& info();

    // Registers the class's script members in a script context (defined in the script layer).
    static void registerScriptClass(duk_hthread* ctx);

    Engine(Sunfold::InternalPluginRegistry* registry, const std::string& uid);
    ~Engine() override;

    // --- module ---
    const KrvPluginInfo* getPluginInfo() override { return &info(); }
    std::string getPluginKey() override { return kKey; }
    std::string getPluginName() override { return "Sampler"; }
    int getNumInputs() override { return 0; }
    int getNumOutputs() override { return 2; }
    int getNumParameters() override { return kNumParameters; }
    const ParameterRow* parameterRow(int index) const override;
    static const ParameterRow kParameterRows[];
    void setSampleRate(float) override {}
    void setBlockSize(unsigned) override {}
    void attachToEvents(Sunfold::LocalEvents* hub) override;
    void detachFromEvents() override;
    void saveState(picojson::value& state) override;
    bool loadState(const picojson::value& state, bool fullRead) override;
    using KrvOsc::loadState;
    Sunfold::IVoiceManager* createVoiceManager() override;
    bool processReplacing(float** inputs, float** outputs, int offset, int frames) override;
    // Reverse set on the main thread fetches or drops the heads of the other direction at once.
    void setParameter(int index, float value) override;
    // The end of an instrument state's load (every module and link row read) looks again.
    void handleMessage(const char* message, void* argument) override;
    // Release regions need a voice of their own at note-off (audio thread reads the published flag).
    bool triggersOnRelease() override { return hasNoteOffRegions_.load(std::memory_order_relaxed); }

    // --- Sunfold::ISampleDataProviderInterface ---
    // The first region's whole sample, read on the main thread; none without regions or content.
    Sunfold::SampleProvider* getWaveformProvider(int waveform, int points, int cycles) override;
    // The first region's sample path without its extension.
    std::string getWaveformName(int index) override;

    // --- main thread ---
    // Loads the multisample of that name from the package. On success the tracker starts afresh
    // and the regions are published; a missing or unreadable file changes nothing (`damaged`, when
    // given, says whether the package told the user that the file is damaged).
    bool loadMultiSample(const KrvExpansion* content, const std::string& name, bool* damaged = nullptr);
    // Replaces the multisample with one read from JSON (as a state embeds it); false, nothing
    // changed, when it does not read.
    bool readMultiSample(const picojson::value& value);
    // Loads a multisample by name from the package the name points at ("<xxxx>..." names one, any
    // other the first); false without a package or when the load fails (nothing changed then, and
    // the user told once per name, as for a state).
    bool loadMultiSampleByName(const std::string& name);
    // The name the module saves under "multisample" and scripts read: the name the multisample was
    // loaded by (its package's "<xxxx>/" kept), or, while a state's name did not load, that name;
    // else the multisample's own.
    const std::string& getMultiSampleReference() const;
    // A state named a multisample that did not load (its package missing, damaged or without it):
    // the regions that played before play on, and the module saves that name alone, no regions,
    // until a multisample loads or a region is edited.
    bool isReferenceUnresolved() const { return unresolved_; }
    std::size_t getRegionCount() const { return multiSample.regions.size(); }
    // Region i, none outside the list. Edit it only through the module's operations below.
    const Region* getRegion(std::size_t index) const;
    Region* getRegion(std::size_t index);
    // The index of a region of this module's list; none for any other address.
    std::optional<std::size_t> indexOf(const Region* region) const;
    // The live sampler module whose region list holds that region, or null.
    static Engine* ownerOf(const Region* region);
    // The frames a player of region i reads; false without the region or its description.
    bool getRegionBounds(std::size_t index, uint32_t& start, uint32_t& end) const;
    // The description of a region's sample path ("<xxxx>..." names the package), none without one
    // or when it is missing or unplayable.
    const SampleMetaData* getSampleMetaData(const std::string& samplePath) const;
    // Appends a region (its head preloaded) and publishes; the new region in the list.
    Region& addRegion(const Region& region);
    // Sets a region's start or end frame (the nearest slice of a sliced sample) and publishes.
    void setRegionBounds(std::size_t index, bool end, int32_t frame);
    // A region's sample path (refused, nothing changed, when it would leave the package) and its
    // direction: the head follows, the region is marked edited and the list published.
    bool setRegionSamplePath(std::size_t index, const std::string& path);
    void setRegionReverse(std::size_t index, bool reverse);
    // Plays region i's whole sample once, unlooped and untransposed, at its root key: the region
    // is edited so (loop -1, transpose, fine tune, start and end 0) and published, then the note
    // goes to the layer on the audio thread. False, nothing changed, for an index outside the
    // list, a sample without a description or a root key above 127.
    bool audition(std::size_t index);
    void setPlayAtBaseKey(bool on);
    bool getPlayAtBaseKey() const { return playAtBaseKey_; }
    void setSingleKeyOverride(int32_t key);
    int32_t getSingleKeyOverride() const { return singleKeyOverride.value; }
    const MultiSample& getMultiSample() const { return multiSample; }
    // Builds a snapshot of the current multisample and publishes it.
    void publish();
    // Whether Reverse can turn a note round: it is not 0, a modulation link targets it or a host
    // parameter of the project drives it.
    bool mayPlayTurned();
    // Fetches or drops every region's head of the other direction as mayPlayTurned() says, and
    // publishes when that changed.
    void updateTurnedHeads();
    // Whether the regions hold heads for both directions now.
    bool holdsTurnedHeads() const { return turnedHeads_; }
    // Deletes the retired snapshots nothing uses any more; the number left waiting.
    std::size_t collectRetired();
    std::size_t getRetiredCount() const { return retired_.size(); }
    // The root frequency of a region of a sample: its root key and tuning moved by the region's
    // transpose and fine tune.
    static double rootFrequency(const SampleMetaData& metaData, const Region& region);
    // A region's left and right gains: level (or the normalising gain), region gain, crossfade
    // share and pan.
    static void regionGains(const SampleMetaData& metaData, const Region& region, float crossfade, float& left,
                            float& right);
    // The region positions players reported into the published snapshot (for displays).
    uint32_t getPlayPosition(std::size_t region) const;

    // --- audio thread ---
    // Adopts the newest published snapshot; the current one (null before the first publish).
    RegionSnapshot* currentSnapshot() noexcept;
    // Picks the regions of that kind for the voice's note and starts their players in the voice.
    void selectRegions(Voice& voice, int32_t kind) noexcept;
    // The regions of that kind a note of that key and velocity chooses now (the single-key
    // override applied, the tracker advanced), into the current snapshot's scratch; their count.
    uint32_t chooseRegions(int32_t key, int32_t velocity, int32_t kind, const ChosenRegion*& chosen) noexcept;
    // Starts one player of a region in the voice; false when it is skipped (no head, no player,
    // the voice's list is full). Offline a trigger that finds the player or source pool empty
    // waits for one as the host lets a block wait (IHostPlugin::blockMayWait).
    bool triggerRegion(Voice& voice, RegionSnapshot& snapshot, uint32_t region, float crossfade) noexcept;
    // Regions skipped at trigger for want of a head, a player or room, since construction.
    uint64_t getSkippedTriggers() const noexcept { return skipped_.load(std::memory_order_relaxed); }
    bool getPingPongForward() const noexcept { return pingPongForward; }

    // The host when it renders the current block offline (faster than real time), else null:
    // players then wait for the worker, as long as the host lets them, rather than play silence
    // where it falls behind.
    const Sunfold::IHostPlugin* offlineHost() const noexcept;

    // Audio thread: the audition's note (key in the second byte of the value) starts on the layer,
    // which is marked as sounding so that its next block renders; the note of the audition before
    // ends first. Skipped while the instrument is busy on the main thread (counted).
    void auditionNote(uint32_t value) noexcept;
    uint64_t getSkippedAuditions() const noexcept { return skippedAuditions_.load(std::memory_order_relaxed); }
    // Audio thread: the number of the audition whose note-on reaches the layer now, for the first
    // voice of the module it starts (0 for any other note and any later voice).
    std::uint32_t takeStartingAudition() noexcept { return std::exchange(startingAudition_, 0); }
    // Audio thread (or the main thread under the instrument's lock): the voice of that audition
    // has ended; when it is the audition whose note the layer holds, the note ends after the
    // piece that renders now.
    void auditionEnded(std::uint32_t audition) noexcept;

    // Audio thread: the velocity of the player's last note-on of each key, an audition's not
    // counted (release regions of a voice that only saw the note-off match against it).
    std::uint8_t lastVelocity(std::uint8_t key) const noexcept { return lastVelocity_[key & 127]; }
    void setLastVelocity(std::uint8_t key, std::uint8_t velocity) noexcept { lastVelocity_[key & 127] = velocity; }

protected:
    // The multisample: main thread only.
    MultiSample multiSample;
    MIDINote singleKeyOverride{-1};

private:
    // The snapshot now published, with one use taken for the module (the count of the main
    // thread's hold).
    RegionSnapshot* acquirePublished() noexcept;
    bool onCollectTimer(void*&);
    void scheduleCollect();
    // Resolves the descriptions, packages and heads of a snapshot's regions.
    void resolveRegions(RegionSnapshot& snapshot);
    // Says on standard error that a region's sample cannot be opened, once per sample and load.
    void sayCannotOpen(const std::string& samplePath);
    // The process-wide streaming worker and pools exist once a sampler module does.
    static void ensureStreamingResources();
    // Heads of every region, asked of the preloader / given back (attached modules only).
    void preloadHeads();
    void releaseHeads();
    // One region's heads (of both directions while turned heads are held).
    void holdRegionHeads(KrvProject& project, Region& region);
    void dropRegionHeads(KrvProject& project, const Region& region);
    bool onTurnTimer(void*&);
    // Starts a player the selection added: chokes its group, then plays it.
    void startPlayer(Voice& voice, SamplerVoice& player, int firstNew) noexcept;
    // Audio thread: the note of the audition the layer holds ends now (its voice alone).
    void endOpenAudition(KrvLayer& layer);
    // Cuts every Region script object of the list off (before the list grows or is replaced).
    void forgetRegionObjects();
    // Loads the multisample a reference names ("<xxxx>/name" or a name of the first package); on
    // success the reference is what the module saves. `content` is the package found, `damaged`
    // whether it told the user why the file does not load.
    bool loadReference(const std::string& reference, const KrvExpansion*& content, bool& damaged);
    // Tells the user, once per instance, that the multisample a state names is missing.
    void tellMissing(const std::string& reference, const KrvExpansion* content);
    // The same, for the package of that id (its regions' package, where the name names none); kept:
    // the module keeps the name (a state's), else it plays on what it played (a script's).
    void tellMissing(const std::string& reference, const KrvExpansion* content, const std::string& packageId,
                     bool kept);
    // Tells the user, once per instance and multisample, that regions read from a state name a
    // package that is not loaded.
    void tellPackageMissing();
    // The regions were edited: a kept name that did not load gives way to them.
    void regionsEdited();
    // One region edit: the head is released, edit applied, the region marked edited, its head
    // preloaded again and the list published.
    template <class Edit>
    void editRegion(std::size_t index, Edit&& edit);

    // ---- main thread ----
    bool playAtBaseKey_ = false;
    // The regions came embedded in a state (edited once): saving embeds them again, though reading
    // cleared their edit marks, until a multisample is loaded by name.
    bool embedded_ = false;
    // The name the multisample was loaded by, or the name a state gave it (loaded or not, with its
    // regions or without: getMultiSampleReference); empty for regions read from JSON alone.
    std::string reference_;
    bool unresolved_ = false;
    uint64_t serial_ = 1;
    struct Retired {
        RegionSnapshot* snapshot;
        bool drained;
    };
    std::vector<Retired> retired_;
    // The samples said not to open since the load of that serial.
    std::set<std::string> cannotOpenSaid_;
    uint64_t cannotOpenSerial_ = 0;
    Sunfold::Delegate<Engine> collectDelegate_;
    bool collectScheduled_ = false;
    Sunfold::Delegate<Engine> turnDelegate_;
    bool turnTimerAdded_ = false;
    // Every region holds its head of the other direction too (while the heads are preloaded).
    bool turnedHeads_ = false;

    // ---- shared ----
    std::atomic<RegionSnapshot*> published_{nullptr};
    std::atomic<int> adoptionsInProgress_{0};
    std::atomic<bool> hasNoteOffRegions_{false};
    std::atomic<uint64_t> skipped_{0};
    std::atomic<uint64_t> skippedAuditions_{0};
    // The module's number among the live modules (audition calls name it).
    uint64_t liveSerial_ = 0;

    // ---- audio thread ----
    RegionSnapshot* current_ = nullptr;
    // A trigger's offline waits for a free player and a free source.
    Sunfold::OfflineWait playerWait_;
    Sunfold::OfflineWait sourceWait_;
    bool pingPongForward = true;
    std::uint8_t lastVelocity_[128] = {};
    // The audition whose note the layer holds (0: none) and its key; the number the last audition
    // took; the audition whose note-on reaches the layer now, until a voice takes it. Touched on
    // the main thread only while the instrument's lock keeps the audio thread away (voices
    // stopped there) and by the destructor.
    std::uint32_t openAudition_ = 0;
    std::uint8_t auditionKey_ = 0;
    std::uint32_t lastAudition_ = 0;
    std::uint32_t startingAudition_ = 0;
};

} // namespace Sampler
} // namespace Krv
