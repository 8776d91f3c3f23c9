#pragma once
// The data of a drag and drop: a list of entries, each a file path, a text or binary bytes.
#include "gui/view/CBaseObject.h"

#include <cstdint>
#include <string>
#include <vector>

namespace VSTGUI {

class IDataPackage : public CBaseObject {
public:
    enum Type : std::int32_t { kFilePath = 0, kText, kBinary, kError = -1 };

    VSTGUI_CLASS_METHODS(IDataPackage, CBaseObject)

    virtual std::uint32_t getCount() const = 0;
    virtual std::uint32_t getDataSize(std::uint32_t index) const = 0;
    virtual Type getDataType(std::uint32_t index) const = 0;
    // Points buffer at the entry's bytes (valid while the package lives) and answers their size;
    // an index out of range answers 0 with type kError. Texts and paths are UTF-8 without a
    // terminating zero in the size (a zero follows the bytes).
    virtual std::uint32_t getData(std::uint32_t index, const void*& buffer, Type& type) const = 0;
};

// A package built in memory (the platform's drops and tests).
class CDropSource : public IDataPackage {
public:
    CDropSource() = default;
    VSTGUI_CLASS_METHODS(CDropSource, IDataPackage)

    void add(const void* data, std::uint32_t size, Type type);
    void addText(const std::string& text) { add(text.data(), static_cast<std::uint32_t>(text.size()), kText); }
    void addFilePath(const std::string& path) { add(path.data(), static_cast<std::uint32_t>(path.size()), kFilePath); }

    std::uint32_t getCount() const override { return static_cast<std::uint32_t>(entries_.size()); }
    std::uint32_t getDataSize(std::uint32_t index) const override;
    Type getDataType(std::uint32_t index) const override;
    std::uint32_t getData(std::uint32_t index, const void*& buffer, Type& type) const override;

private:
    struct Entry {
        std::vector<std::uint8_t> bytes; // with a zero after the data
        Type type;
    };
    std::vector<Entry> entries_;
};

} // namespace VSTGUI
