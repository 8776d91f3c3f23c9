/*
 * Fills one knob style record from a style reader, field by field, each looked up under its own
 * name. VectorKnobProperties runs it in its constructor, so a record is complete before instance()
 * hands it out as const. Every field of the record is assigned, and the second arguments repeat
 * the initial values in the header; a change to one belongs in both places.
 */
#include "gui/style/VectorKnobProperties.h"

namespace Sunfold {

void readVectorKnobProperties(VectorKnobBaseProperties& k, const StyleLookup::StyleReader& r)
{
    using VSTGUI::CColor;
    using Int = std::int32_t;
    // Named explicitly because a default-constructed CColor is opaque black, not transparent.
    const CColor none = VSTGUI::kTransparentCColor;
    k.backgroundBitmap = r.bitmapA("backgroundBitmap");
    k.textureBitmap = r.bitmapA("textureBitmap");
    k.lightingBitmap = r.bitmapA("lightingBitmap");
    k.textureAlpha = r.formA<float>("textureAlpha", 0.5f);
    k.lightingAlpha = r.formA<float>("lightingAlpha", 0.5f);
    k.font = r.formB<FontRef>("font");
    k.textColor = r.formA<CColor>("textColor", none);
    k.arcColor = r.formA<CColor>("arcColor", none);
    k.discFrameColor = r.formA<CColor>("discFrameColor", none);
    k.discBackgroundColor = r.formA<CColor>("discBackgroundColor", none);
    // Going by these second arguments, the main arc has width 1 and a transparent colour, while
    // the secondary arc has width 0, which also leaves out its handles.
    k.arcLineWidth = r.formA<Int>("arcLineWidth", 1);
    k.discLineWidth = r.formA<Int>("discLineWidth", 0);
    k.arcInsetX = r.formA<Int>("arcInsetX", 0);
    k.arcInsetY = r.formA<Int>("arcInsetY", 0);
    k.mouseableAreaInset = r.formA<VSTGUI::CPoint>("mouseableAreaInset", VSTGUI::CPoint(0, 0));
    k.secondaryArcColor = r.formA<CColor>("secondaryArcColor", none);
    k.secondaryArcLineWidth = r.formA<Int>("secondaryArcLineWidth", 0);
    k.secondaryArcHandleStartLength = r.formA<Int>("secondaryArcHandleStartLength", 0);
    k.secondaryArcHandleEndLength = r.formA<Int>("secondaryArcHandleEndLength", 0);
    k.secondaryArcHandleStartColor = r.formA<CColor>("secondaryArcHandleStartColor", none);
    k.secondaryArcHandleEndColor = r.formA<CColor>("secondaryArcHandleEndColor", none);
    k.secondaryArcInsetX = r.formA<Int>("secondaryArcInsetX", 0);
    k.secondaryArcInsetY = r.formA<Int>("secondaryArcInsetY", 0);
    k.discInsetX = r.formA<Int>("discInsetX", 0);
    k.discInsetY = r.formA<Int>("discInsetY", 0);
    k.markColor = r.formA<CColor>("markColor", none);
    k.markWidth = r.formA<Int>("markWidth", 0);
    k.markLength = r.formA<Int>("markLength", 0);
    k.markLengthCoeff = r.formA<float>("markLengthCoeff", 1.0f);
    k.dragDirection = r.formA<Int>("dragDirection", 2);
    k.dragScale = r.formA<float>("dragScale", 1.0f);
}

} // namespace Sunfold
