/*
 * Turns a style description into a button whose state changes and mouse events reach script hooks.
 * configure reads the strip, the group settings and the geometry; afterwards press, drag and
 * release each run their hook before the handling in W. setState has two paths: an ungrouped
 * button leaves the state to W, while a grouped one sets its own frame and has clearSiblings reset
 * the others. A hook may take the button out of its container, so these four methods hold an
 * ItemHooks::Scope and stop once it reports removal.
 */
#pragma once
// The buttons a UI script makes: "Button" (latching, CustomButton) and "KickButton" (momentary,
// CustomKickButton). Each reads its strip under its own item name, may join a radio group of
// equal "radioGroup" texts among the buttons of its kind around it, and calls "whenSet",
// "whenUnset" and "whenChanged" and the item mouse hooks. GUI thread only.
#include "gui/style/GenericCustomButtonProperties.h"
#include "gui/view/CViewContainer.h"
#include "gui/widgets/BitmapButton.h"
#include "gui/widgets/CustomPanelItem.h"
#include "gui/widgets/ItemHooks.h"

#include <algorithm>
#include <string>
#include <vector>

namespace Sunfold {

template <class W>
class GenericCustomButton : public CustomPanelItemControl<W> {
public:
    using CustomProperties = GenericCustomButtonProperties<W>;

    explicit GenericCustomButton(const std::string& name = std::string(), std::int32_t parameter = -1)
        : CustomPanelItemControl<W>(name, parameter, 2, parameter)
    {
    }

    VSTGUI::CView* configure(const picojson::value& description, const std::string& folder, const std::string& name,
                             CustomPluginUI* newRoot) override
    {
        VSTGUI::CView* view = CustomPanelItem::configure(description, folder, name, newRoot);
        VSTGUI::CBitmap* strip = getBitmapForVariant(VARIANT_NONE);
        radioGroup = Named::getProperty<std::string>("radioGroup", std::string());
        radioDepth = Named::getProperty<std::int32_t>("radioDepth", 0);
        // No division by a style value: fewer than one frame is one.
        const std::int32_t frames = std::max(Named::getProperty<std::int32_t>("numFrames", 2), 1);
        const VSTGUI::CPoint position = Named::getProperty<VSTGUI::CPoint>("position", VSTGUI::CPoint(0, 0));
        VSTGUI::CRect rect(0, 0, 1, 1);
        // Frames are stacked downwards and the division is whole: a strip 40 wide and 65 high with
        // 2 frames gives a 40 by 32 button. Without a strip the button stays 1 by 1.
        if (strip)
            rect = VSTGUI::CRect(0, 0, strip->getWidth(), static_cast<std::int32_t>(strip->getHeight()) / frames);
        rect.offset(position);
        this->setViewSize(rect, true);
        this->setMouseableArea(rect);
        this->updateFrameCount();
        this->hasHover = Named::getProperty<bool>("hasHover", true);
        this->setTag(this->tag);
        return view;
    }

    VSTGUI::CBitmap* getBitmapForVariant(const char* variantName) const override
    {
        return this->template getNamedProperties<CustomProperties>(variantName)->backgroundBitmap.get();
    }
    const char* getVariant() const override
    {
        // A variant set explicitly wins over hovering.
        if (!this->variant.empty())
            return this->variant.c_str();
        return this->hovered ? VARIANT_HOVER : VARIANT_NONE;
    }

    void setState(std::int32_t state) override
    {
        ItemHooks::Scope scope(this);
        if (radioGroup.empty()) {
            W::setState(state);
            // W has taken the state before the hook runs. Any state but 1 counts as unset here.
            ItemHooks::call(*this, state == 1 ? "whenSet" : "whenUnset");
            if (!scope.removed())
                ItemHooks::call(*this, "whenChanged");
            return;
        }
        // A grouped button is cleared only by another button of its group.
        if (state != 1)
            return;
        // Runs before the frame changes, so a script that removes the button here leaves its frame
        // and the group untouched. It runs again when a button already set receives 1.
        ItemHooks::call(*this, "whenSet");
        if (scope.removed())
            return;
        this->setFrame(1);
        clearSiblings();
    }

    bool attached(VSTGUI::CView* parent) override
    {
        const bool done = W::attached(parent);
        if (done)
            ItemHooks::call(*this, "whenAttached");
        return done;
    }
    bool removed(VSTGUI::CView* parent) override
    {
        // Asked before the base call, while the item is still attached; a button that isn't
        // attached calls no hook.
        if (this->isAttached())
            ItemHooks::call(*this, "whenRemoved");
        return W::removed(parent);
    }

    const std::string& getRadioGroup() const { return radioGroup; }
    std::int32_t getRadioDepth() const { return radioDepth; }

protected:
    VSTGUI::CMouseEventResult press(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override
    {
        ItemHooks::Scope scope(this);
        ItemHooks::click(*this, buttons, where);
        if (scope.removed())
            return VSTGUI::kMouseEventNotHandled;
        return W::press(where, buttons);
    }
    VSTGUI::CMouseEventResult drag(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override
    {
        ItemHooks::Scope scope(this);
        ItemHooks::drag(*this, buttons, where);
        if (scope.removed())
            return VSTGUI::kMouseEventNotHandled;
        return W::drag(where, buttons);
    }
    VSTGUI::CMouseEventResult release(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override
    {
        ItemHooks::Scope scope(this);
        ItemHooks::release(*this, buttons, where);
        // A release counts as handled even after removal, whereas press and drag answer not
        // handled.
        if (scope.removed())
            return VSTGUI::kMouseEventHandled;
        return W::release(where, buttons);
    }

private:
    // Clears the other buttons of the group: collected, each held, before any "whenUnset" runs
    // (a hook may remove buttons or the panel).
    void clearSiblings()
    {
        // Climbs radioDepth containers, then takes the container of the view reached. Depth 0
        // gives the button's own container, depth 1 the one around that. If the tree ends too
        // early, no group is found and nothing is cleared.
        VSTGUI::CView* reached = this;
        for (std::int32_t i = 0; i < radioDepth; ++i) {
            VSTGUI::CView* up = reached->getOwningContainer();
            if (!up)
                break;
            reached = up;
        }
        VSTGUI::CViewContainer* group = reached->getOwningContainer();
        if (!group)
            return;
        std::vector<VSTGUI::SharedPointer<VSTGUI::CView>> members;
        const auto collect = [&](VSTGUI::CViewContainer* container) {
            for (std::size_t i = 0; i < container->getNbViews(); ++i) {
                // The cast fits only the same W, so latching and momentary buttons with equal
                // texts never clear each other.
                auto* button = dynamic_cast<GenericCustomButton*>(container->getView(i));
                if (button && button != this && button->radioGroup == radioGroup)
                    members.emplace_back(container->getView(i));
            }
        };
        collect(group);
        // At depth 1 the button's own container is one of these children, so its neighbours there
        // are found in this pass.
        if (radioDepth > 0) {
            for (std::size_t i = 0; i < group->getNbViews(); ++i)
                if (VSTGUI::CViewContainer* child = group->getView(i)->asViewContainer())
                    collect(child);
        }
        for (auto& member : members) {
            // Never null: collect stored only views that passed this cast, and the held reference
            // keeps them alive.
            auto* button = static_cast<GenericCustomButton*>(dynamic_cast<GenericCustomButton*>(member.get()));
            // Uses setFrame because setState on a grouped button ignores states other than 1. The
            // hook follows even for a member that was already clear.
            button->setFrame(0);
            ItemHooks::call(*button, "whenUnset");
        }
    }

    std::string radioGroup;
    std::int32_t radioDepth = 0;
};

using CustomButton = GenericCustomButton<BitmapButton<&CustomClassName>>;
using CustomKickButton = GenericCustomButton<BitmapKickButton<&CustomClassName>>;

} // namespace Sunfold
