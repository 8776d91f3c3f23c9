// Panel descriptions: the bytes, read as JSON, describe the children of a root UI named "main"
// (a 2 × 2 grid over an empty skin). Three types are registered: "probe" (a 20 × 10 item),
// "panel" (a grid container that makes its own children from its entry) and "dropDown" (a
// drop-down reading its "labels" and "values"). Every object entry with a known type makes at
// most one item; the root shows no more children than its entries, every registered item is one
// the creators made, a drop-down holds no more entries than its labels and a number for each,
// and destroying the root leaves no item behind.
#include "FuzzSupport.h"

#include "framework/core/Executionner.h"
#include "framework/json/Json.h"
#include "gui/style/GuiProperties.h"
#include "gui/widgets/CustomDropDownMenu.h"
#include "gui/widgets/CustomPluginUI.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using namespace Sunfold;

int alive = 0; // items made and not yet destroyed
int made = 0;

class Probe : public CustomPanelItemControl<VSTGUI::CView> {
public:
    Probe() : CustomPanelItemControl(std::string(), -1, VSTGUI::CRect(0, 0, 20, 10)) { ++alive; }
    ~Probe() override { --alive; }
};

class Panel : public CustomContainer {
public:
    Panel() { ++alive; }
    ~Panel() override { --alive; }
};

class DropDown : public CustomDropDownMenu {
public:
    DropDown() { ++alive; }
    ~DropDown() override { --alive; }

    VSTGUI::CView* configure(const picojson::value& description, const std::string& folder, const std::string& name,
                             CustomPluginUI* root) override
    {
        VSTGUI::CView* view = CustomDropDownMenu::configure(description, folder, name, root);
        const picojson::value& labels = description.get("labels");
        const std::size_t most = labels.is<picojson::array>() ? labels.get<picojson::array>().size() : 0;
        KRV_FUZZ_CHECK(static_cast<std::size_t>(numEntries()) <= most, "no more entries than labels");
        for (std::int32_t i = 0; i < numEntries(); ++i) {
            KRV_FUZZ_CHECK(getMenuData().values.count(i) == 1, "every entry has its number");
            KRV_FUZZ_CHECK(!getEntry(i).empty(), "no empty entry");
        }
        KRV_FUZZ_CHECK(getEntry(numEntries()).empty() && getEntry(-1).empty(), "outside the entries is empty");
        setValue(0.5f); // picks an entry whatever the numbers
        KRV_FUZZ_CHECK(numEntries() == 0 || (getCurrent() >= 0 && getCurrent() < numEntries()), "a value picks one");
        return view;
    }
};

template <class T>
CustomPanelItem* make(const picojson::value* entry, PanelItemArguments args)
{
    ++made;
    auto* item = new T();
    item->configure(*entry, args.folder, args.name, args.root);
    return item;
}

void setUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    static std::string root = std::filesystem::temp_directory_path().string() + "/krv-fuzz-panel-XXXXXX";
    if (mkdtemp(root.data()) == nullptr)
        std::abort();
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
    std::filesystem::create_directories(root + "/skin");
    std::ofstream(root + "/skin/skin.properties") << "main.size = 200x100\nmain.grid = 2x2\n";
    GuiProperties::setResourcesFolder(root + "/skin");
    KrvFuzz::quietMessages();
}

std::size_t objectEntries(const picojson::value& description)
{
    const picojson::value& items = description.get("items");
    if (!items.is<picojson::value::array>())
        return 0;
    std::size_t n = 0;
    for (const picojson::value& entry : items.get<picojson::value::array>())
        n += entry.is<picojson::object>() ? 1 : 0;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    setUp();
    picojson::value description;
    if (!picojson::parse(description, std::string_view(reinterpret_cast<const char*>(data), size)).empty())
        return 0;
    PanelItemGlobalFactory::instance()->registerClass("probe", &make<Probe>, PanelItemInfo{});
    PanelItemGlobalFactory::instance()->registerClass("panel", &make<Panel>, PanelItemInfo{});
    PanelItemGlobalFactory::instance()->registerClass("dropDown", &make<DropDown>, PanelItemInfo{});
    made = 0;
    {
        VSTGUI::SharedPointer<CustomPluginUI> ui(new CustomPluginUI("main"), true);
        ui->configure(description, "ui", "main", ui.get());
        const std::size_t shown = ui->getNbViews() + ui->getModalChildren().size();
        KRV_FUZZ_CHECK(shown <= objectEntries(description), "one child at most per object entry");
        KRV_FUZZ_CHECK(ui->registry.size() <= static_cast<std::size_t>(made), "only made items are registered");
        KRV_FUZZ_CHECK(alive == made, "every made item lives while its root does");
    }
    KRV_FUZZ_CHECK(alive == 0, "the root takes its items with it");
    destroyExecutionners();
    return 0;
}
