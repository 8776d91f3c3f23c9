/*
 * Lets the style loader read a content's files by passing its two questions on to the content's
 * file system; only a reference is held, so the file system must outlive the source.
 */
#pragma once
// A content's file system as the source of its "ui" folder (gui/style/UiFolderLoader.h).
#include "gui/style/UiFolderLoader.h"
#include "sampler/fs/FileSystem.h"

namespace Krv {

class ContentUiFileSource : public Sunfold::UiFileSource {
public:
    explicit ContentUiFileSource(FileSystem& fileSystem) : fileSystem_(fileSystem) {}

    std::vector<std::string> listFiles(const std::string& folder) override
    {
        // Filled during the enumeration, whose callback only copies names.
        std::vector<std::string> names;
        fileSystem_.enumerate([&names](const std::string& name) { names.push_back(name); }, folder, 0);
        return names;
    }

    std::string loadFileIn(const std::string& folder, const std::string& name) override
    {
        return fileSystem_.loadFileIn(folder, name);
    }

private:
    FileSystem& fileSystem_;
};

} // namespace Krv
