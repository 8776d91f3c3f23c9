// The seed maker's shared helpers: the corpora's folder, one seed's file, inline JSON, bytes.
#include "fuzz/seeds/SeedSupport.h"

#include <fstream>
#include <sstream>

namespace KrvSeeds {

namespace {

// Empty until setSeedRoot is called, which has to come before the first seed(): with an empty root
// the paths would start at "/".
std::string root;

} // namespace

void setSeedRoot(const std::string& folder)
{
    root = folder;
}

const std::string& seedRoot()
{
    return root;
}

void seed(const std::string& target, const std::string& name, const std::string& bytes)
{
    fs::create_directories(root + "/" + target);
    // Binary mode keeps line ends and zero bytes as they are. A second seed with the same target
    // and name replaces the first.
    std::ofstream(root + "/" + target + "/" + name, std::ios::binary) << bytes;
}

picojson::value object(std::initializer_list<std::pair<const char*, picojson::value>> members)
{
    picojson::object o;
    // A key given twice keeps its last value.
    for (const auto& [key, value] : members)
        o[key] = value;
    return picojson::value(std::move(o));
}

picojson::value array(std::initializer_list<picojson::value> elements)
{
    return picojson::value(picojson::array(elements));
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

std::string be(std::uint32_t v, int n)
{
    std::string s;
    // Starts with the highest byte: be(0x1234, 2) gives 0x12, then 0x34. n may be at most 4, as a
    // shift by 32 or more is undefined.
    for (int i = n - 1; i >= 0; --i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

} // namespace KrvSeeds
