/*
 * Puts the product archive into the fixture's data folder and drives the plug-in built on it
 * through dispatcher calls and audio blocks. SetUp lays out the folder before a test makes a
 * plug-in; loadProject then replays a host's project load, and play collects the sound that
 * results. State travels as opaque bytes in a std::string, so what chunk returns can be given to
 * setChunk or loadProject.
 */
#pragma once
// The product as a host loads it, in process: the engine plug-in with the product archive in a
// fresh data folder, driven through its AEffect record in the orders hosts use.
#include "engine/instrument/KrvInstrument.h"
#include "engine/project/KrvProject.h"
#include "framework/thread/MainThread.h"
#include "plugin/product/Plinkette.h"
#include "plugin/product/PlinkettePanel.h"
#include "plugin/vst/HostText.h"
#include "tests/plugin/shell/ShellTestSupport.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ProductHost {

class ProductFixture : public ShellTest::ShellFixture {
protected:
    static constexpr float kRate = 48000.0f;
    static constexpr int kBlock = 512;

    void SetUp() override
    {
        ShellFixture::SetUp();
        const std::string folder = dataRoot_->path() + "/Wrenfield/Plinkette 2/";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "config.properties");
        // copy_file throws if the target already exists, so this needs a data folder without an
        // earlier copy.
        std::filesystem::copy_file(PRODUCT_ARCHIVE, folder + "Plinkette 2.krvz");
    }

    Krv::Plinkette* makeProduct()
    {
        Sunfold::MainThread::Lock lock;
        Krv::PlinkettePanel::registerClass();
        auto* product = new Krv::Plinkette(&ShellTest::testHost);
        open_.push_back(product->getAeffect());
        return product;
    }
    // A project load: open, the saved state, rate, block size, resume.
    Krv::Plinkette* loadProject(const std::string& state)
    {
        Krv::Plinkette* product = makeProduct();
        AEffect* effect = product->getAeffect();
        dispatch(effect, effOpen);
        // The state goes in before rate, block size and resume, so those calls meet an instrument
        // that already has its patch request.
        setChunk(effect, state);
        dispatch(effect, effSetSampleRate, 0, 0, nullptr, kRate);
        dispatch(effect, effSetBlockSize, 0, kBlock);
        dispatch(effect, effMainsChanged, 0, 1);
        return product;
    }
    void setChunk(AEffect* effect, const std::string& state)
    {
        dispatch(effect, effSetChunk, 0, static_cast<VstIntPtr>(state.size()), const_cast<char*>(state.data()));
    }
    std::string chunk(AEffect* effect)
    {
        void* data = nullptr;
        const auto size = static_cast<std::size_t>(dispatch(effect, effGetChunk, 0, 0, &data));
        // Copied at once, since the bytes belong to the plug-in; a null pointer gives an empty
        // string.
        return data != nullptr ? std::string(static_cast<const char*>(data), size) : std::string();
    }
    static std::vector<float> parameters(AEffect* effect)
    {
        std::vector<float> values;
        for (VstInt32 i = 0; i < effect->numParams; ++i)
            values.push_back(effect->getParameter(effect, i));
        return values;
    }
    // A note played for a number of blocks (left channel).
    std::vector<float> play(AEffect* effect, std::uint8_t note, int blocks = 20)
    {
        // With the defaults, 20 blocks of 512 frames give 10240 samples, about 0.21 s at 48 kHz.
        std::vector<float> out;
        midi(0, 0x90, note, 100);
        for (int i = 0; i < blocks; ++i) {
            ShellTest::Block b = process(effect, kBlock);
            out.insert(out.end(), b.left.begin(), b.left.end());
        }
        // Sent after the last block, so the returned samples hold no release; it falls into
        // whatever is processed next.
        midi(0, 0x80, note, 0);
        return out;
    }
    static float peakOf(const std::vector<float>& x)
    {
        // Starting at 0 makes an empty buffer count as silence.
        float p = 0.0f;
        for (float v : x)
            p = std::max(p, std::abs(v));
        return p;
    }
};

} // namespace ProductHost
