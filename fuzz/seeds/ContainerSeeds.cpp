// The seeds of the readers of containers: the JSON reader (written by the JSON writer), packed
// archives (by the archive writer) and zip file systems (by POCO's zip writer).
#include "fuzz/seeds/SeedSupport.h"

#include "framework/json/JsonWriter.h"
#include "sampler/fs/VirtualFileSystem.h"

#include <Poco/DateTime.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

namespace KrvSeeds {

namespace {

// Hands a string held in memory to VirtualFileSystem::copyToFile as its source, so an entry needs
// no file of its own on disk. It keeps its own string, and write takes nothing and reports zero
// items.
class StringHandle : public Krv::FileSystem::Handle {
public:
    explicit StringHandle(std::string data) : data_(std::move(data)) {}
    bool seek(int32_t offset, int origin) override
    {
        // SeekEnd counts backwards from the end: offset 3 in a 10-byte string gives position 7.
        position_ = origin == Krv::FileSystem::SeekEnd       ? static_cast<int64_t>(data_.size()) - offset
                    : origin == Krv::FileSystem::SeekCurrent ? position_ + offset
                                                             : offset;
        return true;
    }
    std::size_t read(void* buffer, std::size_t itemSize, std::size_t count) override
    {
        const std::size_t left = data_.size() - static_cast<std::size_t>(position_);
        // Whole items are copied: with 10 bytes left and items of 4, two are read and two bytes
        // stay behind. An item size of zero is answered before the division.
        const std::size_t items = itemSize == 0 ? 0 : std::min(count, left / itemSize);
        std::memcpy(buffer, data_.data() + position_, items * itemSize);
        position_ += static_cast<int64_t>(items * itemSize);
        return items;
    }
    std::size_t write(const void*, std::size_t, std::size_t) override { return 0; }
    int64_t tell() override { return position_; }
    // True as soon as the last byte is consumed, without a further read that comes up short.
    bool eof() override { return position_ >= static_cast<int64_t>(data_.size()); }

private:
    std::string data_;
    int64_t position_ = 0;
};

// The explicit length of 20 on the sample keeps its leading zero byte, where a plain literal would
// end at once; it takes in the 19 written bytes and the literal's closing zero.
const Files kContent = {
    {"contentDescription.json", Sunfold::toJsonText(object({{"name", "Seed"}, {"vstid", "Plk2"}}))},
    {"presets/Bank A/Funky.krvp", Sunfold::toJsonText(object({{"programName", "Funky"}}))},
    {"presets/Bright.krvp", "{}"},
    {"multisamples/Clav.krvm", std::string(300, 'm')},
    {"samples/piano/a.krvs", std::string("\x00\x01\x02\x03 sample bytes \xFF", 20)},
};

std::string zip(const Files& files, Poco::Zip::ZipCommon::CompressionMethod method)
{
    std::ostringstream out(std::ios::binary);
    Poco::Zip::Compress compress(out, true);
    for (const auto& [name, data] : files) {
        std::istringstream in(data, std::ios::binary);
        // The fixed date keeps the entry headers the same from run to run, which the current time
        // would not.
        compress.addFile(in, Poco::DateTime(2026, 1, 1), Poco::Path(name, Poco::Path::PATH_UNIX), method);
    }
    // close writes the central directory, so the bytes must be taken after it.
    compress.close();
    return out.str();
}

} // namespace

// ---- JSON ----

void jsonSeeds()
{
    seed("json_reader",
         "scalars",
         Sunfold::toJsonText(
             array({picojson::value(), true, false, 1.5, std::int32_t(-7), "text \"quoted\"\n\t\x01 \xC3\xA9"})));
    seed("json_reader",
         "nested",
         Sunfold::toJsonText(object({{"name", "Plinkette"},
                                     {"list", array({object({{"a", 1}, {"b", array({})}}), object({})})},
                                     {"deep", object({{"deeper", object({{"deepest", 1e300}})}})},
                                     {"numbers", array({0.0, -0.5, 123456789.25, std::int32_t(2147483647)})}})));
    // Spells out by hand spaces around tokens, an exponent, a negative zero and a surrogate pair
    // that stands for the single character U+1F600.
    seed("json_reader", "hand-written", " {\"a\" : [1, 2.5e3, -0, \"\\u00e9\\uD83D\\uDE00\"], \"b\":null } ");
}

// ---- Packed archives and zip files ----

void archiveSeeds()
{
    const std::string path = seedRoot() + "/seed.krvz";
    Krv::VirtualFileSystem::createArchive(path);
    {
        // The inner scope destroys the writer before the archive is read back from disk.
        Krv::VirtualFileSystem writer(path);
        for (const auto& [name, data] : kContent) {
            StringHandle source(data);
            writer.copyToFile(source, name);
        }
        // A later entry of the same name replaces the first.
        StringHandle again("{\"replaced\":true}");
        writer.copyToFile(again, "presets/Bright.krvp");
    }
    seed("packed_archive", "content", readFile(path));
    fs::remove(path);
    Krv::VirtualFileSystem::createArchive(path);
    seed("packed_archive", "empty", readFile(path));
    fs::remove(path);
}

void zipSeeds()
{
    seed("zip_file_system", "deflated", zip(kContent, Poco::Zip::ZipCommon::CM_DEFLATE));
    seed("zip_file_system", "stored", zip(kContent, Poco::Zip::ZipCommon::CM_STORE));
    // An entry large enough that damage lands inside its deflate stream.
    std::string text;
    // Steps of 7919 modulo 1000 give 0, 919, 838 and so on, with no number repeated within 1000
    // lines. The text ends after fewer than 700, so deflate finds no long repeats to fold it into.
    for (int i = 0; text.size() < 6000; ++i)
        text += "line " + std::to_string(i * 7919 % 1000) + "\n";
    seed("zip_file_system", "one-entry", zip({{"presets/Long.krvp", text}}, Poco::Zip::ZipCommon::CM_DEFLATE));
}

} // namespace KrvSeeds
