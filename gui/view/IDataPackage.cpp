/*
 * Stores drag entries as byte vectors that each carry one extra zero at the end, which the
 * reported sizes leave out.
 */
#include "gui/view/IDataPackage.h"

namespace VSTGUI {

void CDropSource::add(const void* data, std::uint32_t size, Type type)
{
    Entry entry;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Null data gives an entry of size 0, whatever size says.
    if (bytes)
        entry.bytes.assign(bytes, bytes + size);
    // Added even to empty entries, so size() - 1 cannot wrap below zero. The text "abc" is held as
    // 4 bytes and reported as 3.
    entry.bytes.push_back(0);
    entry.type = type;
    entries_.push_back(std::move(entry));
}

std::uint32_t CDropSource::getDataSize(std::uint32_t index) const
{
    return index < entries_.size() ? static_cast<std::uint32_t>(entries_[index].bytes.size() - 1) : 0;
}

IDataPackage::Type CDropSource::getDataType(std::uint32_t index) const
{
    return index < entries_.size() ? entries_[index].type : kError;
}

std::uint32_t CDropSource::getData(std::uint32_t index, const void*& buffer, Type& type) const
{
    if (index >= entries_.size()) {
        buffer = nullptr;
        type = kError;
        return 0;
    }
    buffer = entries_[index].bytes.data();
    type = entries_[index].type;
    return static_cast<std::uint32_t>(entries_[index].bytes.size() - 1);
}

} // namespace VSTGUI
