// The sample description reader (".krvs"): what it reads writes back as a text that reads back to
// the same description, and the description then drives a data source (over data in memory)
// through every loop it names, forward and backward, without a read leaving its buffer. For a
// region of every loop, in both directions, the preloaded head equals what a player's source
// reads for the head's length (read in pieces, as the worker does), and a source placed where the
// head ends reads on as that source does.
#include "FuzzSupport.h"

#include "sampler/multisample/Region.h"
#include "sampler/sample/SampleDataSource.h"
#include "sampler/sample/SampleMetaData.h"
#include "sampler/stream/SamplePreloader.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// A data source over frames in memory (frame i holds i in every channel); reads outside the data
// give nothing, as a file would.
class MemorySource : public Krv::SampleDataSource {
public:
    explicit MemorySource(const Krv::SampleMetaData& d) : description_(d) {}
    bool open(const Krv::KrvExpansion*, const std::string&) override { return true; }
    void setPosition(int64_t frame) override { position_ = frame; }
    void move(int64_t frames) override { position_ += frames; }
    const Krv::SampleMetaData* getMetaData() const override { return &description_; }
    uint32_t readRaw(float* destination, uint32_t frames) override
    {
        const auto c = static_cast<uint32_t>(description_.channels);
        uint32_t read = 0;
        while (read < frames && position_ >= 0 && position_ < static_cast<int64_t>(description_.length)) {
            for (uint32_t ch = 0; ch < c; ++ch)
                destination[read * c + ch] = static_cast<float>(position_);
            ++read;
            ++position_;
        }
        std::fill(destination + read * c, destination + frames * c, 0.0f);
        return read;
    }

private:
    const Krv::SampleMetaData& description_;
};

// A region of the loop in one direction: its head against the read of a player's source.
void checkHead(const Krv::SampleMetaData& description, const Krv::Region& region, bool reverse, std::size_t salt)
{
    using Krv::SamplePreloader;
    MemorySource player(description);
    SamplePreloader::setUpSource(player, description, region, reverse);
    const SamplePreloader::HeadKey key = SamplePreloader::keyOf(player);
    MemorySource headSource(description);
    const SamplePreloader::Head head(new SamplePreloader::PreloadedData(headSource, key));
    const uint32_t c = head->getChannels();
    const uint32_t start = player.getRangeStart();
    const uint32_t end = player.getRangeEnd();
    uint64_t used = head->getFrames();
    if (!key.looped())
        used = std::min<uint64_t>(used, end > start ? end - start : 0);

    player.setPosition(key.origin);
    std::vector<float> read(static_cast<std::size_t>(used + 1) * c, 0.0f);
    for (uint64_t done = 0; done < used;) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(used - done, salt % 997 + 1));
        player.read(read.data() + done * c, n);
        done += n;
        salt = salt * 31 + 7;
    }
    for (uint64_t i = 0; i < used * c; ++i)
        KRV_FUZZ_CHECK(read[i] == head->getData()[i], "a head differs from the source's read");

    // Streaming goes on where the head ends.
    int64_t after = reverse ? key.origin - static_cast<int64_t>(used) : key.origin + static_cast<int64_t>(used);
    if (used != 0 && used == head->getFrames())
        after = head->getEndPosition();
    // The loop's end and its start are the same place of a looped read (it goes on at the start).
    const auto inLoop = [&key](int64_t position) {
        return key.looped() && position == static_cast<int64_t>(key.loopEnd) ? static_cast<int64_t>(key.loopStart)
                                                                              : position;
    };
    if (used == head->getFrames())
        KRV_FUZZ_CHECK(inLoop(player.getPosition()) == inLoop(after), "the head ends elsewhere than the source's read");
    MemorySource streamed(description);
    SamplePreloader::setUpSource(streamed, description, region, reverse);
    streamed.setPosition(after);
    constexpr uint32_t kOn = 300;
    std::vector<float> a(static_cast<std::size_t>(kOn) * c), b(static_cast<std::size_t>(kOn) * c);
    player.read(a.data(), kOn);
    streamed.read(b.data(), kOn);
    KRV_FUZZ_CHECK(a == b, "the stream after the head differs from the source's read");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    KrvFuzz::quietMessages();
    const std::string text(reinterpret_cast<const char*>(data), size);
    Krv::SampleMetaData description;
    if (!description.fromString(text))
        return 0;
    const std::string written = description.toString();
    Krv::SampleMetaData again;
    KRV_FUZZ_CHECK(again.fromString(written), "the written description does not read back");
    KRV_FUZZ_CHECK(again.toString() == written, "the written description does not write back the same");
    KRV_FUZZ_CHECK(again.isPlayable() == description.isPlayable(), "the read back description plays otherwise");

    int32_t position = static_cast<int32_t>(size) * 37;
    const int32_t index = description.snapToNearestSlice(position);
    KRV_FUZZ_CHECK(description.slicePoints.empty() || description.slicePoints[static_cast<std::size_t>(index)] == position,
                   "the snapped position is not its slice point");

    if (!description.isPlayable() || description.length > (1u << 14))
        return 0;
    MemorySource source(description);
    const uint32_t channels = static_cast<uint32_t>(description.channels);
    constexpr uint32_t kFrames = 2048;
    // Room for one frame more than any read asks for: a guard after the block that must stay.
    std::vector<float> block((kFrames + 1) * channels, 0.0f);
    const std::size_t loopCount = std::max(description.loops.size(), description.slicedLoops.size()) + 1;
    for (std::size_t loop = 0; loop < std::min<std::size_t>(loopCount, 8); ++loop) {
        for (bool reverse : {false, true}) {
            source.setRange(0, description.length);
            source.setReverse(reverse);
            source.setupLoop(static_cast<int32_t>(loop));
            const uint32_t loopStart = source.getLoopStart();
            const uint32_t loopEnd = source.getLoopEnd();
            KRV_FUZZ_CHECK(loopStart == loopEnd || (loopStart < loopEnd && loopEnd <= description.length),
                           "a loop outside the sample was kept");
            KRV_FUZZ_CHECK(source.getCrossfadeLength() <= loopStart, "the fade reaches before frame 0");
            source.setPosition(reverse ? description.length : 0);
            Krv::Region region;
            region.loopIndex = static_cast<int32_t>(loop) - 1;
            region.sampleStart = static_cast<int32_t>((size * 13 + loop) % (description.length + 1));
            region.sampleEnd = static_cast<int32_t>((size * 29 + loop * 7) % (description.length + 1));
            checkHead(description, region, reverse, size + loop);
            for (int round = 0; round < 4; ++round) {
                const uint32_t frames = (static_cast<uint32_t>(size) * (round + 3)) % kFrames + 1;
                block[frames * channels] = 12345.0f;
                const uint32_t got = source.read(block.data(), frames);
                KRV_FUZZ_CHECK(got <= frames, "a read delivered more than asked");
                KRV_FUZZ_CHECK(block[frames * channels] == 12345.0f, "a read wrote past its block");
                const int64_t at = source.getPosition();
                KRV_FUZZ_CHECK(at >= 0 && at <= static_cast<int64_t>(description.length), "the position left the sample");
            }
        }
    }
    return 0;
}
