#pragma once
// One row of a module's parameter table: the parameter's name, its default and how a value shows.
//
// Each module class lists the parameters it adds as one table of rows in index order and answers
// parameterRow from it, handing the indices before its first row to its base class:
//
//   const ParameterRow KrvDelay::kParameterRows[] = {
//       {"Left delay", 0.5f, shownBy<&KrvDelay::delayText>},
//       {"Feedback", 0.25f},
//       ...
//   };
//   const ParameterRow* KrvDelay::parameterRow(int index) const
//   {
//       return rowAt(kParameterRows, kLeftDelay, index, KrvEffect::parameterRow(index));
//   }
//
// KrvPlugin answers getParameterName, getParameterDefault and getParameterDisplay from the row of
// the index, so that a class states each parameter once; the instrument answers from its own table
// the same way. Rows are constant; any thread may read them.

#include <cstddef>
#include <string>
#include <type_traits>

namespace Sunfold {
class InternalPlugin;
} // namespace Sunfold

namespace Krv {

struct ParameterRow {
    // The text of a value of the row's parameter, from the module it belongs to.
    using Display = std::string (*)(Sunfold::InternalPlugin& module, float value);

    const char* name;
    float defaultValue;
    // Null: the value shows as the framework shows it (value x 100, as an integer).
    Display display = nullptr;
};

namespace ParameterRowDetail {

template <class F>
struct MemberOwner {};
template <class C>
struct MemberOwner<std::string (C::*)(float)> {
    using type = C;
};
template <class C>
struct MemberOwner<std::string (C::*)(float) const> {
    using type = C;
};

} // namespace ParameterRowDetail

// The display that calls F with the value: a member function of the module's class (or one of its
// bases), or a function of the value alone.
template <auto F>
std::string shownBy(Sunfold::InternalPlugin& module, float value)
{
    if constexpr (std::is_member_function_pointer_v<decltype(F)>) {
        using Owner = typename ParameterRowDetail::MemberOwner<decltype(F)>::type;
        return (static_cast<Owner&>(module).*F)(value);
    } else {
        (void)module;
        return F(value);
    }
}

// The row of index in a table whose first row is parameter first; otherwise the base's row.
template <std::size_t N>
const ParameterRow* rowAt(const ParameterRow (&rows)[N], int first, int index, const ParameterRow* base)
{
    if (index >= first && index - first < static_cast<int>(N))
        return &rows[index - first];
    return base;
}

} // namespace Krv
