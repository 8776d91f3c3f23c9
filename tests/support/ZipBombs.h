#pragma once
// Zip files a hostile package may hold, made at test time with zlib and written by hand, so that
// every field says what the test wants: a deflate bomb (a small entry that inflates to a run of
// zeros thousands of times its size) and an entry whose zip64 header states any size.
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace KrvTest {

constexpr std::uint64_t kMebibyte = std::uint64_t(1) << 20;

// The bytes as raw deflate data, deflated in one call with the flush given: Z_FINISH ends the
// stream; Z_FULL_FLUSH leaves blocks that refer to nothing before them and end on a byte.
inline std::string deflateRaw(const std::string& bytes, int flush)
{
    std::string out(compressBound(static_cast<uLong>(bytes.size())) + 64, '\0');
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    if (result != (flush == Z_FINISH ? Z_STREAM_END : Z_OK) || z.avail_in != 0)
        throw std::runtime_error("deflate failed");
    return out;
}

// The bytes as one raw deflate stream.
inline std::string deflated(const std::string& bytes)
{
    return deflateRaw(bytes, Z_FINISH);
}

// A raw deflate stream that inflates to mebibytes MiB of zero bytes: one fully flushed run of
// 1 MiB of zeros (about 1 KiB), repeated, then a final empty block.
inline std::string deflatedZeros(std::uint64_t mebibytes)
{
    const std::string run = deflateRaw(std::string(kMebibyte, '\0'), Z_FULL_FLUSH);
    std::string stream;
    stream.reserve(run.size() * mebibytes + 2);
    for (std::uint64_t i = 0; i < mebibytes; ++i)
        stream += run;
    // A final fixed block holding only its end.
    return stream + std::string("\x03\x00", 2);
}

// The CRC-32 of the bytes.
inline std::uint32_t crcOf(const std::string& bytes)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The CRC-32 of mebibytes MiB of zero bytes.
inline std::uint32_t zerosCrc(std::uint64_t mebibytes)
{
    const uLong one = crcOf(std::string(kMebibyte, '\0'));
    uLong crc = crc32(0, nullptr, 0);
    for (std::uint64_t i = 0; i < mebibytes; ++i)
        crc = crc32_combine(crc, one, static_cast<z_off_t>(kMebibyte));
    return static_cast<std::uint32_t>(crc);
}

// A zip file of one entry of deflated data whose headers state `statedSize` bytes and the CRC
// given; with zip64 both sizes sit in a zip64 extra field (local and central), as a writer puts
// sizes of 4 GiB and more.
inline std::string oneEntryZip(const std::string& name, const std::string& data, std::uint32_t crc,
                               std::uint64_t statedSize, bool zip64)
{
    std::string out;
    const auto u16 = [&out](std::uint32_t v) {
        out += static_cast<char>(v & 0xff);
        out += static_cast<char>((v >> 8) & 0xff);
    };
    const auto u32 = [&](std::uint32_t v) {
        u16(v & 0xffff);
        u16(v >> 16);
    };
    const auto u64 = [&](std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(v >> 32));
    };
    if (!zip64 && (statedSize > 0xfffffffeu || data.size() > 0xfffffffeu))
        throw std::invalid_argument("sizes of 4 GiB need zip64");
    const std::uint32_t version = zip64 ? 45 : 20;
    const std::uint32_t date = (1u << 5) | 1u; // 1980-01-01
    // What the local header and the central record share: version needed, flags, method (deflate),
    // time, date, CRC, sizes, name and extra field lengths.
    const auto fields = [&] {
        u16(version);
        u16(0);
        u16(8);
        u16(0);
        u16(date);
        u32(crc);
        u32(zip64 ? 0xffffffffu : static_cast<std::uint32_t>(data.size()));
        u32(zip64 ? 0xffffffffu : static_cast<std::uint32_t>(statedSize));
        u16(static_cast<std::uint32_t>(name.size()));
        u16(zip64 ? 20 : 0);
    };
    const auto extra = [&] {
        if (!zip64)
            return;
        u16(0x0001);
        u16(16);
        u64(statedSize);
        u64(data.size());
    };
    // The local header and the data.
    u32(0x04034b50);
    fields();
    out += name;
    extra();
    out += data;
    // The central directory: one record.
    const std::size_t directory = out.size();
    u32(0x02014b50);
    u16(version); // made by
    fields();
    u16(0); // comment
    u16(0); // disk
    u16(0); // internal attributes
    u32(0); // external attributes
    u32(0); // the local header's offset
    out += name;
    extra();
    const std::size_t directorySize = out.size() - directory;
    // Its end.
    u32(0x06054b50);
    u16(0);
    u16(0);
    u16(1);
    u16(1);
    u32(static_cast<std::uint32_t>(directorySize));
    u32(static_cast<std::uint32_t>(directory));
    u16(0);
    return out;
}

} // namespace KrvTest
