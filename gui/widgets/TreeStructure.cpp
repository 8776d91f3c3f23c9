/*
 * Reads flag prefixes and paths out of menu labels and keeps the flat list of entries behind a
 * menu. Adding and sorting report the touched positions through entryAdded, so a subclass can
 * follow the list. The stored labels keep their prefixes; readMenuFlags and getEntryLabel hand out
 * stripped copies.
 */
#include "gui/widgets/TreeStructure.h"

#include <algorithm>

namespace Sunfold {

const char* const kMenuDisabledPrefix = "\x01! ";
const char* const kMenuCheckedPrefix = "\x01* ";
const char* const kMenuSeparatorPrefix = "\x01- ";

MenuTitle readMenuFlags(const std::string& label)
{
    MenuTitle out;
    if (label.empty() || label[0] != '\x01') {
        out.title = label;
        return out;
    }
    // Flags add up until the blank: the byte 0x01 followed by "!* Cut" gives 1 | 4 = 5 and the
    // title "Cut". Without a blank the title stays empty.
    std::size_t i = 1;
    for (; i < label.size() && label[i] != ' '; ++i) {
        switch (label[i]) {
        case '!':
            out.flags |= kMenuFlagDisabled;
            break;
        case '*':
            out.flags |= kMenuFlagChecked;
            break;
        case '-':
            out.flags |= kMenuFlagSeparator;
            break;
        default:
            break;
        }
    }
    if (i < label.size())
        out.title = label.substr(i + 1);
    return out;
}

void TreeStructure::addEntry(const std::string& label)
{
    if (label.empty())
        return;
    entries.push_back(label);
    entryAdded(size() - 1);
    entriesChanged();
}

std::int32_t TreeStructure::sortFrom(std::int32_t start)
{
    if (start < 0)
        start = 0;
    if (start < size()) {
        std::sort(entries.begin() + start, entries.end());
        // Sorting may have moved any of these labels, so each position is reported again.
        for (std::int32_t i = start; i < size(); ++i)
            entryAdded(i);
    }
    return size();
}

std::string TreeStructure::getEntryLabel(std::int32_t index) const
{
    if (index < 0 || index >= size())
        return std::string();
    std::string label = entries[static_cast<std::size_t>(index)];
    const std::size_t at = label.find('\x01');
    if (at != std::string::npos)
        label.erase(at, 3); // erase stops at the end: a short prefix goes as far as it exists
    return label;
}

void TreeStructure::split(const std::string& label, std::vector<std::string>& pieces) const
{
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= label.size(); ++i) {
        // The end of the label counts as a separator, so an empty label yields one empty piece.
        if (i == label.size() || separators.find(label[i]) != std::string::npos) {
            pieces.push_back(label.substr(begin, i - begin));
            begin = i + 1;
        }
    }
}

} // namespace Sunfold
