// The binary contract with AAX hosts: every interface operation sits in its slot, and every
// wrapper calls the host object's slot its operation names. The wrappers are driven over fake host
// objects whose function tables are built by hand: entry N only logs N.
#include "hosts/aax/AAX_CHostServices.h"
#include "hosts/aax/AAX_VCollection.h"
#include "hosts/aax/AAX_VController.h"
#include "hosts/aax/AAX_VViewContainer.h"
#include "hosts/aax/AaxPluginInterfaces.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <typeinfo>
#include <vector>

namespace {

// ---- Slots of the declared interfaces ------------------------------------------------------------

// A pointer to a virtual member holds 1 + the byte offset of its slot (Itanium C++ ABI).
template <class PMF>
int slotOf(PMF pmf)
{
    // The copy below takes just the first of the two words a member pointer has under this ABI;
    // the second adjusts `this`. A pointer of another size would mean another layout, so it stops
    // the build here.
    static_assert(sizeof(PMF) == 2 * sizeof(void*));
    uintptr_t raw = 0;
    std::memcpy(&raw, &pmf, sizeof raw);
    // An odd word marks a virtual member. With 8-byte pointers, slot 7 is stored as 1 + 56 = 57,
    // and (57 - 1) / 8 gives 7 back. An even word is the address of a non-virtual function and
    // gives -1, which no row expects, so an operation that stops being virtual fails its row.
    return (raw & 1) != 0 ? static_cast<int>((raw - 1) / sizeof(void*)) : -1;
}

TEST(AaxSlots, HostInterfacesKeepTheirSlots)
{
    // Left is the slot the compiler assigned, right the slot hosts use. Slots 0 to 2 belong to
    // IACFUnknown, so an interface's own operations start at 3. A row also guards what comes
    // before it: an operation added or removed ahead of it shifts its number.
    const std::vector<std::pair<int, int>> slots = {
        {slotOf(&IACFUnknown::QueryInterface), 0},
        {slotOf(&IACFUnknown::Release), 2},
        {slotOf(&IACFComponentFactory::CreateInstance), 3},
        {slotOf(&AAX_IACFCollection::AddEffect), 7},
        {slotOf(&AAX_IACFCollection::SetProperties), 11},
        {slotOf(&AAX_IACFEffectDescriptor::AddComponent), 3},
        {slotOf(&AAX_IACFEffectDescriptor::AddProcPtr), 7},
        {slotOf(&AAX_IACFEffectDescriptor::AddResourceInfo), 9},
        {slotOf(&AAX_IACFComponentDescriptor::AddAudioIn), 5},
        {slotOf(&AAX_IACFComponentDescriptor::AddAuxOutputStem), 12},
        {slotOf(&AAX_IACFComponentDescriptor::AddMIDINode), 15},
        {slotOf(&AAX_IACFComponentDescriptor::AddProcessProc_Native), 16},
        {slotOf(&AAX_IACFPropertyMap::AddProperty), 4},
        {slotOf(&AAX_IACFController::GetSampleRate), 4},
        {slotOf(&AAX_IACFController::SetSignalLatency), 10},
        {slotOf(&AAX_IACFController::PostPacket), 12},
        {slotOf(&AAX_IACFAutomationDelegate::PostReleaseRequest), 8},
        {slotOf(&AAX_IACFTransport::GetCurrentNativeSampleLocation), 8},
        {slotOf(&AAX_IACFHostServices::Trace), 4},
        {slotOf(&AAX_IACFViewContainer::HandleParameterMouseUp), 9},
        // Destructor first: two slots.
        {slotOf(&AAX_ITransport::GetCurrentTempo), 2},
        {slotOf(&AAX_ITransport::GetCurrentNativeSampleLocation), 7},
        {slotOf(&AAX_IMIDINode::GetNodeBuffer), 2},
        {slotOf(&AAX_IMIDINode::PostMIDIPacket), 3},
        {slotOf(&AAX_IMIDINode::GetTransport), 4},
    };
    // The pairs carry no names, so a failure shows the row's index, counted from 0 in the list
    // above.
    for (size_t i = 0; i < slots.size(); ++i)
        EXPECT_EQ(slots[i].first, slots[i].second) << "row " << i;
}

TEST(AaxSlots, PluginInterfacesKeepTheirSlots)
{
    // Here the calls run the other way: the host calls the plug-in through these tables, so a
    // shifted slot would make it run a different operation with the wrong arguments.
    const std::vector<std::pair<int, int>> slots = {
        {slotOf(&AAX_IACFEffectParameters::Initialize), 3},
        {slotOf(&AAX_IACFEffectParameters::GetMasterBypassParameter), 7},
        {slotOf(&AAX_IACFEffectParameters::GetParameterIDFromIndex), 18},
        {slotOf(&AAX_IACFEffectParameters::SetParameterNormalizedValue), 24},
        {slotOf(&AAX_IACFEffectParameters::UpdateParameterNormalizedValue), 29},
        {slotOf(&AAX_IACFEffectParameters::ResetFieldData), 32},
        {slotOf(&AAX_IACFEffectParameters::GetChunk), 36},
        {slotOf(&AAX_IACFEffectParameters::CompareActiveChunk), 38},
        {slotOf(&AAX_IACFEffectParameters::GetNumberOfChanges), 39},
        {slotOf(&AAX_IACFEffectParameters_V2::RenderAudio_Hybrid), 47},
        {slotOf(&AAX_IACFEffectGUI::Initialize), 3},
        {slotOf(&AAX_IACFEffectGUI::SetViewContainer), 6},
        {slotOf(&AAX_IACFEffectGUI::TimerWakeup), 9},
        {slotOf(&AAX_IACFEffectGUI::SetControlHighlightInfo), 12},
    };
    for (size_t i = 0; i < slots.size(); ++i)
        EXPECT_EQ(slots[i].first, slots[i].second) << "row " << i;
}

// ---- Wrappers over hand-built tables -------------------------------------------------------------

std::vector<int> gCalls;
struct FakeObject;
// Not owned. It is read at the moment the factory is called, so a test sets it before each wrapper
// step that asks the host for a new object.
FakeObject* gMade = nullptr; // what the fake factory makes

// Must stay above the highest slot the tests expect, 16. The spare entries let a wrapper that
// calls a wrong slot up to 23 log that number instead of reading past the table.
constexpr int kSlots = 24;

// A host object: a table pointer and nothing else. The table is preceded by the two words the
// C++ runtime reads before a table (offset to top, type), so that checked builds see a known type.
struct FakeObject {
    // Has to be the first word: a call through an interface pointer loads the table from the start
    // of the object.
    void** table;
};

// Each N makes a separate function, so the number is part of the code and needs no state in the
// object. The parameters are never read, which lets one signature stand in for operations with
// different arguments.
template <int N>
intptr_t logEntry(void*, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t)
{
    gCalls.push_back(N);
    return 0;
}

// Slot 0: every query answers the object itself.
intptr_t queryEntry(void* self, intptr_t, intptr_t out, intptr_t, intptr_t, intptr_t)
{
    *reinterpret_cast<void**>(out) = self;
    return 0;
}

// Slot 3 of the factory: makes gMade.
intptr_t createEntry(void*, intptr_t, intptr_t, intptr_t, intptr_t out, intptr_t)
{
    *reinterpret_cast<void**>(out) = gMade;
    return 0;
}

using Entry = intptr_t (*)(void*, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);

template <int... N>
std::array<Entry, sizeof...(N)> logEntries(std::integer_sequence<int, N...>)
{
    // Expands to logEntry<0>, logEntry<1> and so on, so the entry's index and the number it logs
    // agree.
    return {&logEntry<N>...};
}

// Owns the table and the object that points into it. The object holds the address of this
// instance's own array, so a copy would still point at the source's table; keep a FakeTable in
// place, and alive as long as a wrapper uses it.
class FakeTable {
public:
    explicit FakeTable(const std::type_info& type, Entry slot3 = nullptr)
    {
        words_[0] = nullptr;
        // The type should be the interface the wrapper calls through. The cast only fits the
        // pointer into an array of void*.
        words_[1] = const_cast<std::type_info*>(&type);
        const auto entries = logEntries(std::make_integer_sequence<int, kSlots>{});
        for (int i = 0; i < kSlots; ++i)
            words_[2 + i] = reinterpret_cast<void*>(entries[static_cast<size_t>(i)]);
        // Replaces the logger in slot 0, so queries succeed and leave no number in gCalls. Slots 1
        // and 2 keep their loggers: a release is logged as 2 and frees nothing.
        words_[2] = reinterpret_cast<void*>(&queryEntry);
        // Comes after the loop, which would overwrite it. Slot 3 is word 5 of the array. Without a
        // replacement it logs 3 like its neighbours.
        if (slot3 != nullptr)
            words_[2 + 3] = reinterpret_cast<void*>(slot3);
        // The table starts at slot 0, behind the two leading words.
        object_.table = &words_[2];
    }
    template <class I>
    I* as()
    {
        // The fake has no C++ relation to the interface; the cast works because the object's
        // layout matches one with a single table pointer.
        return reinterpret_cast<I*>(&object_);
    }
    FakeObject* object() { return &object_; }

private:
    std::array<void*, 2 + kSlots> words_{};
    FakeObject object_{};
};

struct SlotCase {
    const char* name;
    std::function<void()> call;
    int slot;
};

void expectSlots(const std::vector<SlotCase>& cases)
{
    for (const SlotCase& c : cases) {
        // Drops what building the wrappers or the previous case logged, so only this call counts.
        gCalls.clear();
        c.call();
        // Compares the whole log: SetSignalLatency must leave exactly {10}. No call, a second call
        // or an added release, {10, 2}, fails as a wrong slot does.
        EXPECT_EQ(gCalls, (std::vector<int>{c.slot})) << c.name;
    }
}

TEST(AaxSlots, ControllerSideWrappersCallTheirSlots)
{
    FakeTable controller(typeid(AAX_IACFController));
    FakeTable automation(typeid(AAX_IACFAutomationDelegate));
    FakeTable transport(typeid(AAX_IACFTransport));
    FakeTable view(typeid(AAX_IACFViewContainer));
    // The fakes are declared before the wrappers and so destroyed after them, which keeps the
    // tables valid in the wrappers' destructors.
    AAX_VController c(controller.as<IACFUnknown>());
    AAX_VAutomationDelegate a(automation.as<IACFUnknown>());
    AAX_VTransport t(transport.as<IACFUnknown>());
    AAX_VViewContainer v(view.as<IACFUnknown>());
    // Only valid addresses for the output arguments; the loggers write nothing to them.
    float rate = 0;
    double d = 0;
    int32_t n = 0, m = 0;
    bool b = false;
    int64_t x = 0, y = 0, z = 0;
    uint32_t mods = 0;
    AAX_Point point{};
    // GetCurrentTempo is 3 here but 2 in AAX_ITransport above: this host interface begins with the
    // three IACFUnknown operations, the other with two destructor slots.
    expectSlots({
        {"GetSampleRate", [&] { c.GetSampleRate(&rate); }, 4},
        {"SetSignalLatency", [&] { c.SetSignalLatency(5); }, 10},
        {"PostPacket", [&] { c.PostPacket(1, &n, 4); }, 12},
        {"RegisterParameter", [&] { a.RegisterParameter("p"); }, 3},
        {"UnregisterParameter", [&] { a.UnregisterParameter("p"); }, 4},
        {"PostSetValueRequest", [&] { a.PostSetValueRequest("p", 0.5); }, 5},
        {"PostCurrentValue", [&] { a.PostCurrentValue("p", 0.5); }, 6},
        {"PostTouchRequest", [&] { a.PostTouchRequest("p"); }, 7},
        {"PostReleaseRequest", [&] { a.PostReleaseRequest("p"); }, 8},
        {"GetCurrentTempo", [&] { t.GetCurrentTempo(&d); }, 3},
        {"GetCurrentMeter", [&] { t.GetCurrentMeter(&n, &m); }, 4},
        {"IsTransportPlaying", [&] { t.IsTransportPlaying(&b); }, 5},
        {"GetCurrentTickPosition", [&] { t.GetCurrentTickPosition(&x); }, 6},
        {"GetCurrentLoopPosition", [&] { t.GetCurrentLoopPosition(&b, &y, &z); }, 7},
        {"GetCurrentNativeSampleLocation", [&] { t.GetCurrentNativeSampleLocation(&x); }, 8},
        {"GetType", [&] { v.GetType(); }, 3},
        {"GetPtr", [&] { v.GetPtr(); }, 4},
        {"GetModifiers", [&] { v.GetModifiers(&mods); }, 5},
        {"SetViewSize", [&] { v.SetViewSize(point); }, 6},
        {"HandleParameterMouseDown", [&] { v.HandleParameterMouseDown("p", 0); }, 7},
        {"HandleParameterMouseDrag", [&] { v.HandleParameterMouseDrag("p", 0); }, 8},
        {"HandleParameterMouseUp", [&] { v.HandleParameterMouseUp("p", 0); }, 9},
    });
    gCalls.clear();
}

TEST(AaxSlots, DescriptionWrappersCallTheirSlots)
{
    // The host objects outlive the wrappers, whose destructors release them.
    FakeTable host(typeid(IACFComponentFactory), &createEntry); // the host unknown is its own factory
    FakeTable collectionObject(typeid(AAX_IACFCollection));
    FakeTable effectObject(typeid(AAX_IACFEffectDescriptor));
    FakeTable componentObject(typeid(AAX_IACFComponentDescriptor));
    FakeTable mapObject(typeid(AAX_IACFPropertyMap));
    FakeTable servicesObject(typeid(AAX_IACFHostServices));
    // From here each object is set just before the step that creates its wrapper. A stale value
    // would give that wrapper a fake of the wrong interface type.
    gMade = collectionObject.object();
    AAX_VCollection collection(host.as<IACFUnknown>());
    gMade = effectObject.object();
    AAX_VEffectDescriptor* effect = collection.NewDescriptor();
    // Stops the test on null, since the next steps call through the pointer.
    ASSERT_NE(effect, nullptr);
    gMade = componentObject.object();
    AAX_VComponentDescriptor* component = effect->NewComponentDescriptor();
    ASSERT_NE(component, nullptr);
    gMade = mapObject.object();
    AAX_VPropertyMap* map = component->NewPropertyMap();
    ASSERT_NE(map, nullptr);
    gMade = servicesObject.object();
    AAX_VHostServices services(host.as<IACFUnknown>());
    AAX_CPropertyValue value = 0;
    // Several cases pass one wrapper to another, as AddEffect does with effect; that may query,
    // but any other extra call on a fake fails the case. Slot 3 can be tested on these fakes
    // because only host has it replaced by the factory entry.
    expectSlots({
        {"AddEffect", [&] { collection.AddEffect("id", effect); }, 7},
        {"SetManufacturerName", [&] { collection.SetManufacturerName("m"); }, 8},
        {"AddPackageName", [&] { collection.AddPackageName("p"); }, 9},
        {"SetPackageVersion", [&] { collection.SetPackageVersion(1); }, 10},
        {"Collection SetProperties", [&] { collection.SetProperties(map); }, 11},
        {"AddComponent", [&] { effect->AddComponent(component); }, 3},
        {"AddName", [&] { effect->AddName("n"); }, 4},
        {"AddCategory", [&] { effect->AddCategory(2); }, 5},
        {"AddProcPtr", [&] { effect->AddProcPtr(nullptr, 0); }, 7},
        {"Effect SetProperties", [&] { effect->SetProperties(map); }, 8},
        {"AddResourceInfo", [&] { effect->AddResourceInfo(1, "f"); }, 9},
        {"Clear", [&] { component->Clear(); }, 3},
        {"AddAudioIn", [&] { component->AddAudioIn(0); }, 5},
        {"AddAudioOut", [&] { component->AddAudioOut(1); }, 6},
        {"AddAudioBufferLength", [&] { component->AddAudioBufferLength(2); }, 7},
        {"AddSampleRate", [&] { component->AddSampleRate(3); }, 8},
        {"AddClock", [&] { component->AddClock(4); }, 9},
        {"AddAuxOutputStem", [&] { component->AddAuxOutputStem(0, 2, "a"); }, 12},
        {"AddPrivateData", [&] { component->AddPrivateData(8, 8, 0); }, 13},
        {"AddMIDINode", [&] { component->AddMIDINode(5, 0, "m", 0xFFFF); }, 15},
        {"AddProcessProc_Native", [&] { component->AddProcessProc_Native(nullptr, map, nullptr, nullptr, nullptr); },
         16},
        {"GetProperty", [&] { map->GetProperty(12, &value); }, 3},
        {"AddProperty", [&] { map->AddProperty(12, 1); }, 4},
        {"Trace", [&] { services.Trace(0, "t"); }, 4},
    });
    // The fakes end with this test, so the global must not keep pointing at one.
    gMade = nullptr;
    gCalls.clear();
}

} // namespace
