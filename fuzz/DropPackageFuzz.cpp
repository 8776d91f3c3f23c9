// Drops from the desktop: the bytes are a list of entries (a type byte, then a length byte and
// that many bytes of data), dropped on a root UI whose item under the drop point records its
// hooks. Every file-path entry and no other becomes exactly one hook, in order, whose text is the
// entry's data; a package without entries is refused, any other is taken.
#include "FuzzSupport.h"

#include "engine/script/ScriptHooks.h"
#include "framework/core/Executionner.h"
#include "gui/editor/SampleDropTarget.h"
#include "gui/style/GuiProperties.h"
#include "gui/widgets/CustomPluginUI.h"
#include "sampler/fs/UserHandedPaths.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace Sunfold;

class Recorder : public Krv::IScriptBinding {
public:
    void invalidateObject(void*) override {}
    bool callMethod(void*, const char*, const char*) override { return false; }
    bool callHook(void* object, const char* method, const Krv::ScriptArgument& argument) override
    {
        const std::string name(method);
        if (name.rfind("whenDrop", 0) != 0)
            return true;
        KRV_FUZZ_CHECK(object == item, "the hook is called on the item under the drop");
        const auto* text = std::get_if<const char*>(&argument);
        KRV_FUZZ_CHECK(text && *text, "a drop hook has a text");
        texts.emplace_back(*text);
        return true;
    }
    std::vector<std::string> texts;
    void* item = nullptr;
};

class Knob : public CustomPanelItemControl<VSTGUI::CView> {
public:
    Knob() : CustomPanelItemControl(std::string(), -1, VSTGUI::CRect(0, 0, 50, 50)) {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    KrvFuzz::quietMessages();
    VSTGUI::SharedPointer<VSTGUI::CDropSource> package(new VSTGUI::CDropSource, true);
    std::vector<std::string> paths;
    for (std::size_t at = 0; at + 2 <= size;) {
        const auto type = static_cast<VSTGUI::IDataPackage::Type>(data[at] % 3);
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        const std::string bytes(reinterpret_cast<const char*>(data + at + 2), length);
        package->add(bytes.data(), static_cast<std::uint32_t>(bytes.size()), type);
        if (type == VSTGUI::IDataPackage::kFilePath)
            paths.push_back(bytes.c_str()); // a hook's text ends at its first NUL
        at += 2 + length;
    }

    Recorder recorder;
    {
        VSTGUI::SharedPointer<Krv::ItemHookDropTarget<CustomPluginUI>> ui(new Krv::ItemHookDropTarget<CustomPluginUI>(), true);
        ui->setViewSize(VSTGUI::CRect(0, 0, 100, 100));
        ui->setMouseableArea(VSTGUI::CRect(0, 0, 100, 100));
        ui->setScriptContext(&recorder);
        ui->configure(picojson::value(picojson::object()), "", "main", ui.get());
        ui->strategy.enabled = false;
        auto* knob = new Knob();
        knob->configure(picojson::value(picojson::object()), "", "knob", ui.get());
        ui->addView(knob);
        recorder.item = static_cast<CustomPanelItem*>(knob);
        const bool taken = ui->onDrop(package.get(), VSTGUI::CPoint(10, 10));
        KRV_FUZZ_CHECK(taken == (package->getCount() > 0), "only an empty package is refused");
    }
    KRV_FUZZ_CHECK(recorder.texts == paths, "one hook per file path, in order, with its text");
    Krv::UserHandedPaths::clear();
    destroyExecutionners();
    return 0;
}
