// The style sets: every field's default, the read form of each key, one set per class and
// variant (or per type, name and variant) built once, failures retried, teardown rebuilding.
#include "StyleTestSupport.h"

#include "gui/style/BitmapBoxProperties.h"
#include "gui/style/BorderProperties.h"
#include "gui/style/CurveDisplayerProperties.h"
#include "gui/style/GenericCustomButtonProperties.h"
#include "gui/style/ModalObscurerProperties.h"
#include "gui/style/NamedContainerProperties.h"
#include "gui/style/PanelProperties.h"
#include "gui/style/SliderProperties.h"
#include "gui/style/TextVectorBoxProperties.h"
#include "gui/style/VectorBoxProperties.h"
#include "gui/style/VectorKnobProperties.h"
#include "gui/view/CViewContainer.h"

#include <Poco/Exception.h>

using namespace Sunfold;
using VSTGUI::CColor;
using VSTGUI::CPoint;
using VSTGUI::CRect;

namespace {

const CColor transparent = VSTGUI::kTransparentCColor;
const CColor magenta = VSTGUI::kMagentaCColor;
// Three channels give an opaque colour, equal to what "#FF0000" reads as in the sheets below.
const CColor red(255, 0, 0);
const CColor green(0, 255, 0);
const CColor blue(0, 0, 255);

// Short names for the template arguments, which are addresses of name variables. The keys of this
// class start with "CustomClass." in the sheets.
constexpr auto C = &CustomClassName;
constexpr auto NONE = &VARIANT_NONE;
constexpr auto HOVER = &VARIANT_HOVER;
constexpr auto SEL = &VARIANT_SELECTED;
constexpr auto SELH = &VARIANT_SELECTED_HOVER;

// V is the address of a variant's name, so each variant makes a separate type with its own
// instance().
template <const char* const* V>
using Box = VectorBoxProperties<C, V>;

class StyleSetsTest : public KrvTest::StyleTest {};

TEST_F(StyleSetsTest, EmptySheetGivesEveryDefault)
{
    // Taken from the sheet so that the sets can be checked for sharing this very object, not
    // merely an equal font.
    const FontRef defaultFont = sheet().getDefaultFont();
    using BoxSet = const AbstractVectorBoxProperties*;
    // The four sets are unrelated types to the compiler, so the loop reads them through their
    // common base.
    for (BoxSet box : std::initializer_list<BoxSet>{Box<NONE>::instance(), Box<HOVER>::instance(), Box<SEL>::instance(),
                                                     Box<SELH>::instance()}) {
        EXPECT_EQ(box->font.get(), defaultFont.get());
        EXPECT_FALSE(box->backgroundBitmap);
        EXPECT_EQ(box->borderWidth, 1.0);
        EXPECT_EQ(box->borderColor, transparent);
        EXPECT_EQ(box->backgroundColor, transparent);
        // With neither a foreground nor a border colour given, the fallback from one to the other
        // also ends in transparent.
        EXPECT_EQ(box->foregroundColor, transparent);
        EXPECT_EQ(box->radius, 0);
    }
    const auto* text = TextVectorBoxProperties<C, NONE>::instance();
    EXPECT_EQ(text->align, VSTGUI::kCenterText);
    EXPECT_EQ(text->textPosition, CPoint(0, 0));
    EXPECT_EQ(text->horizontalPadding, 0);
    // The inner parentheses are needed: the preprocessor would otherwise split the macro's
    // argument at the comma between the template arguments.
    EXPECT_FALSE((BitmapBoxProperties<C, HOVER>::instance()->backgroundBitmap));

    const auto* knob = VectorKnobProperties<C, NONE>::instance();
    EXPECT_EQ(knob->font.get(), defaultFont.get());
    EXPECT_EQ(knob->arcColor, transparent);
    EXPECT_EQ(knob->textureAlpha, 0.5f);
    EXPECT_EQ(knob->lightingAlpha, 0.5f);
    EXPECT_EQ(knob->arcLineWidth, 1);
    // The secondary arc starts at width 0, unlike the main arc, whose default is 1.
    EXPECT_EQ(knob->secondaryArcLineWidth, 0);
    EXPECT_EQ(knob->markLengthCoeff, 1.0f);
    EXPECT_EQ(knob->markWidth, 0);
    EXPECT_EQ(knob->dragDirection, 2);
    EXPECT_EQ(knob->dragScale, 1.0f);
    EXPECT_EQ(knob->discInsetX, 0);

    const auto* curve = CurveDisplayerProperties<C, NONE>::instance();
    EXPECT_EQ(curve->curveColor, transparent);
    EXPECT_FALSE(curve->fillWithGradient);
    EXPECT_EQ(curve->curveLineWidth, 1.0);
    EXPECT_EQ(curve->axisLineWidth, 1.0);
    EXPECT_EQ(curve->gradientRandomization, 0.0f);

    const auto* border = BorderProperties<C, NONE>::instance();
    EXPECT_EQ(border->borderColor, transparent);
    EXPECT_EQ(border->border, 0);
    // 15 is the four side bits together: 5 for top and bottom plus 10 for left and right. The
    // width of 0 above is a separate default.
    EXPECT_EQ(border->borderMask, 15);

    const auto* container = NamedContainerProperties<C, NONE>::instance();
    EXPECT_FALSE(container->backgroundBitmap);
    EXPECT_EQ(container->backgroundColor, transparent);
    EXPECT_TRUE(container->solidColorPolygon.empty());
    EXPECT_TRUE(container->overlayOverChilds);
    EXPECT_FALSE(container->borderOverChilds);
    EXPECT_TRUE(container->stretchBackgroundBitmap);

    // Magenta instead of the transparent default used by the colours checked above.
    EXPECT_EQ(ModalObscurerProperties::instance()->color, magenta);
}

TEST_F(StyleSetsTest, UnstyledSliderIsMagentaInBothStates)
{
    using SliderSet = const AbstractSliderProperties*;
    // Both states are built without any key, so the hover fallback to the plain colour also has to
    // end in magenta.
    for (SliderSet s :
         std::initializer_list<SliderSet>{SliderProperties<C, NONE>::instance(), SliderProperties<C, HOVER>::instance()}) {
        EXPECT_EQ(s->borderColor, magenta);
        EXPECT_EQ(s->backgroundColor, magenta);
        EXPECT_EQ(s->handleBorderColor, magenta);
        EXPECT_EQ(s->handleBackgroundColor, magenta);
        EXPECT_EQ(s->textColor, magenta);
        // The fill is the exception among these colours, and it also stays out of the hover
        // fallback.
        EXPECT_EQ(s->fillColor, transparent);
        EXPECT_EQ(s->textAlign, VSTGUI::kLeftText);
        EXPECT_FALSE(s->handleBitmap);
    }
    const auto* g = SliderGlobalProperties<C>::instance();
    EXPECT_EQ(g->handleSize, CPoint(0, 0));
    // Without range or size keys the range is the unit rectangle, since an absent size reads as
    // 1x1.
    EXPECT_EQ(g->handleRange, CRect(0, 0, 1, 1));
    EXPECT_TRUE(g->isHorizontal);
    EXPECT_EQ(g->stripWidth, 4);
    // Sliders have no selected set: the selector answers null, and its caller has to cope with
    // that.
    EXPECT_EQ(selectSliderProperties<C>(VARIANT_SELECTED), nullptr);
}

TEST_F(StyleSetsTest, SliderHoverKeepsPlainColoursButNotPlainFillOrBitmaps)
{
    KrvTest::writePng(skinFolder() + "h.png", 2, 2);
    // The text colour is given for hover alone, to show that the fallback runs from hover to plain
    // and not back: the plain set keeps magenta.
    skinFile("s.properties",
             "CustomClass.borderColor = #FF0000\nCustomClass.fillColor = #FF0000\nCustomClass.handleBitmap = h.png\n"
             "CustomClass.textColor.hover = #00FF00\nCustomClass.position = 3x3\nCustomClass.size = 120x20\n");
    const auto* plain = SliderProperties<C, NONE>::instance();
    const auto* hover = SliderProperties<C, HOVER>::instance();
    EXPECT_EQ(plain->borderColor, red);
    // No "borderColor.hover" exists, so the plain red is used.
    EXPECT_EQ(hover->borderColor, red);
    EXPECT_EQ(plain->fillColor, red);
    // The fill is read from its own variant's key. Extending the fallback to it would turn this
    // red.
    EXPECT_EQ(hover->fillColor, transparent);
    EXPECT_TRUE(plain->handleBitmap);
    EXPECT_FALSE(hover->handleBitmap);
    EXPECT_EQ(plain->textColor, magenta);
    EXPECT_EQ(hover->textColor, green);
    // With no handleRange keys the range comes from the class's size, 120x20, placed at the
    // origin. The position 3x3 does not shift it.
    EXPECT_EQ(SliderGlobalProperties<C>::instance()->handleRange, CRect(0, 0, 120, 20));
}

TEST_F(StyleSetsTest, BoxSetReadsEachVariantKeyOnly)
{
    // Border colour and width are given for plain alone and radius for hover alone, so a value
    // showing up in another variant's set would reveal a fallback.
    skinFile("b.properties", "CustomClass.borderColor = #FF0000\nCustomClass.borderWidth = 2.5\n"
                             "CustomClass.font = arial-14\nCustomClass.font.selected = arial-10\n"
                             "CustomClass.radius.hover = -1\n");
    EXPECT_EQ(Box<NONE>::instance()->borderColor, red);
    EXPECT_EQ(Box<NONE>::instance()->foregroundColor, red); // the border colour when absent
    EXPECT_EQ(Box<HOVER>::instance()->borderColor, transparent);
    // The foreground falls back within its variant: hover has no border colour either, so the
    // plain red must not appear.
    EXPECT_EQ(Box<HOVER>::instance()->foregroundColor, transparent);
    EXPECT_EQ(Box<NONE>::instance()->borderWidth, 2.5);
    EXPECT_EQ(Box<SEL>::instance()->borderWidth, 1.0);
    // A negative radius is stored as written, neither clamped nor refused.
    EXPECT_EQ(Box<HOVER>::instance()->radius, -1);
    EXPECT_EQ(Box<NONE>::instance()->font->getSize(), 14);
    // The font is the exception to the variant rule: without "font.hover" the plain arial-14 is
    // used, and selected-hover also goes to the plain font rather than to the selected arial-10.
    EXPECT_EQ(Box<HOVER>::instance()->font->getSize(), 14);
    EXPECT_EQ(Box<SELH>::instance()->font->getSize(), 14);
    EXPECT_EQ(Box<SEL>::instance()->font->getSize(), 10);
}

TEST_F(StyleSetsTest, BoxForegroundFollowsItsOwnVariantsBorder)
{
    skinFile("b.properties", "CustomClass.borderColor.hover = #00FF00\n"
                             "ioConfigPanel.tempo.foregroundColor = #0000FF\nioConfigPanel.tempo.borderColor = #FF0000\n");
    // The hover foreground has no key and takes the hover border's green.
    EXPECT_EQ(Box<HOVER>::instance()->foregroundColor, green);
    EXPECT_EQ(Box<NONE>::instance()->foregroundColor, transparent);
    // This class gives both colours, so its own foreground wins over the border colour.
    const auto* tempo = VectorBoxProperties<&Krv::ioAudioTempoClassName, NONE>::instance();
    EXPECT_EQ(tempo->foregroundColor, blue);
    EXPECT_EQ(tempo->borderColor, red);
}

TEST_F(StyleSetsTest, VariantSelectorsFollowTheirWidgetsRules)
{
    // Plain boxes and knobs have no selected set and answer null, while text boxes do have one.
    // Code that swaps one selector for another must mind the difference.
    EXPECT_EQ(selectVectorBoxProperties<C>(VARIANT_SELECTED), nullptr);
    // Pointers are compared: a selector hands out the shared set of that variant, not a copy.
    EXPECT_EQ(selectTextBoxProperties<C>(VARIANT_SELECTED), Box<SEL>::instance());
    EXPECT_EQ(selectTextBoxProperties<C>(VARIANT_HOVER), Box<HOVER>::instance());
    // For this family a variant name it does not know selects the plain set instead of null.
    EXPECT_EQ((selectTextVectorBoxProperties<C>("red")), (TextVectorBoxProperties<C, NONE>::instance()));
    EXPECT_EQ(selectBorderProperties<C>(VARIANT_SELECTED), (BorderProperties<C, NONE>::instance()));
    EXPECT_EQ(selectVectorKnobProperties<C>(VARIANT_SELECTED), nullptr);
}

TEST_F(StyleSetsTest, BorderMaskLettersAreLowerCaseSides)
{
    // Top and bottom together make 5, left and right make 10. The numbers are fixed here because
    // the mask is compared as a plain integer.
    EXPECT_EQ(parseBorderMask("tb"), 5);
    // Capital letters match no side, which leaves 0. That differs from empty text, which stands
    // for all four sides.
    EXPECT_EQ(parseBorderMask("TB"), 0);
    EXPECT_EQ(parseBorderMask(""), 15);
    // The unknown letter adds nothing and does not spoil the sides already found.
    EXPECT_EQ(parseBorderMask("lrx"), 10);
    // The hover key is present but has no value. It must read as empty text, giving 15, and not
    // fall back to the plain mask 5.
    skinFile("m.properties", "CustomClass.borderMask = tb\nCustomClass.borderMask.hover =\n");
    EXPECT_EQ((BorderProperties<C, NONE>::instance()->borderMask), 5);
    EXPECT_EQ((BorderProperties<C, HOVER>::instance()->borderMask), 15);
}

TEST_F(StyleSetsTest, PolygonPointsAreNumberedFromOneAndAbsentOnesAreOrigins)
{
    // The count decides the size: three points are made although only the second has a key. The
    // variant suffix goes after "npoints".
    skinFile("p.properties", "CustomClass.solidColorPolygon.npoints = 3\nCustomClass.solidColorPolygon.point2 = 10x20\n"
                             "frontEndEditor.solidColorPolygon.npoints = -1\n"
                             "CustomClass.solidColorPolygon.npoints.hover = 0\n");
    const auto& points = NamedContainerProperties<C, NONE>::instance()->solidColorPolygon;
    // Must hold before the three elements are indexed.
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0], CPoint(0, 0));
    // "point2" lands at index 1, because the keys count from one and the vector from zero.
    EXPECT_EQ(points[1], CPoint(10, 20));
    EXPECT_EQ(points[2], CPoint(0, 0));
    EXPECT_TRUE((NamedContainerProperties<C, HOVER>::instance()->solidColorPolygon.empty()));
    // A negative count is no polygon rather than a set that can never be built.
    EXPECT_TRUE((NamedContainerProperties<&Krv::frontEndEditorClassName, NONE>::instance()->solidColorPolygon.empty()));
}

TEST_F(StyleSetsTest, KnobHoverReadsOnlyTheHoverKeys)
{
    skinFile("k.properties", "CustomClass.arcColor = #FF0000\nCustomClass.markLengthCoeff = 0.25\n"
                             "CustomClass.mouseableAreaInset.hover = 5x20\n");
    EXPECT_EQ((VectorKnobProperties<C, NONE>::instance()->arcColor), red);
    // Unlike a slider's border colour, a knob's arc colour does not fall back to the plain key.
    EXPECT_EQ((VectorKnobProperties<C, HOVER>::instance()->arcColor), transparent);
    EXPECT_EQ((VectorKnobProperties<C, NONE>::instance()->markLengthCoeff), 0.25f);
    EXPECT_EQ((VectorKnobProperties<C, HOVER>::instance()->mouseableAreaInset), CPoint(5, 20));
}

TEST_F(StyleSetsTest, UnstyledIoPanelIsMagentaAndTheTempoEditorOpaque)
{
    // The tempo keys share the panel's prefix but belong to a class of their own, so the panel
    // itself counts as unstyled.
    skinFile("io.properties", "ioConfigPanel.tempo.backgroundColor = #11223380\n"
                              "ioConfigPanel.tempo.foregroundColor = #445566\n");
    const PanelProperties panel = readPanelProperties<&Krv::ioConfigPanelClassName>();
    EXPECT_EQ(panel.backgroundColor, magenta);
    EXPECT_EQ(panel.borderColor, magenta);
    EXPECT_EQ(panel.radius, 0);
    EXPECT_EQ(panel.borderWidth, 0);
    EXPECT_FALSE(panel.backgroundBitmap);
    VSTGUI::SharedPointer<VSTGUI::CViewContainer> view(new VSTGUI::CViewContainer(CRect(0, 0, 10, 10)), true);
    // The read values have no effect on a view until they are applied. The magenta must arrive as
    // its background.
    applyPanelProperties(*view, panel);
    EXPECT_EQ(view->getBackgroundColor(), magenta);

    const auto* box = VectorBoxProperties<&Krv::ioAudioTempoClassName, NONE>::instance();
    // The reader must name the same class and variant as the box, since the editor draws on both:
    // its font is the box's own object.
    const TextEditorProperties editor =
        readTextEditorProperties(StyleLookup::StyleReader(Krv::ioAudioTempoClassName, VARIANT_NONE), *box);
    // The sheet gives this colour the alpha 0x80. The editor keeps the three channels and replaces
    // the alpha with 255.
    EXPECT_EQ(editor.editorBackgroundColor, CColor(0x11, 0x22, 0x33, 255));
    EXPECT_EQ(editor.editorForegroundColor, CColor(0x44, 0x55, 0x66, 255));
    EXPECT_EQ(editor.editorFont.get(), box->font.get());
}

TEST_F(StyleSetsTest, LaterLayerDoesNotChangeABuiltSet)
{
    // This first call builds the set, so it has to come before the layer is added.
    const auto* first = Box<HOVER>::instance();
    EXPECT_EQ(first->backgroundColor, transparent);
    addLayer("CustomClass.backgroundColor.hover = #FF0000\n");
    // The same object is returned and still holds the old transparent colour, so pointers kept by
    // callers stay valid and unchanged.
    EXPECT_EQ(Box<HOVER>::instance(), first);
    EXPECT_EQ(Box<HOVER>::instance()->backgroundColor, transparent);
    EXPECT_EQ(Box<SEL>::instance()->backgroundColor, transparent); // "selected" was not asked for yet
    // A direct property read goes to the sheet each time and does see the new layer. Here the
    // variant suffix is written out as part of the key.
    EXPECT_EQ(NamedObject<C>::getProperty<CColor>("backgroundColor.hover", transparent), red);
}

TEST_F(StyleSetsTest, UnreadableValueRaisesAndIsRetriedUntilTeardown)
{
    skinFile("r.properties", "CustomClass.radius = abc\n");
    // Counted before the first attempt, so that anything the failed builds leave registered would
    // show in the comparison below.
    const std::size_t holders = registeredExecutionnerCount();
    EXPECT_THROW(Box<NONE>::instance(), Poco::SyntaxException);
    // The second call raises too, which shows that the failure was neither remembered as a null
    // set nor stored half built.
    EXPECT_THROW(Box<NONE>::instance(), Poco::SyntaxException);
    // With true the holder answers null instead of raising again: the failed builds left no set
    // behind.
    EXPECT_EQ(Executionner<Box<NONE>>::instance(true), nullptr);
    EXPECT_LE(registeredExecutionnerCount(), holders + 1); // at most the sheet's own holder
    EXPECT_NE(Box<HOVER>::instance(), nullptr); // "radius.hover" is absent: that set builds

    // A teardown rebuilds everything from a fresh sheet.
    destroyExecutionners();
    // Rewritten after the teardown, so the next instance() reads the new text through a new sheet.
    skinFile("r.properties", "CustomClass.radius = 4\n");
    EXPECT_EQ(Box<NONE>::instance()->radius, 4);
}

// Two widget kinds that share a name (stand-ins for a knob's and a fader's per-name sets).
struct KnobSet : Named::NamedProperties {
    // getNamedProperties builds a set from the item and the variant text. Blue appears nowhere in
    // the sheet, so it marks a value that came from the default.
    KnobSet(const Named& item, std::string_view variant) : color(item.getVariantProperty<CColor>("color", blue, variant)) {}
    CColor color;
};
struct FaderSet : Named::NamedProperties {
    // Reads a different key and type from KnobSet, so handing out one kind's set for the other
    // could not go unnoticed.
    FaderSet(const Named& item, std::string_view variant) : width(item.getVariantProperty<std::int32_t>("width", 1, variant)) {}
    std::int32_t width;
};

TEST_F(StyleSetsTest, WidgetKindsSharingANameKeepTheirOwnSets)
{
    skinFile("x.properties", "x.color = #FF0000\nx.width = 7\nx.color.red = #00FF00\n");
    const Named x("x");
    KnobSet* knob = x.getNamedProperties<KnobSet>(VARIANT_NONE);
    FaderSet* fader = x.getNamedProperties<FaderSet>(VARIANT_NONE);
    // The second request for the same type, name and variant returns the first object.
    EXPECT_EQ(x.getNamedProperties<KnobSet>(VARIANT_NONE), knob);
    EXPECT_EQ(x.getNamedProperties<FaderSet>(VARIANT_NONE), fader);
    EXPECT_EQ(knob->color, red);
    EXPECT_EQ(fader->width, 7);
    // Four requests made two sets. The count is exact, so it also relies on no named set surviving
    // from an earlier test.
    EXPECT_EQ(Named::Registry::instance()->size(), 2u);

    // A script's own variant text: its suffix only; "default" is the plain set.
    EXPECT_EQ(x.getNamedProperties<KnobSet>("red")->color, green);
    // The text is built at run time, so the variant is matched by its characters and not by the
    // address of VARIANT_NONE.
    EXPECT_EQ(x.getNamedProperties<KnobSet>(std::string("default")), knob);
    // "x.color.hover" is absent, and this read goes to the default blue, not to the plain red.
    EXPECT_EQ(x.getNamedProperties<KnobSet>("hover")->color, blue);

    // Name and variant never run together.
    skinFile("y.properties", "");
    const Named ab("ab");
    const Named abc("abc");
    // Joined without a separator, "ab" + "cdefault" and "abc" + "default" would both be
    // "abcdefault" and share one set.
    EXPECT_NE(ab.getNamedProperties<KnobSet>("cdefault"), abc.getNamedProperties<KnobSet>(VARIANT_NONE));
}

struct KickButton; // the button kind only separates the sets

TEST_F(StyleSetsTest, HoveredButtonWithOnlyAPlainBitmapHasNone)
{
    KrvTest::writePng(skinFolder() + "play.png", 4, 8);
    // "stop" has no bitmap key of its own, just a template that names "play".
    skinFile("b.properties", "play.backgroundBitmap = play.png\nstop.template = play\n");
    const Named play("play");
    const Named stop("stop");
    using Set = GenericCustomButtonProperties<KickButton>;
    EXPECT_TRUE(play.getNamedProperties<Set>(VARIANT_NONE)->backgroundBitmap);
    // The hover set does not borrow the plain bitmap, so code that draws a hovered button must
    // expect an empty reference.
    EXPECT_FALSE(play.getNamedProperties<Set>(VARIANT_HOVER)->backgroundBitmap);
    EXPECT_TRUE(stop.getNamedProperties<Set>(VARIANT_NONE)->backgroundBitmap); // through the template
    // A name without any keys still has a rectangle: position 0x0 and size 1x1.
    EXPECT_EQ(Named("nothing").getRect(), CRect(0, 0, 1, 1));
}

TEST_F(StyleSetsTest, ContainerTakesBackgroundTransparencyAndHoverFlag)
{
    // The plain background is opaque and the hover one has alpha 0x80, which is what flips the
    // view's transparency below.
    skinFile("c.properties", "CustomClass.backgroundColor = #102030\nCustomClass.hasHover = true\n"
                             "CustomClass.backgroundColor.hover = #10203080\n");
    VSTGUI::SharedPointer<VSTGUI::CViewContainer> view(new VSTGUI::CViewContainer(CRect(0, 0, 10, 10)), true);
    // The result reports the class's hasHover key. With no set passed, the plain one is applied.
    EXPECT_TRUE(applyNamedContainerProperties<C>(*view));
    EXPECT_EQ(view->getBackgroundColor(), CColor(0x10, 0x20, 0x30, 255));
    EXPECT_FALSE(view->getTransparency());
    // Applying another set to the same view has to replace the transparency as well as the colour.
    applyNamedContainerProperties<C>(*view, selectNamedContainerProperties<C>(VARIANT_HOVER));
    EXPECT_TRUE(view->getTransparency());
    EXPECT_EQ(view->getViewSize(), CRect(0, 0, 10, 10)); // only the front-end editor resizes
}

TEST_F(StyleSetsTest, FrontEndEditorTakesItsBitmapsSizeWhereItsOwnIsOne)
{
    KrvTest::writePng(skinFolder() + "bg.png", 400, 300);
    skinFile("f.properties", "frontEndEditor.backgroundBitmap = bg.png\nfrontEndEditor.position = 10x20\n");
    constexpr auto F = &Krv::frontEndEditorClassName;
    // The class gives a position but no size, so the view starts at 10x20 with the unit size. That
    // size of one is what lets the bitmap's size take over.
    VSTGUI::SharedPointer<VSTGUI::CViewContainer> view(new VSTGUI::CViewContainer(NamedObject<F>::getRect()), true);
    // Set beforehand to the small rectangle, so the check below proves that the mouse area grows
    // along with the view.
    view->setMouseableArea(view->getViewSize());
    // False because this class has no hasHover key. The null set stands for the plain one, and the
    // last argument asks for the resize.
    EXPECT_FALSE(applyNamedContainerProperties<F>(*view, nullptr, true));
    // The corner stays in place and the bitmap's size is added: 10 + 400 = 410 and 20 + 300 = 320.
    EXPECT_EQ(view->getViewSize(), CRect(10, 20, 410, 320));
    EXPECT_EQ(view->getMouseableArea(), CRect(10, 20, 410, 320));

    VSTGUI::SharedPointer<VSTGUI::CViewContainer> wide(new VSTGUI::CViewContainer(CRect(0, 0, 500, 1)), true);
    applyNamedContainerProperties<F>(*wide, nullptr, true);
    // Each dimension is decided separately: the width of 500 is kept, while the height of 1 is
    // replaced by the bitmap's 300.
    EXPECT_EQ(wide->getViewSize(), CRect(0, 0, 500, 300));
}

} // namespace
