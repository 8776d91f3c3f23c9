// The headless switch of the view layer: until a program sets it, KRV_HEADLESS=1 in the
// environment makes every frame open on an image, whatever platform it asks for.
#include "gui/view/IPlatformFrame.h"
#include "gui/view/OffscreenPlatformFrame.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(PlatformSwitch, TheEnvironmentTurnsHeadlessOnUntilTheProgramSetsIt)
{
    ::unsetenv("KRV_HEADLESS");
    EXPECT_FALSE(VSTGUI::IPlatformFrame::isHeadless());
    ::setenv("KRV_HEADLESS", "0", 1);
    EXPECT_FALSE(VSTGUI::IPlatformFrame::isHeadless());
    ::setenv("KRV_HEADLESS", "1", 1);
    EXPECT_TRUE(VSTGUI::IPlatformFrame::isHeadless());

    // A window asked for with no parent and no display: an image all the same.
    VSTGUI::IPlatformFrame* platform = VSTGUI::IPlatformFrame::create(nullptr, VSTGUI::CRect(0, 0, 30, 20), nullptr,
                                                                      VSTGUI::PlatformType::kDefaultNative);
    ASSERT_NE(platform, nullptr);
    EXPECT_NE(dynamic_cast<VSTGUI::OffscreenPlatformFrame*>(platform), nullptr);
    platform->forget();

    VSTGUI::IPlatformFrame::setHeadless(false);
    EXPECT_FALSE(VSTGUI::IPlatformFrame::isHeadless()) << "the program's choice wins";
    EXPECT_EQ(VSTGUI::IPlatformFrame::create(nullptr, VSTGUI::CRect(0, 0, 30, 20), nullptr,
                                             VSTGUI::PlatformType::kX11Window),
              nullptr)
        << "no parent window: no X11 frame";
    ::unsetenv("KRV_HEADLESS");
}

} // namespace
