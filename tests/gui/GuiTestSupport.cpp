// Process set-up of the gui tests: pins fontconfig to the test configuration before the first
// font is looked up, and keeps LeakSanitizer quiet about the caches fontconfig and cairo keep
// for the life of the process.
#include <cstdlib>

namespace {

const int pinFonts = [] {
    setenv("FONTCONFIG_FILE", KRV_TEST_FONTS_CONF, 1);
    return 0;
}();

} // namespace

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libcairo.so\n";
}
