#pragma once
// What the seed maker's files share: where the corpora go, the writer of one seed, JSON values
// written inline, byte strings, and the seeds of each reader family (one file each).
#include "framework/json/Json.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace KrvSeeds {

namespace fs = std::filesystem;
using Files = std::vector<std::pair<std::string, std::string>>;

// The folder that holds one sub-folder per target.
void setSeedRoot(const std::string& folder);
const std::string& seedRoot();

// Writes the bytes as the seed `name` of the target's corpus.
void seed(const std::string& target, const std::string& name, const std::string& bytes);

picojson::value object(std::initializer_list<std::pair<const char*, picojson::value>> members);
picojson::value array(std::initializer_list<picojson::value> elements);

// The whole file, "" when it cannot be read.
std::string readFile(const std::string& path);
// The values as bytes, one each.
std::string bytes(std::initializer_list<int> values);
// v as n big-endian bytes.
std::string be(std::uint32_t v, int n);

// ---- The reader families ----

// ContainerSeeds.cpp: the JSON reader, packed archives, zip file systems.
void jsonSeeds();
void archiveSeeds();
void zipSeeds();

// StateSeeds.cpp: descriptions, states, patches, settings, samples and multisamples.
void descriptionSeeds();
void stateSeeds();
void patchSeeds();
void moduleStateSeeds();
void effectSettingsSeeds();
void hostedStateSeeds();
void modulatorSeeds();
void sampleSeeds();

// HostSeeds.cpp: MIDI files, host events, AAX chunks, the mini host's payloads.
void midiSeeds();
void hostEventsSeeds();
void aaxChunkSeeds();
void miniHostSeeds();

// ScriptSeeds.cpp: scripts, module scripts, file URLs, a server's answers, script paths.
void scriptSeeds();
void moduleScriptSeeds();
void fileUrlSeeds();
void httpAnswerSeeds();
void scriptFileSystemPathSeeds();

// GuiSeeds.cpp: style sheets, panel descriptions, drops, PNG bitmaps, fonts, URI lists.
void styleSeeds();
void panelSeeds();
void dropSeeds();
void pngSeeds();
void fontSeeds();
void uriListSeeds();

} // namespace KrvSeeds
