// The settings readers of the filter and delay-line effects, as presets and description overrides
// reach them: any JSON object reads without failing, the values held in range stay there, and what
// a reader took writes back and reads again to the same values.
#include "FuzzSupport.h"

#include "framework/json/Json.h"
#include "modules/filter/KrvSvf.h"
#include "modules/fx/KrvChorus.h"
#include "modules/fx/KrvDelay.h"
#include "modules/fx/KrvWaveguide.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Written and read again, the settings hold the same bits (a NaN stays a NaN).
template <class S>
void roundTrip(S& settings, const char* what)
{
    picojson::value written;
    settings.write(written);
    S again;
    KRV_FUZZ_CHECK(again.read(written), what);
    picojson::value rewritten;
    again.write(rewritten);
    KRV_FUZZ_CHECK(written.serialize() == rewritten.serialize(), what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    picojson::value v;
    if (!picojson::parse(v, text).empty())
        return 0;

    Krv::KrvDelay::DelaySettings delay;
    KRV_FUZZ_CHECK(delay.read(v), "the delay settings read fails");
    KRV_FUZZ_CHECK(delay.minDelayTime >= Krv::KrvDelay::kMinDelayFloor &&
                       delay.minDelayTime <= Krv::KrvDelay::kMaxDelayCeiling,
                   "minDelayTime out of range");
    KRV_FUZZ_CHECK(delay.maxDelayTime >= delay.minDelayTime && delay.maxDelayTime <= Krv::KrvDelay::kMaxDelayCeiling,
                   "maxDelayTime out of range");
    roundTrip(delay, "the delay settings do not read back");

    Krv::KrvChorus::ChorusSettings chorus;
    KRV_FUZZ_CHECK(chorus.read(v), "the chorus settings read fails");
    KRV_FUZZ_CHECK(chorus.maxDelayTime <= Krv::KrvChorus::kMaxDelayCeiling, "chorus maxDelayTime above 1000 ms");
    KRV_FUZZ_CHECK(!(chorus.maxDelayTime < chorus.minDelayTime), "chorus maxDelayTime below minDelayTime");
    roundTrip(chorus, "the chorus settings do not read back");

    Krv::KrvWaveguide::WaveguideEffectSettings waveguide;
    KRV_FUZZ_CHECK(waveguide.read(v), "the waveguide settings read fails");
    roundTrip(waveguide, "the waveguide settings do not read back");

    Krv::Filter::KrvSvf::KrvSvfSettings svf;
    KRV_FUZZ_CHECK(svf.read(v), "the filter settings read fails");
    roundTrip(svf, "the filter settings do not read back");
    return 0;
}
