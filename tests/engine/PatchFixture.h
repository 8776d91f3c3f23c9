#pragma once
// An instrument with a project over the packed test contents: the product archive, an expansion
// made for the plug-in ("abcd") and one made for another plug-in ("zzzz"), installed in a
// temporary data root under Wrenfield/Plinkette 2/. Messages are captured.

#include "FxTestSupport.h"

#include "engine/project/KrvProject.h"
#include "support/MessageCapture.h"
#include "support/TempDir.h"
#include "support/engine/LayerTestModules.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace KrvTest {

inline std::string readTextFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline const char* const kTestDescription =
    R"({"name": "Plinkette 2", "vendorName": "Wrenfield", "vstid": "Plk2", "modulatorsRate": 64})";

class PatchFixture : public InstrumentFixture {
protected:
    explicit PatchFixture(const std::string& descriptionJson = kTestDescription,
                          const std::string& productArchive = KRV_FIXTURE_PRODUCT)
    {
        registerFxTestModules();
        registerLayerTestModules();
        describe(descriptionJson);
        dataFolder = dataRoot.path() + "/Wrenfield/Plinkette 2/";
        std::filesystem::create_directories(dataFolder);
        std::filesystem::copy_file(productArchive, dataFolder + "Plinkette 2.krvz");
        std::filesystem::copy_file(KRV_FIXTURE_EXPANSION, dataFolder + "abcd.krvz");
        std::filesystem::copy_file(KRV_FIXTURE_FOREIGN, dataFolder + "foreign.krvz");
        project = std::make_unique<Krv::KrvProject>(&hub);
        project->loadProductContent();
        activate();
    }
    ~PatchFixture() override
    {
        instrument.reset();
        project.reset();
    }

    // The authored patch fixture read into the instrument.
    bool readFixture()
    {
        return instrument->fromString(readTextFile(std::string(KRV_FIXTURE_DIR) + "/patch.krvp"));
    }

    ScopedDataRoot dataRoot;
    MessageCapture messages;
    std::string dataFolder;
    std::unique_ptr<Krv::KrvProject> project;
};

} // namespace KrvTest
