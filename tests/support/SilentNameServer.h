#pragma once
// Host names whose name servers never answer, for the tests of what waits for a name lookup: a
// test executable that compiles tests/support/SilentNameServer.cpp looks every name ending in
// kSilentNameSuffix up for ever (".test" is reserved for tests, so no real name is hidden); every
// other name is looked up as ever. Through the product library too: the executable's
// getaddrinfo comes before the C library's for it (the executable exports the symbol, see
// tests/plugin/CMakeLists.txt).

namespace KrvTest {

inline constexpr char kSilentNameSuffix[] = ".never-answers.test";

} // namespace KrvTest
