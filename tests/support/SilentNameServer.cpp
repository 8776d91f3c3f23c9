#include "support/SilentNameServer.h"

#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>

// The C library's own lookup, behind this one.
extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result)
{
    const std::size_t length = node ? std::strlen(node) : 0;
    const std::size_t suffix = sizeof KrvTest::kSilentNameSuffix - 1;
    if (length >= suffix && std::strcmp(node + length - suffix, KrvTest::kSilentNameSuffix) == 0) {
        // The name servers never answer: the lookup's thread waits until the process ends.
        for (;;)
            ::pause();
    }
    using Lookup = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const auto real = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, result);
}
