/*
 * Exposes the panel items to scripts: small free functions read or change an item through its view
 * or control, and the register functions bind them to names on a script context. An item may lack
 * a view, a control or a root, so many of the functions test for these and fall back to a neutral
 * value or do nothing. Adding to a container goes through mayHoldItem, which refuses cycles, and
 * then attachPanelItem, which configures the item and binds its parameter once a root can be
 * found. Views are reference counted, and several functions hold a reference of their own while
 * hooks may run.
 */
#include "gui/widgets/PanelItemScriptClasses.h"

#include "framework/platform/ShellOpen.h"
#include "gui/view/CFontDesc.h"
#include "gui/view/CFrame.h"
#include "gui/view/PlatformFont.h"
#include "gui/view/X11Clipboard.h"
#include "gui/widgets/CustomContainer.h"
#include "gui/widgets/CustomDropDownMenu.h"
#include "gui/widgets/CustomEditableVectorBox.h"
#include "gui/widgets/CustomFader.h"
#include "gui/widgets/CustomKnob.h"
#include "gui/widgets/CustomPluginUI.h"
#include "gui/widgets/GenericCustomButton.h"
#include "gui/widgets/ScrollingContainer.h"
#include "gui/widgets/TabbedContainer.h"
#include "script/detail_method.h"
#include "script/public_util.h"
#include "script/register_property.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Krv {

using Sunfold::CustomPanelItem;
using ScriptBinding::registerMethod;
using ScriptBinding::registerProperty;

namespace {

// The wait handed to each clipboard read. The script call that asked does not return before the
// read does, so a larger value can hold up the GUI for longer.
constexpr std::uint32_t kClipboardWaitMs = 200;

// The last clipboard text read successfully. Main thread only.
std::string& lastClipboardText()
{
    // Built on first use and kept until the program ends, so the text is shared by every script
    // that reads the clipboard, not kept per context.
    static std::string text;
    return text;
}

} // namespace

// Returns the last good text when a read fails, so a script cannot tell a failed read from an
// unchanged clipboard. Before the first good read the result is an empty string. A successful read
// of an empty clipboard text does replace the remembered one.
std::string readScriptClipboardText()
{
    std::string text;
    if (VSTGUI::X11Clipboard::readText(text, kClipboardWaitMs))
        lastClipboardText() = text;
    return lastClipboardText();
}

// Decides whether the item may go into the container. Null is a script error and throws; an item
// without a view, a plugin UI, the container itself and any of its owners are refused quietly with
// false. Example: panel A owns panel B and the script calls B.addView(A). The walk starts at B,
// steps to A, finds the item's own view and refuses. Callers rely on true meaning that the item
// and its view are not null.
bool mayHoldItem(CustomPanelItem& container, CustomPanelItem* item)
{
    if (!item)
        throw ScriptBinding::ScriptError(DUK_ERR_TYPE_ERROR, "expected a panel item, got null");
    VSTGUI::CView* view = item->getItemView();
    if (!view || dynamic_cast<Sunfold::CustomPluginUI*>(item))
        return false;
    // A container inside the item would make a cycle of owners.
    // Owners, not parents: a container that is not attached yet has no parent view.
    for (VSTGUI::CView* up = container.getItemView(); up; up = up->getOwningContainer())
        if (up == view)
            return false;
    return true;
}

// Gives an item its root, configuration and parameter binding. An item that already has a root is
// left alone, so repeated calls do not configure it twice. The root is looked for in three places
// in turn: the container's own root, the nearest plugin UI among the container's owners, and last
// the container itself. Adding a view and adding a tab both come through here first.
void attachPanelItem(CustomPanelItem& container, CustomPanelItem& item)
{
    if (!item.getItemView() || item.getRoot())
        return;
    Sunfold::CustomPluginUI* root = container.getRoot();
    if (VSTGUI::CView* view = container.getItemView()) {
        // The test of root in the loop condition ends the walk at the first plugin UI found, and
        // skips it altogether when the container already knows its root.
        for (VSTGUI::CView* up = view->getOwningContainer(); !root && up; up = up->getOwningContainer())
            root = dynamic_cast<Sunfold::CustomPluginUI*>(up);
    }
    // Covers items added directly to the plugin UI when neither its own getRoot nor its owners
    // gave a root.
    if (!root)
        root = dynamic_cast<Sunfold::CustomPluginUI*>(&container);
    // A panel still being put together by a script has no root yet. The item then stays
    // unconfigured, though addView can still make it a child.
    if (!root)
        return;
    // The item has no attributes to pass on, so configure gets an empty object and the style name
    // the item already carries.
    const std::string name = item.getStyleName();
    item.configure(picojson::value(picojson::object()), std::string(), name, root);
    // Bound at once: the control shows its parameter and reports its edits to the root.
    if (VSTGUI::CControl* control = item.getItemControl(); control && item.getRoot() == root && item.tag >= 0)
        root->changeControlParameter(control, -1, item.tag);
}

namespace glue {
namespace {

// ---------------------------------------------------------------------------------------------
// Sunfold::CustomPanelItem

using VSTGUI::CControl;
using VSTGUI::CRect;
using VSTGUI::CView;

// Items without a control read as 0, so a script can ask any item for its value without testing
// its kind first.
float getValue(CustomPanelItem* item)
{
    CControl* control = item->getItemControl();
    return control ? control->getValue() : 0.0f;
}

// Changes the shown value without calling valueChanged, so from here the listener hears nothing.
// An equal value is dropped to spare a redraw. Use setValueAutomated when the change must be
// reported as an edit.
void setValue(CustomPanelItem* item, float value)
{
    CControl* control = item->getItemControl();
    if (control && control->getValue() != value) {
        control->setValue(value);
        control->invalid();
    }
}

// Sets the value and reports it through valueChanged, as a user's edit would be. Unlike setValue
// it does not compare first, so setting the same value again is still reported.
void setValueAutomated(CustomPanelItem* item, float value)
{
    CControl* control = item->getItemControl();
    if (!control)
        return;
    // The listener may run script code that removes this control. The extra reference keeps the
    // object alive until the function returns.
    const VSTGUI::SharedPointer<CControl> keep(control);
    control->setValue(value);
    control->invalid();
    if (control->getListener())
        control->valueChanged();
}

float getDefaultValue(CustomPanelItem* item)
{
    CControl* control = item->getItemControl();
    return control ? control->getDefaultValue() : 0.0f;
}

void setDefaultValue(CustomPanelItem* item, float value)
{
    if (CControl* control = item->getItemControl())
        control->setDefaultValue(value);
}

bool getAcceptDrop(CustomPanelItem* item) { return item->acceptDrop; }
void setAcceptDrop(CustomPanelItem* item, bool on) { item->acceptDrop = on; }
bool getWantIdle(CustomPanelItem* item) { return item->getWantIdle(); }
// Idle goes through a setter on the item, while the flags around it are plain fields. Keep the
// call, so that whatever the setter does besides storing is not bypassed.
void setWantIdle(CustomPanelItem* item, bool on) { item->setWantIdle(on); }
bool getWantAutomation(CustomPanelItem* item) { return item->wantAutomationNotifications; }
void setWantAutomation(CustomPanelItem* item, bool on) { item->wantAutomationNotifications = on; }
bool getWantChanges(CustomPanelItem* item) { return item->wantChangesNotifications; }
void setWantChanges(CustomPanelItem* item, bool on) { item->wantChangesNotifications = on; }

float getAlpha(CustomPanelItem* item)
{
    CView* view = item->getItemView();
    return view ? view->getAlphaValue() : 1.0f;
}

// Clamps to the range 0 to 1: 1.5 becomes 1 and -0.2 becomes 0. A NaN fails both comparisons and
// so ends at 0; turning the tests round could let it through to the view.
void setAlpha(CustomPanelItem* item, float alpha)
{
    CView* view = item->getItemView();
    if (!view)
        return;
    // NaN reads as fully transparent.
    const float clamped = alpha > 1.0f ? 1.0f : (alpha > 0.0f ? alpha : 0.0f);
    view->setAlphaValue(clamped);
    view->invalid();
}

// An item counts as visible only if its view is shown and its alpha is above 0. After alpha = 0
// this reads false even though the view was never hidden, and visible = true alone does not change
// that.
bool getVisible(CustomPanelItem* item)
{
    CView* view = item->getItemView();
    return view && view->isVisible() && view->getAlphaValue() > 0.0f;
}

void setVisible(CustomPanelItem* item, bool visible)
{
    CView* view = item->getItemView();
    if (!view)
        return;
    // Hidden views do not invalidate themselves: the area is marked before and after.
    view->invalid();
    view->setVisible(visible);
    view->invalid();
}

bool getMouseEnabled(CustomPanelItem* item)
{
    CView* view = item->getItemView();
    return view && view->getMouseEnabled();
}

void setMouseEnabled(CustomPanelItem* item, bool on)
{
    if (CView* view = item->getItemView())
        view->setMouseEnabled(on);
}

std::int32_t getVstParameter(CustomPanelItem* item) { return item->vstParameter; }
std::int32_t getVstParameterOffset(CustomPanelItem* item) { return item->getVstParameterOffset(); }

// Without a root the numbers are stored and nothing is bound (the root binds at attach time).
void setVstParameter(CustomPanelItem* item, std::int32_t parameter)
{
    // An item without a control ignores the write, so the property goes on reading the number it
    // had before.
    if (item->getItemControl())
        item->setVstParameter(parameter);
}

void setVstParameterOffset(CustomPanelItem* item, std::int32_t offset)
{
    if (item->getItemControl())
        item->setVstParameterOffset(offset);
}

// The view rectangle moved to r, keeping the mouse area with it, redrawn before and after.
void moveView(CView* view, const CRect& r)
{
    // The first call marks the area the view is about to leave, the last one the area it now
    // covers. With only one of them, a moved view could leave its old picture behind or not show
    // up in the new place.
    view->invalid();
    view->setViewSize(r, true);
    // The mouse area is stored apart from the view rectangle. If it were not moved as well, clicks
    // could still be taken at the old position.
    view->setMouseableArea(r);
    view->invalid();
}

// Coordinates are whole pixels: a number too large for an int is cut to the int range.
std::int32_t toInt(double value)
{
    // NaN is the one value not equal to itself. It has to be caught first, because it passes both
    // range tests below and converting it to an integer is undefined.
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0)
        return 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so its negation would not
    // be an int constant either.
    if (value <= -2147483648.0)
        return -2147483647 - 1;
    // The cast drops the fraction towards zero: 12.9 gives 12 and -12.9 gives -12.
    return static_cast<std::int32_t>(value);
}

std::int32_t getX(CustomPanelItem* item)
{
    CView* view = item->getItemView();
    return view ? toInt(view->getViewSize().left) : 0;
}

std::int32_t getY(CustomPanelItem* item)
{
    CView* view = item->getItemView();
    return view ? toInt(view->getViewSize().top) : 0;
}

std::int32_t getWidth(CustomPanelItem* item)
{
    CView* view = item->getItemView();
    return view ? toInt(view->getViewSize().right - view->getViewSize().left) : 0;
}

std::int32_t getHeight(CustomPanelItem* item)
{
    CView* view = item->getItemView();
    return view ? toInt(view->getViewSize().bottom - view->getViewSize().top) : 0;
}

// Moves the left edge and keeps the size, since moveTo shifts the whole rectangle. The width and
// height setters do the opposite: they hold the left or top edge and move the far one.
void setX(CustomPanelItem* item, std::int32_t x)
{
    if (CView* view = item->getItemView()) {
        CRect r = view->getViewSize();
        r.moveTo(x, r.top);
        moveView(view, r);
    }
}

void setY(CustomPanelItem* item, std::int32_t y)
{
    if (CView* view = item->getItemView()) {
        CRect r = view->getViewSize();
        r.moveTo(r.left, y);
        moveView(view, r);
    }
}

// Only the right edge moves: a view from 10 to 60 set to width 80 then runs from 10 to 90. The
// value is not checked here.
void setWidth(CustomPanelItem* item, std::int32_t width)
{
    if (CView* view = item->getItemView()) {
        CRect r = view->getViewSize();
        r.right = r.left + width;
        moveView(view, r);
    }
}

void setHeight(CustomPanelItem* item, std::int32_t height)
{
    if (CView* view = item->getItemView()) {
        CRect r = view->getViewSize();
        r.bottom = r.top + height;
        moveView(view, r);
    }
}

// Integer halves as the script reads them, in 64 bits so that no sum overflows.
std::int32_t centreOf(std::int32_t start, std::int32_t size)
{
    // The half is an integer division: start 10 and size 25 give 10 + 12 = 22. A sum beyond the
    // int range is cut to its end by toInt; the 64-bit sum is small enough for a double to hold
    // exactly.
    return toInt(static_cast<double>(static_cast<std::int64_t>(start) + size / 2));
}

std::int32_t getXCenter(CustomPanelItem* item) { return centreOf(getX(item), getWidth(item)); }
std::int32_t getYCenter(CustomPanelItem* item) { return centreOf(getY(item), getHeight(item)); }

// Undoes getXCenter with the same integer half, so reading the centre and writing it back does not
// shift the item. With width 25 a centre of 22 gives x = 22 - 12 = 10.
void setXCenter(CustomPanelItem* item, std::int32_t value)
{
    setX(item, toInt(static_cast<double>(static_cast<std::int64_t>(value) - getWidth(item) / 2)));
}

void setYCenter(CustomPanelItem* item, std::int32_t value)
{
    setY(item, toInt(static_cast<double>(static_cast<std::int64_t>(value) - getHeight(item) / 2)));
}

std::string getVariant(CustomPanelItem* item) { return item->variant; }

// The name is stored even when there is no view, and read later by whoever draws the item. With a
// view the item is marked dirty, which leaves the redraw to the next pass over dirty views.
void setVariant(CustomPanelItem* item, std::string variant)
{
    item->variant = std::move(variant);
    if (CView* view = item->getItemView())
        view->setDirty(true);
}

// A number kept for the script's own use; nothing in these functions acts on it.
std::int32_t getUserData(CustomPanelItem* item) { return item->userData; }
void setUserData(CustomPanelItem* item, std::int32_t value) { item->userData = value; }

// A press and a release of one button at the centre of the view, sent to the view itself. Only
// for an attached item: the hooks and the binding it reaches need its root.
void clickWith(CustomPanelItem* item, std::int32_t button)
{
    CView* view = item->getItemView();
    if (!view || !item->getRoot())
        return;
    // The press may run a hook that removes the item. This reference keeps the view valid for the
    // release that follows.
    const VSTGUI::SharedPointer<CView> keep(view);
    const CRect& r = view->getViewSize();
    VSTGUI::CPoint down((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    // The handlers take the point by reference and may change it. The release gets its own copy,
    // made before the press, so both land on the same spot.
    VSTGUI::CPoint up = down;
    const VSTGUI::CButtonState buttons(button);
    // The result of the press is not looked at: the release is sent even if the view did not
    // handle the press.
    view->onMouseDown(down, buttons);
    view->onMouseUp(up, buttons);
}

void click(CustomPanelItem* item) { clickWith(item, VSTGUI::kLButton); }
void rightClick(CustomPanelItem* item) { clickWith(item, VSTGUI::kRButton); }

// Null for an item that is not attached and for a root that has no frame, so callers test the
// result before use.
VSTGUI::CFrame* rootFrame(CustomPanelItem* item)
{
    Sunfold::CustomPluginUI* root = item->getRoot();
    return root ? root->getFrame() : nullptr;
}

void setModal(CustomPanelItem* item)
{
    CView* view = item->getItemView();
    if (VSTGUI::CFrame* frame = rootFrame(item); frame && view)
        frame->setModalView(view);
}

// Passing null ends the modal state of the whole frame. The item serves only to find that frame;
// it is not compared with the view that is modal now.
void clearModal(CustomPanelItem* item)
{
    if (VSTGUI::CFrame* frame = rootFrame(item); frame && item->getItemView())
        frame->setModalView(nullptr);
}

void refresh(CustomPanelItem* item) { item->refresh(); }

// Existing files and http(s) addresses only; anything else is refused by the opener.
void openFile(CustomPanelItem*, std::string path) { Sunfold::shellOpen(path); }

std::string getClipboardText(CustomPanelItem*) { return readScriptClipboardText(); }

// The drag is run by the root, so an item that is not attached yet cannot start one.
void startDrag(CustomPanelItem* item)
{
    if (Sunfold::CustomPluginUI* root = item->getRoot(); root && item->getItemView())
        root->startDrag(item);
}

// Converts one axis at a time, with the other coordinate set to 0. Without a view the number comes
// back unchanged.
std::int32_t toFrameX(CustomPanelItem* item, std::int32_t x)
{
    CView* view = item->getItemView();
    if (!view)
        return x;
    VSTGUI::CPoint p(x, 0);
    view->localToFrame(p);
    return toInt(p.x);
}

std::int32_t toFrameY(CustomPanelItem* item, std::int32_t y)
{
    CView* view = item->getItemView();
    if (!view)
        return y;
    VSTGUI::CPoint p(0, y);
    view->localToFrame(p);
    return toInt(p.y);
}

// Registers the members shared by all item classes. There is no constructor here, so scripts get
// these members through the classes that name CustomPanelItem as their base.
void registerPanelItem(duk_context* ctx)
{
    using I = CustomPanelItem;
    registerMethod<I>(ctx, "getValue", &getValue);
    registerMethod<I>(ctx, "setValue", &setValue);
    // The value can be reached both through getValue and setValue and as a property. Both forms
    // use the same two functions and so behave alike.
    registerProperty<I>(ctx, "value", &getValue, &setValue);
    registerMethod<I>(ctx, "setValueAutomated", &setValueAutomated);
    registerProperty<I>(ctx, "defaultValue", &getDefaultValue, &setDefaultValue);
    registerProperty<I>(ctx, "acceptDrop", &getAcceptDrop, &setAcceptDrop);
    registerProperty<I>(ctx, "wantIdle", &getWantIdle, &setWantIdle);
    registerProperty<I>(ctx, "wantAutomationNotifications", &getWantAutomation, &setWantAutomation);
    registerProperty<I>(ctx, "wantChangesNotifications", &getWantChanges, &setWantChanges);
    registerProperty<I>(ctx, "alpha", &getAlpha, &setAlpha);
    registerProperty<I>(ctx, "visible", &getVisible, &setVisible);
    registerProperty<I>(ctx, "mouseEnabled", &getMouseEnabled, &setMouseEnabled);
    registerProperty<I>(ctx, "vstParameter", &getVstParameter, &setVstParameter);
    registerProperty<I>(ctx, "vstParameterOffset", &getVstParameterOffset, &setVstParameterOffset);
    registerProperty<I>(ctx, "x", &getX, &setX);
    registerProperty<I>(ctx, "y", &getY, &setY);
    registerProperty<I>(ctx, "width", &getWidth, &setWidth);
    registerProperty<I>(ctx, "height", &getHeight, &setHeight);
    registerProperty<I>(ctx, "xcenter", &getXCenter, &setXCenter);
    registerProperty<I>(ctx, "ycenter", &getYCenter, &setYCenter);
    registerProperty<I>(ctx, "variant", &getVariant, &setVariant);
    registerProperty<I>(ctx, "userData", &getUserData, &setUserData);
    registerMethod<I>(ctx, "click", &click);
    registerMethod<I>(ctx, "rightClick", &rightClick);
    registerMethod<I>(ctx, "setModal", &setModal);
    registerMethod<I>(ctx, "clearModal", &clearModal);
    registerMethod<I>(ctx, "refresh", &refresh);
    registerMethod<I>(ctx, "openFile", &openFile);
    registerMethod<I>(ctx, "getClipboardText", &getClipboardText);
    registerMethod<I>(ctx, "startDrag", &startDrag);
    registerMethod<I>(ctx, "toFrameX", &toFrameX);
    registerMethod<I>(ctx, "toFrameY", &toFrameY);
}

// ---------------------------------------------------------------------------------------------
// Sunfold::CustomEditableVectorBox ("TextBox")

using Sunfold::CustomEditableVectorBox;

std::string getText(CustomEditableVectorBox* box) { return box->getText(); }
void setText(CustomEditableVectorBox* box, std::string text) { box->setText(text); }
void editText(CustomEditableVectorBox* box) { box->editText(); }

std::int32_t getStringWidth(CustomEditableVectorBox* box, std::string text)
{
    // The font depends on the box's current variant, so the same text may measure differently
    // after the variant changes.
    VSTGUI::CFontDesc* font = box->getFont(box->getVariant());
    VSTGUI::PlatformFont* platform = font ? font->getPlatformFont() : nullptr;
    if (!platform)
        return 0;
    // Rounds to the nearest whole pixel: 41.4 gives 41 and 41.5 gives 42. The text is made valid
    // UTF-8 first because a script string may hold bytes that are not.
    return toInt(std::floor(platform->getStringWidth(VSTGUI::PlatformFont::toValidUtf8(text)) + 0.5));
}

void registerTextBox(duk_context* ctx)
{
    using B = CustomEditableVectorBox;
    ScriptBinding::setBaseClass<CustomPanelItem, B>(ctx);
    registerPanelItemConstructor<B, std::string, std::int32_t>(ctx, "TextBox");
    registerProperty<B>(ctx, "text", &getText, &setText);
    registerMethod<B>(ctx, "editText", &editText);
    registerMethod<B>(ctx, "getStringWidth", &getStringWidth);
}

// ---------------------------------------------------------------------------------------------
// Containers: Sunfold::CustomContainer ("Panel"), CustomScrollingContainer ("ScrollingPanel"),
// CustomTabContainer ("TabbedPanel")

using Sunfold::CustomContainer;
using Sunfold::CustomScrollingContainer;
using Sunfold::CustomTabContainer;

// The container's own children container (a scrolling panel keeps them in its content view).
VSTGUI::CViewContainer* childrenOf(CustomPanelItem* container)
{
    // The scrolling panel must be tested first. It is a view container too, so the plain cast
    // below would succeed and return the outer view instead of the one that holds the children.
    if (auto* scrolling = dynamic_cast<CustomScrollingContainer*>(container))
        return scrolling->getContainer();
    return dynamic_cast<VSTGUI::CViewContainer*>(container);
}

// Attaches the item and then makes its view a child. The attach comes first so that the item is
// already configured and bound, if a root was found, when it enters the view tree. An item that
// has an owner is not moved: it must be removed from the old container before it can be added to a
// new one.
void addView(CustomPanelItem* container, CustomPanelItem* item)
{
    if (!mayHoldItem(*container, item))
        return;
    VSTGUI::CView* view = item->getItemView();
    attachPanelItem(*container, *item);
    if (view->getOwningContainer() || view->isAttached())
        return;
    const VSTGUI::SharedPointer<VSTGUI::CView> keep(view);
    // A tab kept by a tabbed panel keeps that reference; the child gets one of its own.
    const bool heldAsTab = item->isHeldElsewhere();
    // Adding hands one reference over to the container. A new item gives the one it was made with.
    // An item held as a tab has that one in use, so a count of 1 goes to 2: one for the tab list
    // and one for the new parent.
    if (heldAsTab)
        view->remember();
    auto* self = dynamic_cast<VSTGUI::CViewContainer*>(container);
    const bool added = self && self->addView(view);
    // A failed add took nothing over, so the reference made above is given back. For a new item
    // the count was never raised, and its first reference stays as it was.
    if (!added && heldAsTab)
        view->forget();
}

void registerView(CustomPanelItem* container, CustomPanelItem* item)
{
    // Attaches the item without making it a child: it gets a root and a parameter binding but no
    // place in the view tree.
    if (mayHoldItem(*container, item))
        attachPanelItem(*container, *item);
}

// Only a child of this container is removed (and released); its registry entry goes first.
void removeView(CustomPanelItem* container, CustomPanelItem* item)
{
    if (!item)
        throw ScriptBinding::ScriptError(DUK_ERR_TYPE_ERROR, "expected a panel item, got null");
    VSTGUI::CView* view = item->getItemView();
    VSTGUI::CViewContainer* children = childrenOf(container);
    // The owner must be exactly this container. A grandchild, a child of another panel or an item
    // never added is left untouched, and no error is raised.
    if (!view || !children || view->getOwningContainer() != children)
        return;
    const VSTGUI::SharedPointer<VSTGUI::CView> keep(view);
    // The registry holds plain pointers and no references. Its entry has to go while the item is
    // still certain to exist, before the removal below gives up the container's reference.
    if (Sunfold::CustomPluginUI* root = container->getRoot())
        root->registry.removeItem(item);
    children->removeView(view, true);
}

void removeAll(CustomPanelItem* container)
{
    if (VSTGUI::CViewContainer* children = childrenOf(container)) {
        // Removing children can run code that drops the container itself. The extra reference
        // keeps it valid until removeAll has finished.
        const VSTGUI::SharedPointer<VSTGUI::CViewContainer> keep(children);
        children->removeAll(true);
    }
}

// The frame's current modifier keys (none without a frame).
bool modifierDown(CustomPanelItem* item, std::int32_t bit)
{
    VSTGUI::CView* view = item->getItemView();
    VSTGUI::CFrame* frame = view ? view->getFrame() : nullptr;
    // The modifier keys and mouse buttons share one set of bits, so the wanted key is picked out
    // with a mask and the others do not matter.
    return frame && (frame->getCurrentMouseButtons() & bit) != 0;
}

// What scripts call the command key is the toolkit's control modifier.
bool isCommandDown(CustomContainer* panel) { return modifierDown(panel, VSTGUI::kControl); }
bool isShiftDown(CustomContainer* panel) { return modifierDown(panel, VSTGUI::kShift); }
bool isAltDown(CustomContainer* panel) { return modifierDown(panel, VSTGUI::kAlt); }

void registerPanel(duk_context* ctx)
{
    using P = CustomContainer;
    ScriptBinding::setBaseClass<CustomPanelItem, P>(ctx);
    registerPanelItemConstructor<P, std::string>(ctx, "Panel");
    // The shared functions take the base item, while registration wants a function on this class.
    // The lambda bridges the two, and the plus sign turns it into a plain function pointer from
    // which the template can deduce its types.
    registerMethod<P>(ctx, "addView", +[](P* panel, CustomPanelItem* item) { addView(panel, item); });
    registerMethod<P>(ctx, "registerView", +[](P* panel, CustomPanelItem* item) { registerView(panel, item); });
    registerMethod<P>(ctx, "removeView", +[](P* panel, CustomPanelItem* item) { removeView(panel, item); });
    registerMethod<P>(ctx, "removeAll", +[](P* panel) { removeAll(panel); });
    // The null in place of a setter marks a property that scripts can only read. The modifier
    // state comes from the frame each time it is read.
    registerProperty<P>(ctx, "isCommandDown", &isCommandDown, nullptr);
    registerProperty<P>(ctx, "isShiftDown", &isShiftDown, nullptr);
    registerProperty<P>(ctx, "isAltDown", &isAltDown, nullptr);
}

// ---- Scrolling panel ----

using VSTGUI::ScrollbarDirection;

void setContainerSize(CustomScrollingContainer* panel, std::int32_t width, std::int32_t height)
{
    // The content rectangle starts at 0, 0, so the script gives only its extent. The false says
    // that the visible part need not be kept across the change of size.
    panel->setContainerSize(CRect(0, 0, width, height), false);
}

// Scrollbars are read from the style bits of the panel itself and not from a copy kept here, so a
// change made elsewhere is seen as well.
bool hasScrollbar(CustomScrollingContainer* panel, std::int32_t flag) { return (panel->getStyle() & flag) != 0; }

bool getHorizontalBar(CustomScrollingContainer* panel) { return hasScrollbar(panel, VSTGUI::CScrollView::kHorizontalScrollbar); }
bool getVerticalBar(CustomScrollingContainer* panel) { return hasScrollbar(panel, VSTGUI::CScrollView::kVerticalScrollbar); }

void setHorizontalBar(CustomScrollingContainer* panel, bool on)
{
    // Setting the state the panel already has does nothing, which avoids needless work on the
    // scrollbars.
    if (on != getHorizontalBar(panel))
        panel->setHasScrollbar(ScrollbarDirection::kHorizontal, on);
}

void setVerticalBar(CustomScrollingContainer* panel, bool on)
{
    if (on != getVerticalBar(panel))
        panel->setHasScrollbar(ScrollbarDirection::kVertical, on);
}

float getHorizontalScroll(CustomScrollingContainer* panel)
{
    return getHorizontalBar(panel) ? panel->getScroll(ScrollbarDirection::kHorizontal) : 0.0f;
}

float getVerticalScroll(CustomScrollingContainer* panel)
{
    return getVerticalBar(panel) ? panel->getScroll(ScrollbarDirection::kVertical) : 0.0f;
}

// Without the scrollbar the write is dropped, not remembered. A script has to set
// hasHorizontalScrollbar to true before it sets a position, and the getter reads 0 until then.
void setHorizontalScroll(CustomScrollingContainer* panel, float value)
{
    if (getHorizontalBar(panel))
        panel->setScroll(ScrollbarDirection::kHorizontal, value);
}

void setVerticalScroll(CustomScrollingContainer* panel, float value)
{
    if (getVerticalBar(panel))
        panel->setScroll(ScrollbarDirection::kVertical, value);
}

void registerScrollingPanel(duk_context* ctx)
{
    using S = CustomScrollingContainer;
    ScriptBinding::setBaseClass<CustomPanelItem, S>(ctx);
    registerPanelItemConstructor<S, std::string>(ctx, "ScrollingPanel");
    registerMethod<S>(ctx, "addView", +[](S* panel, CustomPanelItem* item) { addView(panel, item); });
    registerMethod<S>(ctx, "removeView", +[](S* panel, CustomPanelItem* item) { removeView(panel, item); });
    registerMethod<S>(ctx, "removeAll", +[](S* panel) { removeAll(panel); });
    registerMethod<S>(ctx, "setContainerSize", &setContainerSize);
    registerProperty<S>(ctx, "hasHorizontalScrollbar", &getHorizontalBar, &setHorizontalBar);
    registerProperty<S>(ctx, "hasVerticalScrollbar", &getVerticalBar, &setVerticalBar);
    registerProperty<S>(ctx, "horizontalScroll", &getHorizontalScroll, &setHorizontalScroll);
    registerProperty<S>(ctx, "verticalScroll", &getVerticalScroll, &setVerticalScroll);
}

// ---- Tabbed panel ----

void addTab(CustomTabContainer* panel, CustomPanelItem* item)
{
    if (!mayHoldItem(*panel, item))
        return;
    attachPanelItem(*panel, *item);
    VSTGUI::CView* view = item->getItemView();
    // An item is a tab of this panel at most once. The check comes before any reference is taken,
    // so a repeated call leaves the count unchanged.
    for (std::int32_t i = 0; i < panel->getNumTabs(); ++i)
        if (panel->getTab(i) == view)
            return;
    // Already a child or another panel's tab: the tab list gets a reference of its own, else it
    // takes the one the item was made with.
    if (item->isHeldElsewhere())
        view->remember();
    // Set only after isHeldElsewhere was asked, since that question is about holders from before
    // this call. Moving the line up could make a new item look held and cost it an extra
    // reference.
    item->heldByOwner = true;
    panel->addTab(view);
}

CustomPanelItem* getTab(CustomTabContainer* panel, std::int32_t index)
{
    // A tab whose view is not a panel item comes back as null, as does a null view.
    return dynamic_cast<CustomPanelItem*>(panel->getTab(index));
}

std::int32_t getNumTabs(CustomTabContainer* panel) { return panel->getNumTabs(); }
std::int32_t getActiveTab(CustomTabContainer* panel) { return panel->getActiveTab(); }
void setActiveTab(CustomTabContainer* panel, std::int32_t index) { panel->setActiveTab(index); }

void registerTabbedPanel(duk_context* ctx)
{
    using T = CustomTabContainer;
    ScriptBinding::setBaseClass<CustomPanelItem, T>(ctx);
    registerPanelItemConstructor<T, std::string>(ctx, "TabbedPanel");
    registerMethod<T>(ctx, "addView", +[](T* panel, CustomPanelItem* item) { addView(panel, item); });
    registerMethod<T>(ctx, "removeView", +[](T* panel, CustomPanelItem* item) { removeView(panel, item); });
    registerMethod<T>(ctx, "removeAll", +[](T* panel) { removeAll(panel); });
    registerMethod<T>(ctx, "addTab", &addTab);
    registerMethod<T>(ctx, "getTab", &getTab);
    registerProperty<T>(ctx, "numTabs", &getNumTabs, nullptr);
    registerProperty<T>(ctx, "activeTab", &getActiveTab, &setActiveTab);
}

// ---------------------------------------------------------------------------------------------
// Sunfold::CustomDropDownMenu ("DropDown")

using Sunfold::CustomDropDownMenu;

void addEntry(CustomDropDownMenu* menu, std::string label, float value) { menu->addEntry(label, value); }
std::string getEntry(CustomDropDownMenu* menu, std::int32_t index) { return menu->getEntry(index); }
void clearEntries(CustomDropDownMenu* menu) { menu->clearEntries(); }
std::int32_t getNumEntries(CustomDropDownMenu* menu) { return menu->numEntries(); }
std::int32_t getCurrent(CustomDropDownMenu* menu) { return menu->getCurrent(); }
// The selected entry is changed by index only. The value that goes with it can be read through
// currentValue, which has no setter.
void setCurrent(CustomDropDownMenu* menu, std::int32_t index) { menu->setCurrent(index); }
float getCurrentValue(CustomDropDownMenu* menu) { return menu->currentValue(); }
std::int32_t getMenuButton(CustomDropDownMenu* menu) { return menu->menuButton; }
// This setter and the ones for the edit button, the column size and the separators write straight
// to the menu's fields. They check nothing and ask for no redraw.
void setMenuButton(CustomDropDownMenu* menu, std::int32_t mask) { menu->menuButton = mask; }
std::int32_t getEditButton(CustomDropDownMenu* menu) { return menu->editButton; }
void setEditButton(CustomDropDownMenu* menu, std::int32_t mask) { menu->editButton = mask; }
std::int32_t getItemsPerColumn(CustomDropDownMenu* menu) { return menu->numItemsPerColumn; }
void setItemsPerColumn(CustomDropDownMenu* menu, std::int32_t count) { menu->numItemsPerColumn = count; }
std::string getSeparators(CustomDropDownMenu* menu) { return menu->separators; }
void setSeparators(CustomDropDownMenu* menu, std::string text) { menu->separators = std::move(text); }

void registerDropDown(duk_context* ctx)
{
    using D = CustomDropDownMenu;
    // The base is the text box, not the plain item, so a drop-down also offers text, editText and
    // getStringWidth to scripts.
    ScriptBinding::setBaseClass<CustomEditableVectorBox, D>(ctx);
    registerPanelItemConstructor<D, std::string, std::int32_t>(ctx, "DropDown");
    registerMethod<D>(ctx, "addEntry", &addEntry);
    registerMethod<D>(ctx, "getEntry", &getEntry);
    registerMethod<D>(ctx, "clearEntries", &clearEntries);
    registerProperty<D>(ctx, "numEntries", &getNumEntries, nullptr);
    registerProperty<D>(ctx, "current", &getCurrent, &setCurrent);
    registerProperty<D>(ctx, "currentValue", &getCurrentValue, nullptr);
    registerProperty<D>(ctx, "menuButton", &getMenuButton, &setMenuButton);
    registerProperty<D>(ctx, "editButton", &getEditButton, &setEditButton);
    registerProperty<D>(ctx, "numItemsPerColumn", &getItemsPerColumn, &setItemsPerColumn);
    registerProperty<D>(ctx, "separators", &getSeparators, &setSeparators);
}

// ---------------------------------------------------------------------------------------------
// Sunfold::CustomKnob ("Knob"), and the constructors without members of their own

using Sunfold::CustomKnob;

float getArcStart(CustomKnob* knob) { return knob->getSecondaryArcStart(); }
void setArcStart(CustomKnob* knob, float value) { knob->setSecondaryArcStart(value); }
float getArcEnd(CustomKnob* knob) { return knob->getSecondaryArcEnd(); }
void setArcEnd(CustomKnob* knob, float value) { knob->setSecondaryArcEnd(value); }
std::int32_t getArcLineWidth(CustomKnob* knob) { return knob->getArcLineWidth(); }
void setArcLineWidth(CustomKnob* knob, std::int32_t width) { knob->setArcLineWidth(width); }
std::int32_t getSecondaryLineWidth(CustomKnob* knob) { return knob->getSecondaryArcLineWidth(); }
void setSecondaryLineWidth(CustomKnob* knob, std::int32_t width) { knob->setSecondaryArcLineWidth(width); }
bool getEndEditOnly(CustomKnob* knob) { return knob->notifyOnEndEditOnly; }
void setEndEditOnly(CustomKnob* knob, bool on) { knob->notifyOnEndEditOnly = on; }
std::int32_t getKnobMode(CustomKnob* knob) { return knob->getKnobMode(); }

void setKnobMode(CustomKnob* knob, std::int32_t mode)
{
    knob->setKnobMode(mode);
    // The redraw is asked for here because the look may depend on the mode. The arc setters above
    // leave that to the knob.
    knob->invalid();
}

void registerKnob(duk_context* ctx)
{
    using K = CustomKnob;
    ScriptBinding::setBaseClass<CustomPanelItem, K>(ctx);
    registerPanelItemConstructor<K, std::string, std::int32_t>(ctx, "Knob");
    registerProperty<K>(ctx, "secondaryArcStart", &getArcStart, &setArcStart);
    registerProperty<K>(ctx, "secondaryArcEnd", &getArcEnd, &setArcEnd);
    registerProperty<K>(ctx, "arcLineWidth", &getArcLineWidth, &setArcLineWidth);
    registerProperty<K>(ctx, "secondaryArcLineWidth", &getSecondaryLineWidth, &setSecondaryLineWidth);
    registerProperty<K>(ctx, "notifyOnEndEditOnly", &getEndEditOnly, &setEndEditOnly);
    registerProperty<K>(ctx, "knobMode", &getKnobMode, &setKnobMode);
}

// For controls that add no script members of their own. T needs CustomPanelItem as its base and a
// constructor that takes a text and an integer; the class name is all that differs between calls.
template <class T>
void registerPlainControl(duk_context* ctx, const char* name)
{
    ScriptBinding::setBaseClass<CustomPanelItem, T>(ctx);
    registerPanelItemConstructor<T, std::string, std::int32_t>(ctx, name);
}

// ---------------------------------------------------------------------------------------------
// Sunfold::CustomParameterDisplayer ("ParameterDisplayer")

using Sunfold::CustomParameterDisplayer;

bool getShowRaw(CustomParameterDisplayer* displayer) { return displayer->showRawValue; }

// The text follows at the next value; no hook runs for the switch itself.
void setShowRaw(CustomParameterDisplayer* displayer, bool on)
{
    displayer->showRawValue = on;
    displayer->invalid();
}

void registerParameterDisplayer(duk_context* ctx)
{
    using P = CustomParameterDisplayer;
    // Based on the text box, so the text and its measuring functions are there as well, with
    // showRawValue added on top.
    ScriptBinding::setBaseClass<CustomEditableVectorBox, P>(ctx);
    registerPanelItemConstructor<P, std::string, std::int32_t>(ctx, "ParameterDisplayer");
    registerProperty<P>(ctx, "showRawValue", &getShowRaw, &setShowRaw);
}

// ---------------------------------------------------------------------------------------------
// Sunfold::CustomPluginUI (the global "window")

using Sunfold::CustomPluginUI;

void notifyEvent(CustomPluginUI* ui, std::string name) { ui->notifyEvent(name); }
void refreshControls(CustomPluginUI* ui) { ui->refreshControls(); }
std::vector<CustomPanelItem*> getControls(CustomPluginUI* ui, std::string name) { return ui->getControls(name); }

// The filters come as (description, extension) pairs; an odd last text is dropped.
std::vector<std::string> showFileSelector(CustomPluginUI* ui, std::string title, std::string path, std::int32_t mode,
                                          std::vector<std::string> filters, bool multiple)
{
    std::vector<CustomPluginUI::FileFilter> pairs;
    // The test is written as i + 1 < size because the size is unsigned: size - 1 would wrap round
    // for an empty list. Five texts give the pairs 0, 1 and 2, 3, and the fifth is left out.
    for (std::size_t i = 0; i + 1 < filters.size(); i += 2)
        pairs.emplace_back(filters[i], filters[i + 1]);
    return ui->showFileSelector(title, path, mode, pairs, multiple);
}

void registerPluginUi(duk_context* ctx)
{
    using U = CustomPluginUI;
    // The plugin UI is a container too, so the global object also has addView, removeView and the
    // modifier properties. No constructor is registered for it, so a script cannot create a second
    // one through this class.
    ScriptBinding::setBaseClass<CustomContainer, U>(ctx);
    registerMethod<U>(ctx, "notifyEvent", &notifyEvent);
    registerMethod<U>(ctx, "refreshControls", &refreshControls);
    registerMethod<U>(ctx, "getControls", &getControls);
    registerMethod<U>(ctx, "showFileSelector", &showFileSelector);
}

} // namespace
} // namespace glue

// Registers the classes with each base ahead of those built on it: the plain item first, the text
// box before the drop-down and the parameter displayer, and the panel before the plugin UI. Keep
// that order when adding a class, since setBaseClass refers to the base by its type.
void registerPanelItemScriptClasses(duk_context* ctx)
{
    glue::registerPanelItem(ctx);
    glue::registerTextBox(ctx);
    glue::registerPanel(ctx);
    glue::registerDropDown(ctx);
    glue::registerTabbedPanel(ctx);
    glue::registerKnob(ctx);
    glue::registerPlainControl<Sunfold::CustomFader>(ctx, "Fader");
    glue::registerPlainControl<Sunfold::CustomButton>(ctx, "Button");
    glue::registerPlainControl<Sunfold::CustomKickButton>(ctx, "KickButton");
    glue::registerScrollingPanel(ctx);
    glue::registerParameterDisplayer(ctx);
    glue::registerPluginUi(ctx);
}

} // namespace Krv
