#pragma once
// The XY pad (script type "XYPad"): a container in which the user drags a point over its active
// rectangle to set two values in 0..1 at once, X from left to right and Y from top to bottom (or
// bottom to top with "flipY"). Each axis may be bound to a host parameter through a hidden
// control carrying its tag, so the two values behave like two knobs for binding, automation and
// the engine; a child item chosen by the script, the hotspot, stays centred on the point.
//
// The pad forgets a hotspot or vertex whose view leaves it, so it never touches a released view;
// a drag that is cut short by the pad's removal ends its edits. GUI thread only.
#include "gui/widgets/CustomContainer.h"
#include "gui/widgets/CustomKrvItem.h"

#include <cstdint>
#include <vector>

namespace Krv {

class CustomXYPad : public CustomKrvItem<Sunfold::CustomContainer> {
public:
    // One axis: a control outside the view tree that carries the parameter tag and moves the
    // hotspot when its value is set.
    class FakeControl : public VSTGUI::CControl {
    public:
        FakeControl(CustomXYPad* pad, std::int32_t tag);
        void setValue(float value) override;
        void draw(VSTGUI::CDrawContext*) override {}
        // The control's own value, without moving the hotspot.
        void setPlainValue(float value) { VSTGUI::CControl::setValue(value); }

    private:
        CustomXYPad* owner;
    };

    CustomXYPad(const std::string& name, std::int32_t xTag, std::int32_t yTag);
    ~CustomXYPad() override;

    VSTGUI::CView* configure(const picojson::value& description, const std::string& folder, const std::string& name,
                             Sunfold::CustomPluginUI* root) override;

    // Centres the hotspot on the control's axis at value v of the active rectangle.
    void positionHotspot(const VSTGUI::CControl* control, float value);

    // ---- Script side ----
    Sunfold::CustomPanelItem* getHotspot() const { return hotspotItem; }
    // Registers and adds the item; its view becomes the hotspot (an earlier one stays a child).
    bool setHotspot(Sunfold::CustomPanelItem* item);
    float getValueX() const { return xControl.getValue(); }
    float getValueY() const { return yControl.getValue(); }
    void setValueX(float value) { xControl.setValue(value); }
    void setValueY(float value) { yControl.setValue(value); }
    bool addVertex(Sunfold::CustomPanelItem* item);
    // Removes (and releases) one of the pad's own vertices; any other item is left alone.
    bool removeVertex(Sunfold::CustomPanelItem* item);

    const VSTGUI::CRect& getActiveRectangle() const { return activeRectangle; }
    bool getFlipY() const { return flipY; }
    FakeControl& getXControl() { return xControl; }
    FakeControl& getYControl() { return yControl; }
    VSTGUI::CView* getHotspotView() const { return hotspotView; }
    const std::vector<VSTGUI::CView*>& getVertices() const { return vertices; }

    // ---- Container ----
    bool removeView(VSTGUI::CView* view, bool withForget = true) override;
    bool removeAll(bool withForget = true) override;
    bool removed(VSTGUI::CView* parent) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseCancel() override;

private:
    void forgetChild(const VSTGUI::CView* view);
    void beginEdits();
    void endEdits();
    // The plug-in's current value of a parameter (the root's effect), or none.
    bool readParameter(std::int32_t tag, float& value) const;

    std::vector<VSTGUI::CView*> vertices;              // children; the container owns them
    VSTGUI::CView* hotspotView = nullptr;              // a child; the container owns it
    Sunfold::CustomPanelItem* hotspotItem = nullptr;
    VSTGUI::CRect activeRectangle{0, 0, 0, 0};
    bool flipY = false;
    FakeControl xControl;
    FakeControl yControl;
    bool editing_ = false; // between the press's begin of edits and their end
};

} // namespace Krv
