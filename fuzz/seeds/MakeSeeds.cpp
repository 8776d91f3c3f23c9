// Makes the seed corpora of the fuzz targets with the project's own writers: the JSON writer, the
// packed-archive writer, POCO's zip writer, a test instrument's own state, hand-made MIDI files,
// the script tests' texts, a style file, PNGs encoded by the bitmap class, the test modules' own
// states, and an installed DejaVu font. Usage: krv_fuzz_seeds <folder>; one sub-folder per target.
// The seeds of each reader family are made in a file of their own (SeedSupport.h lists them).
#include "fuzz/seeds/SeedSupport.h"

#include <cstdio>

using namespace KrvSeeds;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: krv_fuzz_seeds <folder>\n");
        return 2;
    }
    setSeedRoot(argv[1]);
    fs::remove_all(seedRoot());
    fs::create_directories(seedRoot());
    jsonSeeds();
    archiveSeeds();
    zipSeeds();
    descriptionSeeds();
    stateSeeds();
    midiSeeds();
    hostEventsSeeds();
    aaxChunkSeeds();
    patchSeeds();
    scriptSeeds();
    moduleScriptSeeds();
    styleSeeds();
    panelSeeds();
    dropSeeds();
    pngSeeds();
    fontSeeds();
    fileUrlSeeds();
    httpAnswerSeeds();
    uriListSeeds();
    scriptFileSystemPathSeeds();
    moduleStateSeeds();
    effectSettingsSeeds();
    hostedStateSeeds();
    modulatorSeeds();
    sampleSeeds();
    miniHostSeeds();
    return 0;
}
