#pragma once
// What the front-end tests share: the product plug-in in-process (headless frames, manual main
// thread, the recording test host) over a packed content archive copied into a fresh data folder,
// and handles on its editor, front end, root UI and offscreen image.
#include "framework/thread/MainThread.h"
#include "gui/editor/EngineEditor.h"
#include "gui/editor/FrontEndEditor.h"
#include "gui/editor/KrvFrontEndPluginUI.h"
#include "gui/view/OffscreenPlatformFrame.h"
#include "gui/widgets/CustomKnob.h"
#include "plugin/product/Plinkette.h"
#include "plugin/product/PlinkettePanel.h"
#include "tests/plugin/shell/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace FrontEndTest {

// Whether the host says it is the maker's mini host (canDo "isKrvHost").
inline bool& answersKrvHost()
{
    static bool answer = false;
    return answer;
}

inline VstIntPtr frontEndHost(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    if (opcode == audioMasterCanDo && ptr != nullptr && std::strcmp(static_cast<const char*>(ptr), "isKrvHost") == 0)
        return answersKrvHost() ? 1 : 0;
    return ShellTest::testHost(effect, opcode, index, value, ptr, opt);
}

class FrontEndFixture : public ShellTest::ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        answersKrvHost() = false;
        VSTGUI::IPlatformFrame::setHeadless(true);
    }

    // The product over the archive (the engine opened, its initial preset loaded).
    Krv::Plinkette* makeProduct(const std::string& archive)
    {
        const std::string folder = dataRoot_->path() + "/Wrenfield/Plinkette 2/";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "config.properties");
        std::filesystem::copy_file(archive, folder + "Plinkette 2.krvz",
                                   std::filesystem::copy_options::overwrite_existing);
        {
            Sunfold::MainThread::Lock lock;
            Krv::PlinkettePanel::registerClass();
            product_ = new Krv::Plinkette(&frontEndHost);
            open_.push_back(product_->getAeffect());
        }
        start(product_->getAeffect());
        Sunfold::MainThread::Lock lock;
        if (product_->isInitialPresetPending())
            product_->loadInitialPresetNow();
        return product_;
    }

    AEffect* effect() const { return product_->getAeffect(); }
    bool openEditor()
    {
        static int parent = 0;
        return dispatch(effect(), effEditOpen, 0, 0, &parent) == 1;
    }
    void closeEditor() { dispatch(effect(), effEditClose); }
    void hostIdle() { dispatch(effect(), effEditIdle); }

    Krv::EngineEditor* editor() const { return dynamic_cast<Krv::EngineEditor*>(product_->getVstEditor()); }
    Krv::FrontEndEditor* frontEnd() const { return editor() ? editor()->getFrontEnd() : nullptr; }
    Krv::KrvFrontEndPluginUI* ui() const
    {
        return frontEnd() ? dynamic_cast<Krv::KrvFrontEndPluginUI*>(frontEnd()->getUi()) : nullptr;
    }
    VSTGUI::OffscreenPlatformFrame* platform() const
    {
        VSTGUI::CFrame* frame = editor() ? editor()->getFrame() : nullptr;
        return frame ? dynamic_cast<VSTGUI::OffscreenPlatformFrame*>(frame->getPlatformFrame()) : nullptr;
    }
    // Draws what is pending and answers the image.
    VSTGUI::CBitmap& render()
    {
        platform()->render();
        return *platform()->getImage();
    }

    // A knob of the test's own, bound to the parameter, at (100, 100, 148, 148) of a UI that gets
    // the editor's size (the hooks content builds nothing there).
    Sunfold::CustomKnob* addTestKnob(std::int32_t parameter)
    {
        auto* knob = new Sunfold::CustomKnob("c.knob", parameter);
        Sunfold::MainThread::Lock lock;
        for (VSTGUI::CView* view : {static_cast<VSTGUI::CView*>(frontEnd()), static_cast<VSTGUI::CView*>(ui())}) {
            view->setViewSize(VSTGUI::CRect(0, 0, 720, 380));
            view->setMouseableArea(view->getViewSize());
        }
        EXPECT_TRUE(ui()->addItem(knob));
        knob->setViewSize(VSTGUI::CRect(100, 100, 148, 148));
        knob->setMouseableArea(knob->getViewSize());
        knob->setVstParameter(parameter);
        return knob;
    }

    // Evaluates a script text in the instance's context, as the main thread.
    std::string eval(const std::string& text)
    {
        Sunfold::MainThread::Lock lock;
        return product_->evaluate(text);
    }

    Krv::Plinkette* product_ = nullptr;
};

} // namespace FrontEndTest
