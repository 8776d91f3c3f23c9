#pragma once
// The entries of a menu-owning widget: a flat list of labels in which a label may carry a path
// (parts split at separator characters, each part but the last naming a submenu) and a flag
// prefix (the byte 0x01, flag letters up to a blank: "!" disabled, "*" checked, "-" separator).
// TreeStructureWithData adds one value per entry index. GUI thread only.
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace Sunfold {

// The usual prefixes, three bytes each.
extern const char* const kMenuDisabledPrefix;  // 0x01 "!" blank
extern const char* const kMenuCheckedPrefix;   // 0x01 "*" blank
extern const char* const kMenuSeparatorPrefix; // 0x01 "-" blank

// Menu item flags read from a prefix (the pop-up's own flag values).
enum MenuFlags : std::int32_t {
    kMenuFlagDisabled = 1,
    kMenuFlagChecked = 4,
    kMenuFlagSeparator = 8,
};

// A title without its flag prefix, and the flags the prefix held.
struct MenuTitle {
    std::string title;
    std::int32_t flags = 0;
};
MenuTitle readMenuFlags(const std::string& label);

class TreeStructure {
public:
    // The separators text belongs to the widget and must outlive the tree.
    explicit TreeStructure(const std::string& separatorsText) : separators(separatorsText) {}
    virtual ~TreeStructure() = default;
    TreeStructure(const TreeStructure&) = delete;
    TreeStructure& operator=(const TreeStructure&) = delete;

    virtual void clear() { entries.clear(); }
    // Sorts the entries from `start` to the end by byte order; answers the entry count. (Values
    // of a tree with data keep their indexes.)
    virtual std::int32_t sortFrom(std::int32_t start);
    virtual void entryAdded(std::int32_t index) { (void)index; }
    virtual void entriesChanged() {}

    // Appends a label; an empty one is ignored.
    void addEntry(const std::string& label);
    std::int32_t size() const { return static_cast<std::int32_t>(entries.size()); }
    // The label as the widget shows it: the byte 0x01 and the (up to) two bytes after it removed.
    std::string getEntryLabel(std::int32_t index) const;
    // Appends the pieces between separator characters, empty pieces included.
    void split(const std::string& label, std::vector<std::string>& pieces) const;

    std::vector<std::string> entries;
    const std::string& separators;
};

template <class T>
class TreeStructureWithData : public TreeStructure {
public:
    using TreeStructure::TreeStructure;

    void clear() override
    {
        TreeStructure::clear();
        values.clear();
    }
    // Appends a label and stores its value under the new index.
    void addEntry(const std::string& label, const T& value)
    {
        const std::int32_t before = size();
        TreeStructure::addEntry(label);
        if (size() > before)
            values[size() - 1] = value;
    }
    // The value of an index; one without a value gets the default value, stored.
    T& valueAt(std::int32_t index) { return values[index]; }

    std::map<std::int32_t, T> values;
};

} // namespace Sunfold
