#pragma once
// A root UI R that takes drops of sample files, other files and folders from the desktop (and of
// engine objects dragged inside the application): each entry is sorted into one of six kinds and
// handed to that kind's operation. A sample file is a path whose extension is exactly "wav" or
// "WAV". Every dropped path is recorded as handed over by the user, so scripts may open it.
//
// ItemHookDropTarget gives the six operations to scripts: each calls a hook with the entry's text
// on the panel item under the drop point. GUI thread only.
#include "gui/view/IDataPackage.h"
#include "gui/widgets/CustomPanelItem.h"
#include "gui/widgets/IDragable.h"
#include "sampler/fs/UserHandedPaths.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace Krv {

template <class R>
class SampleDropTarget : public R {
public:
    using R::R;

    virtual void dropFolder(const std::string& path, const VSTGUI::CPoint& where) = 0;
    virtual void dropFile(const std::string& path, const VSTGUI::CPoint& where) = 0;
    virtual void dropSampleFile(const std::string& path, const VSTGUI::CPoint& where) = 0;
    virtual void dropProjectSample(const std::string& name, const VSTGUI::CPoint& where) = 0;
    virtual void dropProjectMultiSample(const std::string& name, const VSTGUI::CPoint& where) = 0;
    virtual void dropRegion(const std::string& name, const VSTGUI::CPoint& where) = 0;

    // The text after the last point of the file name is exactly "wav" or "WAV".
    static bool isSampleFile(const std::string& path)
    {
        const std::size_t slash = path.find_last_of('/');
        const std::size_t dot = path.rfind('.');
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
            return false;
        const std::string extension = path.substr(dot + 1);
        return extension == "wav" || extension == "WAV";
    }

    // A package without entries is refused; otherwise every entry is handed on and the drop is
    // taken (entries of no use are passed over).
    bool onDrop(VSTGUI::IDataPackage* data, const VSTGUI::CPoint& where) override { return handleDrop(data, where); }

protected:
    bool handleDrop(VSTGUI::IDataPackage* data, const VSTGUI::CPoint& where)
    {
        if (!data || data->getCount() == 0)
            return false;
        const VSTGUI::SharedPointer<VSTGUI::IDataPackage> keep(data);
        if (const auto* dragable = dynamic_cast<const Sunfold::IDragable*>(data))
            return dropDragged(*data, dragable->getDragKind(), where);
        // The count is read again after each entry: an operation may change the package.
        for (std::uint32_t index = 0; index < data->getCount(); ++index) {
            std::string path;
            if (!entryText(*data, index, VSTGUI::IDataPackage::kFilePath, path))
                continue;
            Krv::UserHandedPaths::add(path);
            // A path that has vanished meanwhile counts as a file.
            std::error_code ec;
            if (std::filesystem::is_directory(path, ec))
                dropFolder(path, where);
            else if (isSampleFile(path))
                dropSampleFile(path, where);
            else
                dropFile(path, where);
        }
        return true;
    }

private:
    static bool entryText(const VSTGUI::IDataPackage& data, std::uint32_t index, VSTGUI::IDataPackage::Type wanted,
                          std::string& text)
    {
        const void* buffer = nullptr;
        VSTGUI::IDataPackage::Type type = VSTGUI::IDataPackage::kError;
        const std::uint32_t size = data.getData(index, buffer, type);
        if (type != wanted && wanted != VSTGUI::IDataPackage::kError)
            return false;
        text.assign(buffer ? static_cast<const char*>(buffer) : "", buffer ? size : 0);
        return true;
    }

    bool dropDragged(VSTGUI::IDataPackage& data, std::int32_t kind, const VSTGUI::CPoint& where)
    {
        using Sunfold::IDragable;
        if (kind != IDragable::kSampleFile && kind != IDragable::kProjectSample &&
            kind != IDragable::kProjectMultiSample && kind != IDragable::kRegion)
            return false;
        for (std::uint32_t index = 0; index < data.getCount(); ++index) {
            std::string text;
            if (kind == IDragable::kSampleFile) {
                if (entryText(data, index, VSTGUI::IDataPackage::kFilePath, text))
                    dropSampleFile(text, where);
                continue;
            }
            entryText(data, index, VSTGUI::IDataPackage::kError, text);
            if (kind == IDragable::kProjectSample)
                dropProjectSample(text, where);
            else if (kind == IDragable::kProjectMultiSample)
                dropProjectMultiSample(text, where);
            else
                dropRegion(text, where);
        }
        return true;
    }
};

// The six drop operations as script hooks ("whenDropFolder", "whenDropFile",
// "whenDropSampleFile", "whenDropProjectSample", "whenDropProjectMultiSample", "whenDropRegion")
// on the panel item that owns the deepest mouse-enabled view under the drop point; with no
// item there, the drop is taken and nothing is called.
template <class R>
class ItemHookDropTarget : public SampleDropTarget<R> {
public:
    using SampleDropTarget<R>::SampleDropTarget;

    bool onDrop(VSTGUI::IDataPackage* data, const VSTGUI::CPoint& where) override
    {
        // An item dragged onto the root, which takes dropped items: its own item drop hook.
        if (data != nullptr && data == this->getDragPackage())
            return R::onDrop(data, where);
        VSTGUI::CView* view = this->getViewAt(where, true, true);
        // The item stays alive through the drop, whatever its hooks do.
        const VSTGUI::SharedPointer<VSTGUI::CView> keep(view);
        dropItem = dynamic_cast<Sunfold::CustomPanelItem*>(view);
        const bool taken = this->handleDrop(data, where);
        dropItem = nullptr;
        return taken;
    }

    void dropFolder(const std::string& path, const VSTGUI::CPoint&) override { hook("whenDropFolder", path); }
    void dropFile(const std::string& path, const VSTGUI::CPoint&) override { hook("whenDropFile", path); }
    void dropSampleFile(const std::string& path, const VSTGUI::CPoint&) override { hook("whenDropSampleFile", path); }
    void dropProjectSample(const std::string& name, const VSTGUI::CPoint&) override
    {
        hook("whenDropProjectSample", name);
    }
    void dropProjectMultiSample(const std::string& name, const VSTGUI::CPoint&) override
    {
        hook("whenDropProjectMultiSample", name);
    }
    void dropRegion(const std::string& name, const VSTGUI::CPoint&) override { hook("whenDropRegion", name); }

protected:
    // The item under the drop point while a drop is handed out; none otherwise.
    Sunfold::CustomPanelItem* dropItem = nullptr;

private:
    void hook(const char* name, const std::string& text)
    {
        if (dropItem)
            dropItem->callScriptMethod(name, text);
    }
};

} // namespace Krv
