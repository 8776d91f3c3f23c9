// The object model on a bare heap, so that slot numbers and the prototype array are exactly the
// ones the tests make.
#include "script/detail_types.h"
#include "script/public_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <typeindex>
#include <vector>

namespace {

using ScriptBinding::ObjectRegistry;
using ScriptBinding::PrototypeRegistry;

struct Thing {
    int value = 0;
};

// Each N makes a distinct type, so one template yields as many different type_index values as a
// test needs.
template <int N>
struct Tag {};

class ScriptObjectModelTest : public ::testing::Test {
protected:
    // Every test gets its own fixture and so its own heap, which is why slot numbers can be
    // written as constants. The destructor frees whatever heap ctx holds at that time, so a test
    // may replace it.
    ScriptObjectModelTest() : ctx(duk_create_heap_default()) {}
    ~ScriptObjectModelTest() override { duk_destroy_heap(ctx); }

    // Gives -1 for an address that isn't registered; the slots seen here start at 1, so the two
    // can't be confused.
    std::int32_t slotOf(const void* address)
    {
        const auto& map = ObjectRegistry::map(ctx);
        const auto found = map.find(address);
        return found == map.end() ? -1 : found->second;
    }

    duk_context* ctx;
};

TEST_F(ScriptObjectModelTest, TheSameNativeObjectIsTheSameScriptObject)
{
    Thing thing;
    ScriptBinding::pushObject(ctx, &thing);
    duk_push_int(ctx, 1);
    // Takes the 1 off the stack, so the object at -2 is on top again.
    duk_put_prop_string(ctx, -2, "note");
    ScriptBinding::pushObject(ctx, &thing);
    EXPECT_TRUE(duk_strict_equals(ctx, -1, -2));
    duk_get_prop_string(ctx, -1, "note");
    EXPECT_EQ(duk_get_int(ctx, -1), 1) << "a script property is seen through the second push";
    duk_pop_3(ctx);
    EXPECT_EQ(duk_get_top(ctx), 0);

    ScriptBinding::pushObject<Thing>(ctx, nullptr);
    EXPECT_TRUE(duk_is_null(ctx, -1));
    duk_pop(ctx);
}

TEST_F(ScriptObjectModelTest, AFreedSlotIsTheNextOneUsed)
{
    // All five live to the end of the test, so no two share an address and each map key stands for
    // one object.
    Thing a, b, c, d, e;
    for (Thing* t : {&a, &b, &c}) {
        ScriptBinding::pushObject(ctx, t);
        // Popping the script object doesn't free its slot: a, b and c still hold 1, 2 and 3 below.
        duk_pop(ctx);
    }
    EXPECT_EQ(slotOf(&a), 1);
    EXPECT_EQ(slotOf(&b), 2);
    EXPECT_EQ(slotOf(&c), 3);
    ScriptBinding::invalidateObject(ctx, &b);
    EXPECT_EQ(slotOf(&b), -1);
    ScriptBinding::pushObject(ctx, &d);
    duk_pop(ctx);
    EXPECT_EQ(slotOf(&d), 2);
    ScriptBinding::pushObject(ctx, &e);
    duk_pop(ctx);
    EXPECT_EQ(slotOf(&e), 4);
    // Last freed, first reused.
    ScriptBinding::invalidateObject(ctx, &a);
    // Slots 1 and 3 are now free, in that order, so b takes 3 and 1 stays free.
    ScriptBinding::invalidateObject(ctx, &c);
    ScriptBinding::pushObject(ctx, &b);
    duk_pop(ctx);
    EXPECT_EQ(slotOf(&b), 3);
    ScriptBinding::invalidateObject(ctx, &e); // and an unregistered address does nothing
    ScriptBinding::invalidateObject(ctx, &e);
    EXPECT_EQ(duk_get_top(ctx), 0);
}

TEST_F(ScriptObjectModelTest, AnInvalidatedAddressGetsAFreshScriptObject)
{
    Thing thing;
    ScriptBinding::pushObject(ctx, &thing);
    ScriptBinding::invalidateObject(ctx, &thing);
    duk_get_prop_string(ctx, -1, ScriptBinding::HiddenKey::objectPointer);
    EXPECT_TRUE(duk_is_undefined(ctx, -1));
    duk_pop(ctx);
    ScriptBinding::pushObject(ctx, &thing);
    // The old script object is still on the stack at -2, so it can't have been collected and its
    // memory reused for the new one.
    EXPECT_FALSE(duk_strict_equals(ctx, -1, -2));
    duk_pop_2(ctx);
}

template <int... N>
std::vector<std::type_index> tagTypes(std::integer_sequence<int, N...>)
{
    return {std::type_index(typeid(Tag<N>))...};
}

TEST_F(ScriptObjectModelTest, PrototypesInsertedInAnyOrderAreAllFoundAndKeptSorted)
{
    std::vector<std::type_index> types = tagTypes(std::make_integer_sequence<int, 24>{});
    std::mt19937 random(20261212);
    for (int round = 0; round < 3; ++round) {
        // Each round starts with an empty prototype array. ctx must be set again at once, because
        // the fixture's destructor destroys it.
        duk_destroy_heap(ctx);
        ctx = duk_create_heap_default();
        std::shuffle(types.begin(), types.end(), random);
        for (const auto& type : types) {
            PrototypeRegistry::pushPrototype(ctx, type);
            duk_pop(ctx);
            // Checked after every insertion, at lengths 1 to 24, so a misplaced entry shows at the
            // step that caused it.
            PrototypeRegistry::pushPrototypeArray(ctx);
            std::vector<std::type_index> order;
            for (duk_uarridx_t i = 0; i < duk_get_length(ctx, -1); ++i) {
                duk_get_prop_index(ctx, -1, i);
                order.push_back(PrototypeRegistry::requireRecord(ctx, -1)->type);
                duk_pop(ctx);
            }
            duk_pop(ctx);
            ASSERT_TRUE(std::is_sorted(order.begin(), order.end()));
            // Sorting puts equal types side by side, and is_sorted accepts them, so comparing
            // neighbours is what finds a duplicate.
            ASSERT_EQ(std::adjacent_find(order.begin(), order.end()), order.end()) << "no duplicates";
        }
        for (const auto& type : types) {
            // A successful find leaves the prototype on the stack for the next line to read; a
            // failed one must leave nothing, as the final stack check shows.
            ASSERT_TRUE(PrototypeRegistry::findPrototype(ctx, type));
            EXPECT_EQ(PrototypeRegistry::requireRecord(ctx, -1)->type, type);
            duk_pop(ctx);
        }
        // Pushing again finds the same prototype instead of making a second.
        PrototypeRegistry::pushPrototype(ctx, types[5]);
        PrototypeRegistry::pushPrototype(ctx, types[5]);
        EXPECT_TRUE(duk_strict_equals(ctx, -1, -2));
        duk_pop_2(ctx);
        PrototypeRegistry::pushPrototypeArray(ctx);
        EXPECT_EQ(duk_get_length(ctx, -1), types.size());
        duk_pop(ctx);
        // Only Tag types were pushed on this heap, so Thing has no prototype here.
        EXPECT_FALSE(PrototypeRegistry::findPrototype(ctx, typeid(Thing)));
        EXPECT_EQ(duk_get_top(ctx), 0);
    }
}

} // namespace
