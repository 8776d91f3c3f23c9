#pragma once
// A hub with a test host plug-in, a uid registry and every module class registered (the engine's
// test modules and the concrete list), plus helpers to read fixtures and render module voices.

#include "engine/EngineFixture.h"

#include "engine/factory/PluginFactory.h"
#include "modules/registry/ModuleList.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace KrvTest {

// The text of a file in tests/modules/fixtures.
inline std::string fixtureText(const std::string& name)
{
    std::ifstream in(std::string(KRV_MODULE_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(in.good() || in.eof()) << name;
    return text.str();
}

inline picojson::value fixtureJson(const std::string& name)
{
    return parsed(fixtureText(name));
}

// Two output channels of a block's length.
struct StereoBuffer {
    explicit StereoBuffer(int frames) : left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames))
    {
        channels[0] = left.data();
        channels[1] = right.data();
    }
    void clear()
    {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
    }
    std::vector<float> left;
    std::vector<float> right;
    float* channels[2];
};

class ModuleFixture : public EngineFixture {
protected:
    ModuleFixture()
    {
        Krv::PluginFactory::instance();
        Krv::registerModuleClasses();
    }

    template <class Kind>
    Kind* create(const std::string& id, const std::string& uid)
    {
        return Krv::ModulePluginFactory<Kind>::instance()->createPlugin(&registry, id, uid);
    }
};

} // namespace KrvTest
