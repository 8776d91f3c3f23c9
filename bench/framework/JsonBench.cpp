// JSON write and parse throughput on patch-shaped documents from 64 KB to 4 MB (about 1 MB is a
// large patch). Both must stay linear in the size of the text: the MB/s figures should not fall
// as the size grows, and the fitted complexity should read O(N). Each figure includes what a user
// pays for the call: freeing the written text, and freeing the tree the previous parse made.
#include <benchmark/benchmark.h>

#include "framework/json/Json.h"
#include "framework/json/JsonWriter.h"

#include <ostream>
#include <streambuf>
#include <string>

namespace {

picojson::value moduleState(int uid)
{
    picojson::object settings;
    settings["minFreq"] = picojson::value(20.0 + uid % 7);
    settings["maxFreq"] = picojson::value(20000.0);
    settings["legacyMode"] = picojson::value(uid % 2 == 0);
    picojson::array params;
    for (int p = 0; p < 12; ++p)
        params.push_back(picojson::value((uid * 31 + p * 17) % 1000 / 999.0));
    picojson::array links;
    for (int l = 0; l < 2; ++l) {
        picojson::object link;
        link["d"] = picojson::value(uid + l + 1);
        link["p"] = picojson::value(l);
        link["k"] = picojson::value(0.25 * l);
        link["e"] = picojson::value(true);
        links.push_back(picojson::value(link));
    }
    picojson::object m;
    m["id"] = picojson::value(uid % 3 == 0 ? "@Chorus" : "lLFO");
    m["uid"] = picojson::value(uid);
    m["name"] = picojson::value("Module \"" + std::to_string(uid) + "\" / mod");
    m["params"] = picojson::value(params);
    m["pluginSettings"] = picojson::value(settings);
    m["links"] = picojson::value(links);
    return picojson::value(m);
}

// A patch of layers of modules whose text is about `bytes` long.
picojson::value patchOfSize(std::size_t bytes)
{
    const std::size_t perModule = Sunfold::toJsonText(moduleState(1)).size() + 8;
    const int modules = static_cast<int>(bytes / perModule) + 1;
    picojson::array layers;
    picojson::array rack;
    for (int uid = 0; uid < modules; ++uid) {
        rack.push_back(moduleState(uid));
        if (rack.size() == 16 || uid + 1 == modules) {
            picojson::object layer;
            layer["modules"] = picojson::value(std::move(rack));
            layer["gain"] = picojson::value(0.8);
            layer["pan"] = picojson::value(0.5);
            layers.push_back(picojson::value(std::move(layer)));
            rack = picojson::array();
        }
    }
    picojson::object patch;
    patch["name"] = picojson::value("Benchmark patch");
    patch["version"] = picojson::value(2);
    patch["layers"] = picojson::value(std::move(layers));
    return picojson::value(std::move(patch));
}

void BM_JsonWrite(benchmark::State& state)
{
    const picojson::value patch = patchOfSize(static_cast<std::size_t>(state.range(0)));
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string text = Sunfold::toJsonText(patch);
        size = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.SetComplexityN(static_cast<int64_t>(size));
    state.counters["text_bytes"] = static_cast<double>(size);
}

// A stream that takes the text and keeps only its length: the writer's side of writing a file,
// without a string stream's own growth (a file stream hands its pieces on to the system).
class CountingBuffer : public std::streambuf {
public:
    std::size_t count = 0;

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override
    {
        count += static_cast<std::size_t>(n);
        return n;
    }
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            ++count;
        return traits_type::not_eof(c);
    }
};

void BM_JsonWriteToStream(benchmark::State& state)
{
    const picojson::value patch = patchOfSize(static_cast<std::size_t>(state.range(0)));
    std::size_t size = 0;
    for (auto _ : state) {
        CountingBuffer sink;
        std::ostream out(&sink);
        Sunfold::writeJsonToStream(patch, out);
        size = sink.count;
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.SetComplexityN(static_cast<int64_t>(size));
}

void BM_JsonParse(benchmark::State& state)
{
    const std::string text = Sunfold::toJsonText(patchOfSize(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        picojson::value v;
        const std::string err = picojson::parse(v, text);
        if (!err.empty()) {
            state.SkipWithError(err.c_str());
            break;
        }
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetComplexityN(static_cast<int64_t>(text.size()));
}

} // namespace

BENCHMARK(BM_JsonWrite)->RangeMultiplier(4)->Range(64 << 10, 4 << 20)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);
BENCHMARK(BM_JsonWriteToStream)->RangeMultiplier(4)->Range(64 << 10, 4 << 20)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);
BENCHMARK(BM_JsonParse)->RangeMultiplier(4)->Range(64 << 10, 4 << 20)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);
