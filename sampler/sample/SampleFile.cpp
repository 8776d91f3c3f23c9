#include "sampler/sample/SampleFile.h"

#include "sampler/content/KrvExpansion.h"
#include "sampler/sample/SampleMetaDataRegistry.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace Krv {

void SampleFile::setup(const KrvExpansion* content, const std::string& descriptionPath)
{
    if (descriptionPath.empty()) {
        description_ = nullptr;
        handle_.reset();
        return;
    }
    description_ = SampleMetaDataRegistry::instance().get(content, descriptionPath);
}

std::string SampleFile::dataFilePath(const std::string& dataPath)
{
    if (dataPath.empty())
        return {};
    if (dataPath[0] == '/')
        return dataPath.size() > 1 ? dataPath.substr(1) : dataPath;
    return KrvExpansion::kSamplesFolder + "/" + dataPath;
}

bool SampleFile::open(FileSystem* fileSystem)
{
    handle_.reset();
    if (description_ && fileSystem && !description_->dataPath.empty() && description_->isPlayable())
        handle_ = fileSystem->fopen(dataFilePath(description_->dataPath), "rb");
    return handle_ != nullptr;
}

void SampleFile::seekBytes(int64_t offset, int origin)
{
    // Byte positions of the data are 32-bit; a seek past that range is refused like any bad seek.
    if (handle_ && offset >= INT32_MIN && offset <= INT32_MAX)
        handle_->seek(static_cast<int32_t>(offset), origin);
}

void SampleFile::readThrough()
{
    if (!handle_)
        return;
    constexpr std::size_t kBlock = 64 * 1024;
    const std::unique_ptr<char[]> scratch(new char[kBlock]); // never read: left uninitialised
    while (handle_->read(scratch.get(), 1, kBlock) == kBlock) {
    }
}

void SampleFile::convertToFloats(float* data, uint32_t count, const SampleMetaData& description)
{
    if (description.format != SampleMetaData::kFormatInteger)
        return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    // 8 and 16 bits scale by the single-precision reciprocal (not by a division, which differs by
    // an ulp for some values, so renders would not match between readers).
    constexpr float kScale8 = 1.0f / 127.0f;
    constexpr float kScale16 = 1.0f / 32767.0f;
    // From the last sample backward: every raw sample is at most as wide as a float, so a sample
    // is read before any converted one is stored over it.
    switch (description.bits) {
    case 8:
        for (uint32_t i = count; i-- > 0;)
            data[i] = static_cast<float>(static_cast<int8_t>(bytes[i])) * kScale8;
        break;
    case 16:
        for (uint32_t i = count; i-- > 0;) {
            const auto value = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
            data[i] = static_cast<float>(value) * kScale16;
        }
        break;
    case 24:
        for (uint32_t i = count; i-- > 0;) {
            const unsigned char* b = bytes + 3 * static_cast<std::size_t>(i);
            int32_t value = static_cast<int32_t>(b[0] | (b[1] << 8) | (static_cast<uint32_t>(b[2]) << 16));
            if (value & 0x800000)
                value -= 0x1000000;
            data[i] = static_cast<float>(static_cast<double>(value) / 8388607.0);
        }
        break;
    default: // 32-bit integer data is taken as the floats it stores
        break;
    }
}

uint32_t SampleFile::readFrames(float* destination, uint32_t frames)
{
    const uint32_t channels = description_ ? static_cast<uint32_t>(std::max(description_->channels, 1)) : 1;
    uint32_t read = 0;
    if (handle_ && description_ && frames > 0) {
        read = static_cast<uint32_t>(handle_->read(destination, description_->frameBytes(), frames));
        convertToFloats(destination, read * channels, *description_);
    }
    std::fill(destination + static_cast<std::size_t>(read) * channels,
              destination + static_cast<std::size_t>(frames) * channels, 0.0f);
    return read;
}

} // namespace Krv
