/*
 * Stands in for the mini host behind the plug-in's host call: the callback logs each request code
 * in the shared fake host, then either stores a sent configuration or hands back the text a test
 * has set.
 */
#include "tests/gui/ioconfig/FakeMiniHost.h"

#include <fstream>
#include <sstream>

namespace IoConfigTest {

FakeMiniHost& fakeHost()
{
    static FakeMiniHost host;
    return host;
}

VstIntPtr fakeHostCallback(AEffect* /*effect*/, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                           float /*opt*/)
{
    if (opcode != audioMasterVendorSpecific || index != MiniHost::kQuery)
        return 0;
    FakeMiniHost& host = fakeHost();
    // Logged before the lookup, so a request that gets no answer is recorded too.
    host.requests.push_back(value);
    if (value == MiniHost::kApplyConfig) {
        host.applied.emplace_back(static_cast<const char*>(ptr));
        return MiniHost::kHandled;
    }
    // The pointer handed out belongs to the map's string, so it holds only until the test changes
    // or erases that answer.
    const auto it = host.answers.find(value);
    if (it == host.answers.end())
        return 0;
    *static_cast<const char**>(ptr) = it->second ? it->second->c_str() : nullptr;
    return MiniHost::kHandled;
}

std::string readFixture(const std::string& name)
{
    std::ifstream in(std::string(MINIHOST_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace IoConfigTest
