/*
 * Shows one waveform of the current sample source, which is the view itself, the active instrument
 * or one of its modules, and lets a script scroll, zoom, edit and deform it. reloadWaveform takes
 * a provider from the source, and the curve is read through channelProvider and then
 * displayAdapter, whose stride and offset turn columns into samples. The active area is kept in
 * samples and shown in columns, so a new stride or offset has to be followed by setActiveArea and
 * dropCache. A provider is fetched while the view is attached and let go when the view is removed
 * or its module goes away.
 */
#include "gui/widgets/CustomWaveformDisplayer.h"

#include "engine/instrument/KrvInstrument.h"
#include "framework/events/MainThreadDelegate.h"
#include "framework/module/InternalPlugin.h"
#include "gui/widgets/ItemHooks.h"

#include <Poco/Delegate.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace Krv {

namespace {

// Reserved source name: findSampleSource compares with it before it asks the registry, so a module
// registered under the same name is not reached.
const std::string kInstrumentSource = "Instrument";

// The view's own waveform: a parabola i² / n² over n values and its mirror below the zero line,
// editable by the script (setSample) and rotatable (shiftSamples).
class DemonstrationSampleProvider : public Sunfold::SampleProvider {
public:
    // A negative count gives an empty waveform, and the loop with its division is then skipped.
    // With n = 4 the values are 0, 1/16, 4/16 and 9/16, so the curve stays below 1. The squares
    // are taken in double, which an index can't overflow.
    explicit DemonstrationSampleProvider(std::int64_t n)
        : positive_(static_cast<std::size_t>(std::max<std::int64_t>(n, 0))), negative_(positive_.size())
    {
        peakMode = kAbsolute;
        const auto count = static_cast<double>(positive_.size());
        for (std::size_t i = 0; i < positive_.size(); ++i) {
            const auto v = static_cast<float>(static_cast<double>(i) * static_cast<double>(i) / (count * count));
            positive_[i] = v;
            negative_[i] = -v;
        }
    }

    std::int64_t getLength() override { return static_cast<std::int64_t>(positive_.size()); }
    float getSample(std::int64_t index) override
    {
        const std::int64_t n = getLength();
        if (index < 0 || index >= n)
            return 0.0f;
        // Both index and rotation_ are below n, so their sum is below 2n and one subtraction
        // brings it back into range: with n = 4, rotation_ 3 and index 2 the value read is at 5 -
        // 4 = 1.
        std::int64_t at = index + rotation_;
        if (at >= n)
            at -= n;
        const auto i = static_cast<std::size_t>(at);
        // The mirror is read in kNegative mode alone; the other modes see the positive half.
        return peakMode == kNegative ? negative_[i] : positive_[i];
    }
    // Only inside the values: a script's index is checked like any other input.
    void setSample(std::int32_t channel, std::int64_t index, float value) override
    {
        (void)channel;
        // The index is a storage position, without the rotation that getSample adds; shiftSamples
        // returns such a position.
        if (index < 0 || index >= getLength())
            return;
        const auto i = static_cast<std::size_t>(index);
        // The sign selects the half that is written and the other half keeps its value. Zero has
        // no side, so it clears both.
        if (value == 0.0f) {
            positive_[i] = 0.0f;
            negative_[i] = 0.0f;
        } else if (value > 0.0f) {
            positive_[i] = value;
        } else {
            negative_[i] = value;
        }
    }
    std::int64_t shiftSamples() override
    {
        // Rotating turns the storage into a ring: the slot that was shown first is now shown last,
        // and its storage index is returned. With n = 4 and rotation_ 0 the result is 0, and
        // getSample(3) then reads 3 + 1 - 4 = 0. A setSample at the returned index therefore
        // replaces the last value of the curve, which lets a script scroll new values in. An empty
        // waveform stays at rotation 0.
        const std::int64_t was = rotation_;
        if (++rotation_ >= getLength())
            rotation_ = 0;
        return was;
    }

private:
    std::vector<float> positive_;
    std::vector<float> negative_;
    std::int64_t rotation_ = 0;
};

// A float result truncated into [0, the largest 64-bit offset]; NaN gives 0.
std::uint64_t truncatedOffset(float value)
{
    // Written as a negation so that NaN, for which every comparison is false, ends here too.
    if (!(value > 0.0f))
        return 0;
    // Converting a float beyond the integer's range is undefined, so large values stop at a bound
    // that also fits a signed 64-bit integer; draw and setActiveArea cast the offset to one.
    if (value >= 9.0e18f)
        return static_cast<std::uint64_t>(9.0e18);
    return static_cast<std::uint64_t>(value);
}

} // namespace

CustomWaveformDisplayer::CustomCurveDisplayerProperties::CustomCurveDisplayerProperties(const Sunfold::Named& item,
                                                                                       std::string_view variant)
{
    using VSTGUI::CColor;
    const Sunfold::StyleLookup::StyleReader r(item.getStyleName(), variant);
    // Values read through this reader ignore the variant: the gradient switch and its
    // randomization are the same for the hover look and the plain one.
    const Sunfold::StyleLookup::StyleReader plain(item.getStyleName(), Sunfold::VARIANT_NONE);
    // A colour the style doesn't give stays transparent, so that part is not visible.
    const CColor none = VSTGUI::kTransparentCColor;
    curveColor = r.formA<CColor>("curveColor", none);
    fillColor = r.formA<CColor>("fillColor", none);
    fillColorGradientEnd = r.formA<CColor>("fillColorGradientEnd", none);
    horizontalAxisColor = r.formA<CColor>("horizontalAxisColor", none);
    verticalAxisColor = r.formA<CColor>("verticalAxisColor", none);
    fillWithGradient = plain.formA<bool>("fillWithGradient", false);
    gradientRandomization = plain.formA<float>("gradientRandomization", 0.0f);
    curveLineWidth = r.formA<std::int32_t>("curveLineWidth", 1);
    axisLineWidth = r.formA<std::int32_t>("axisLineWidth", 1);
    horizontalAxisValue = r.formA<float>("horizontalAxisValue", 0.0f);
    verticalAxisValue = r.formA<float>("verticalAxisValue", 0.0f);
}

namespace {

// The box look of one variant, read from the style of the item when the object is made.
class NamedBoxProperties : public Sunfold::Named::NamedProperties, public Sunfold::AbstractVectorBoxProperties {
public:
    NamedBoxProperties(const Sunfold::Named& item, std::string_view variant)
    {
        Sunfold::readVectorBoxProperties(*this, Sunfold::StyleLookup::StyleReader(item.getStyleName(), variant));
    }
};

// The text counterpart of NamedBoxProperties, used for the class name that drawContent shows while
// there is no waveform.
class NamedTextProperties : public Sunfold::Named::NamedProperties, public Sunfold::TextVectorBoxPropertiesBase {
public:
    NamedTextProperties(const Sunfold::Named& item, std::string_view variant)
    {
        Sunfold::readTextVectorBoxProperties(*this, Sunfold::StyleLookup::StyleReader(item.getStyleName(), variant));
    }
};

} // namespace

CustomWaveformDisplayer::CustomWaveformDisplayer(const std::string& name) : WaveformDisplayerBase(name, -1)
{
    channelProvider.channel = 0;
    channelProvider.channelCount = 1;
    // The chain is wired once: provider reads displayAdapter, which reads channelProvider, which
    // reads whatever waveform is loaded. Later loads change channelProvider.source alone, so the
    // base keeps the same provider pointer for the life of the view.
    displayAdapter.source = &channelProvider;
    provider = &displayAdapter;
}

CustomWaveformDisplayer::~CustomWaveformDisplayer()
{
    // First of all, so that the hub can't call into a view that is being destroyed.
    unwatchModules();
    // These pointers lead to displayAdapter and to the loaded waveform; they are cleared before
    // the objects behind them are destroyed.
    provider = nullptr;
    channelProvider.source = nullptr;
}

VSTGUI::CView* CustomWaveformDisplayer::configure(const picojson::value& description, const std::string& folder,
                                                  const std::string& name, Sunfold::CustomPluginUI* root)
{
    // The base takes the description first; the properties below are read from the item
    // afterwards.
    VSTGUI::CView* view = WaveformDisplayerBase::configure(description, folder, name, root);
    using Sunfold::Named;
    const VSTGUI::CRect rect = Named::getRect();
    setViewSize(rect);
    setMouseableArea(rect);
    hasHover = Named::getProperty<bool>("hasHover", true);
    const VSTGUI::CPoint offset = Named::getProperty<VSTGUI::CPoint>("offset", VSTGUI::CPoint(0, 0));
    marginX = offset.x;
    marginY = offset.y;
    activeAreaColor = Named::getProperty<VSTGUI::CColor>("activeAreaColor", VSTGUI::kTransparentCColor);
    setDirty(true);
    nameFont = Named::getProperty<Sunfold::FontRef>("waveformName.font", Sunfold::FontRef());
    nameRect = Named::getProperty<VSTGUI::CRect>("waveformName", VSTGUI::CRect(0, 0, 0, 0));
    // The description gives the name's rectangle relative to the item, while draw uses the
    // coordinates of the view's own rectangle: an item at left 100 with a name at left 5 draws it
    // at 105.
    nameRect.offset(rect.left, rect.top);
    playHeadColor = Named::getProperty<VSTGUI::CColor>("playHeadColor", VSTGUI::kTransparentCColor);
    nameColor = Named::getProperty<VSTGUI::CColor>("waveformName.color", VSTGUI::kTransparentCColor);
    nameAlign = Named::getProperty<VSTGUI::CHoriTxtAlign>("waveformName.align", VSTGUI::kLeftText);
    forceMonoDisplay = Named::getProperty<bool>("forceMonoDisplay", false);
    editLoopPoints = Named::getProperty<bool>("editLoopPoints", true);
    drawPositiveAndNegativePeaks = Named::getProperty<bool>("drawPositiveAndNegativePeaks", true);
    // Safe to repeat when the item is configured again, because watchModules does nothing while
    // the hub is the same.
    watchModules();
    return view;
}

void CustomWaveformDisplayer::refresh()
{
    if (waveformProvider) {
        try {
            waveformProvider->refresh();
        } catch (...) {
            // A provider that fails to refresh is let go at once, and the view shows its class
            // name until the next successful reload.
            dropProvider();
        }
        // Needed in both cases: the cached curve is out of date whether the provider was refreshed
        // or dropped.
        dropCache();
    }
    WaveformDisplayerBase::refresh();
}

std::unique_ptr<Sunfold::ICurveDisplayer::Deformer> CustomWaveformDisplayer::createDeformer(const VSTGUI::CButtonState&)
{
    // Mouse input goes to the item's hooks instead, and a deformation is driven by deformStart,
    // deformMove and deformEnd.
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Looks

const Sunfold::AbstractVectorBoxProperties* CustomWaveformDisplayer::getProperties(const char* variant) const
{
    return Sunfold::Named::getNamedProperties<NamedBoxProperties>(variant);
}

const Sunfold::TextVectorBoxPropertiesBase* CustomWaveformDisplayer::getTextProperties(const char* variant) const
{
    return Sunfold::Named::getNamedProperties<NamedTextProperties>(variant);
}

const Sunfold::CurveDisplayerPropertiesRecord* CustomWaveformDisplayer::getCurveProperties(const char* variant)
{
    // The comparison is between pointers, so a caller has to pass the VARIANT_HOVER constant
    // itself; other text, even with equal letters, selects the plain look.
    const char* chosen = variant == Sunfold::VARIANT_HOVER ? Sunfold::VARIANT_HOVER : Sunfold::VARIANT_NONE;
    return Sunfold::Named::getNamedProperties<CustomCurveDisplayerProperties>(chosen);
}

void CustomWaveformDisplayer::drawContent(VSTGUI::CDrawContext* context)
{
    if (!waveformProvider) {
        Sunfold::TextVectorBox<&Sunfold::CustomClassName>::draw(context);
        return;
    }
    // The source is looked up once for the whole curve, not once per column.
    struct SourceForDrawing {
        // Its destructor also runs when drawing throws, so the source pointer is never kept past
        // one drawing, after which the module could be deleted.
        CustomWaveformDisplayer& view;
        ~SourceForDrawing()
        {
            view.drawingSource_ = nullptr;
            view.lookedUp_ = false;
        }
    } scope{*this};
    drawingSource_ = findSampleSource();
    // A separate flag, because null is a valid result of the lookup: getValueAt must not search
    // again for each column when there is no source.
    lookedUp_ = true;
    WaveformDisplayerBase::drawContent(context);
}

void CustomWaveformDisplayer::draw(VSTGUI::CDrawContext* context)
{
    // The curve (the buffered drawing keeps whatever a broken source throws from the host).
    WaveformDisplayerBase::draw(context);
    // The name and the play head are drawn over the finished curve, so changing them doesn't
    // require the cached curve to be dropped.
    if (nameColor != VSTGUI::kTransparentCColor && !waveformName.empty()) {
        context->setFont(nameFont.get(), 0, -1);
        context->setFontColor(nameColor);
        context->drawString(waveformName, nameRect, nameAlign, true);
    }
    if (playHeadColor != VSTGUI::kTransparentCColor && playHead >= 0) {
        const auto stride = static_cast<std::int64_t>(std::max<std::uint64_t>(displayAdapter.stride, 1));
        // The offset counts columns, not samples, so it is subtracted after the division. With
        // stride 10 and offset 20, a play head at sample 350 falls on column 35 - 20 = 15. It is
        // drawn when that column lies inside the window; a negative play head hides the line.
        const std::int64_t column = playHead / stride - static_cast<std::int64_t>(displayAdapter.offset);
        if (column >= 0 && static_cast<std::uint64_t>(column) < displayAdapter.length) {
            const VSTGUI::CRect r = getViewSize();
            // Rounds to a whole pixel, so that the one-pixel line keeps its sharpness when the
            // view starts at a fractional position.
            const double x = std::floor(static_cast<double>(column) + r.left + 0.5);
            context->setLineWidth(1);
            context->setFrameColor(playHeadColor);
            context->drawLine(VSTGUI::CPoint(x, std::floor(r.top + 0.5)), VSTGUI::CPoint(x, std::floor(r.bottom + 0.5)));
        }
    }
    setDirty(false);
}

bool CustomWaveformDisplayer::usesPeakPolarity()
{
    // The two halves are drawn apart only for polarity 2, a waveform with values on both sides of
    // zero.
    return drawPositiveAndNegativePeaks && waveformProvider && safePolarity() == 2;
}

bool CustomWaveformDisplayer::isActiveAreaShown()
{
    return editLoopPoints && activeAreaShown;
}

double CustomWaveformDisplayer::getYMin()
{
    // Together with getYMax this fits the vertical range to the polarity: 0 gives 0 to 1, 1 gives
    // -1 to 0, and the rest, a missing waveform included, gives -1 to 1.
    return waveformProvider && safePolarity() == 0 ? 0.0 : -1.0;
}

double CustomWaveformDisplayer::getYMax()
{
    return waveformProvider && safePolarity() == 1 ? 0.0 : 1.0;
}

std::int32_t CustomWaveformDisplayer::safePolarity()
{
    // A missing or failing provider counts as 2, the full range, so the drawing code that asks for
    // the range never sees an exception from here.
    try {
        return waveformProvider ? waveformProvider->getPeakPolarity() : 2;
    } catch (...) {
        return 2;
    }
}

float CustomWaveformDisplayer::getValueAt(double x)
{
    // Outside drawContent nothing is cached and the source is looked up for each call.
    Sunfold::ISampleDataProviderInterface* source = lookedUp_ ? drawingSource_ : findSampleSource();
    if (source && source->isDeforming()) {
        // The source receives the plain curve as a function and may ask for it at positions other
        // than x. The call names the base class explicitly; an unqualified one would come back
        // here and recurse without end.
        const std::function<float(float)> undeformed = [this](float at) { return WaveformDisplayerBase::getValueAt(at); };
        return source->deformValue(static_cast<float>(x), undeformed);
    }
    return WaveformDisplayerBase::getValueAt(x);
}

// ---------------------------------------------------------------------------------------------
// Mouse: the item's hooks, in waveform coordinates

VSTGUI::CMouseEventResult CustomWaveformDisplayer::mouseHook(MouseEvent event, const VSTGUI::CButtonState& buttons,
                                                             const VSTGUI::CPoint& where)
{
    // Hooks get positions relative to the view, which pixelToPosition and pixelToValue then turn
    // into waveform coordinates.
    const VSTGUI::CPoint p(where.x - getViewSize().left, where.y - getViewSize().top);
    // A hook may remove the view: it lives until the call is over, and nothing of it is touched after.
    const Sunfold::ItemHooks::Scope scope(this);
    bool handled = false;
    // An exception from a script hook ends here and counts as an unhandled event, so it doesn't
    // travel into the window's event handling.
    try {
        handled = callMouseHooks(event, buttons, pixelToPosition(p.x), pixelToValue(p.y));
    } catch (...) {
        handled = false;
    }
    return handled ? VSTGUI::kMouseEventHandled : VSTGUI::kMouseEventNotHandled;
}

VSTGUI::CMouseEventResult CustomWaveformDisplayer::onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons)
{
    return mouseHook(MouseEvent::kDown, buttons, where);
}

VSTGUI::CMouseEventResult CustomWaveformDisplayer::onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons)
{
    return mouseHook(MouseEvent::kMoved, buttons, where);
}

VSTGUI::CMouseEventResult CustomWaveformDisplayer::onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons)
{
    return mouseHook(MouseEvent::kUp, buttons, where);
}

bool CustomWaveformDisplayer::callMouseHooks(MouseEvent event, const VSTGUI::CButtonState& buttons, double x, double y)
{
    // Holds a waveform position and a value, not pixels, although the type is the one used for
    // pixels.
    const VSTGUI::CPoint point(x, y);
    switch (event) {
    case MouseEvent::kDown:
        return Sunfold::ItemHooks::click(*this, buttons, point);
    case MouseEvent::kMoved:
        return Sunfold::ItemHooks::drag(*this, buttons, point);
    case MouseEvent::kUp:
        return Sunfold::ItemHooks::release(*this, buttons, point);
    }
    return false;
}

void CustomWaveformDisplayer::callSampleHook(const char* hook, std::int64_t sample)
{
    // Scripts get a 32-bit integer, so a sample beyond its range is held at the limit instead of
    // wrapping: 3000000000 is reported as 2147483647.
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    callScriptMethod(hook, static_cast<std::int32_t>(std::clamp<std::int64_t>(sample, -kMax, kMax)));
}

std::int64_t CustomWaveformDisplayer::sampleAt(float x) const
{
    // The way back from a share of the view's width to a sample. With length 200, offset 10 and
    // stride 50, x = 0.5 is column 100 and sample (10 + 100) * 50 = 5500. Working in double keeps
    // a large product from overflowing before the final bound is applied. At x = 1 the column is
    // the length itself, one past the last visible one.
    const double n = static_cast<double>(displayAdapter.length);
    const double column = std::trunc(n * std::clamp(static_cast<double>(x), 0.0, 1.0));
    const double sample = (static_cast<double>(displayAdapter.offset) + column) * static_cast<double>(displayAdapter.stride);
    return sample < 9.0e18 ? static_cast<std::int64_t>(sample) : static_cast<std::int64_t>(9.0e18);
}

void CustomWaveformDisplayer::activeAreaStartChanged(float x)
{
    // The script is told the new sample but nothing is stored here. If the hook calls
    // setActiveAreaStartSample, the next line shows that value; otherwise it puts the edge back to
    // the stored sample.
    callSampleHook("whenActiveAreaStartChanged", sampleAt(x));
    setActiveArea(activeAreaStartSample, activeAreaEndSample);
    setDirty(true);
}

void CustomWaveformDisplayer::activeAreaEndChanged(float x)
{
    // As for the start, the edge moves for good only if the hook stores a new end sample.
    callSampleHook("whenActiveAreaEndChanged", sampleAt(x));
    setActiveArea(activeAreaStartSample, activeAreaEndSample);
    setDirty(true);
}

// ---------------------------------------------------------------------------------------------
// Tree

bool CustomWaveformDisplayer::attached(VSTGUI::CView* parent)
{
    const bool result = WaveformDisplayerBase::attached(parent);
    const VSTGUI::CPoint offset = Sunfold::Named::getProperty<VSTGUI::CPoint>("offset", VSTGUI::CPoint(0, 0));
    marginX = offset.x;
    marginY = offset.y;
    fitWaveform();
    // A waveform of the view's own that is already loaded is kept, with the edits a script made to
    // it. A named source is always asked again, since its module may have changed while the view
    // was detached.
    if (!waveformProvider || !sampleSource.empty())
        reloadWaveform();
    return result;
}

bool CustomWaveformDisplayer::removed(VSTGUI::CView* parent)
{
    // Must come before the reload, which goes by isAttached(): while that still answered true, a
    // new provider would be fetched instead.
    const bool result = WaveformDisplayerBase::removed(parent);
    reloadWaveform(); // detached: only lets the provider go
    return result;
}

// ---------------------------------------------------------------------------------------------
// Source

int CustomWaveformDisplayer::getNumWaveforms()
{
    // By default the view offers no waveform of its own, so with an empty sampleSource it shows
    // its class name until the description gives a count.
    return Sunfold::Named::getProperty<std::int32_t>("numWaveforms", 0);
}

Sunfold::SampleProvider* CustomWaveformDisplayer::getWaveformProvider(int, int points, int)
{
    // The caller takes ownership; reloadWaveform puts the object in waveformProvider. Each index
    // gives the same curve, with one value per requested point.
    return new DemonstrationSampleProvider(points);
}

template <class R, class Ask>
R CustomWaveformDisplayer::askSampleSource(R fallback, Ask&& ask)
{
    // Looks the source up afresh for each question, so no pointer to a module is kept between
    // script calls. No source and a source that throws both give the fallback, and the script
    // can't tell them apart.
    try {
        Sunfold::ISampleDataProviderInterface* source = findSampleSource();
        return source ? ask(*source) : fallback;
    } catch (...) {
        return fallback;
    }
}

Sunfold::ISampleDataProviderInterface* CustomWaveformDisplayer::findSampleSource()
{
    // An empty name makes the view its own source. Other names need a hub and an active
    // instrument; without them there is no source.
    if (sampleSource.empty())
        return this;
    PluginEvents* events = getPluginEvents();
    if (!events)
        return nullptr;
    KrvInstrument* instrument = events->lookupActiveInstrument();
    if (!instrument)
        return nullptr;
    if (sampleSource == kInstrumentSource)
        return instrument;
    Sunfold::InternalPlugin* module = instrument->getPluginsRegistry()->find(sampleSource);
    // Gives null both for an unknown module and for one that doesn't offer sample data.
    return dynamic_cast<Sunfold::ISampleDataProviderInterface*>(module);
}

void CustomWaveformDisplayer::fitWaveform()
{
    displayAdapter.length = static_cast<std::uint64_t>(getNumPoints());
    displayAdapter.offset = 0;
    const auto length = static_cast<std::uint64_t>(std::max<std::int64_t>(channelProvider.getLength(), 0));
    // Whole samples per column, rounded down: 1000 samples in 300 columns give stride 3, and the
    // samples past 900 are reached by scrolling. With fewer samples than columns the division
    // gives 0, which the next line raises to 1, as others divide by the stride.
    const std::uint64_t stride = displayAdapter.length != 0 ? length / displayAdapter.length : 0;
    displayAdapter.stride = std::max<std::uint64_t>(stride, 1);
}

void CustomWaveformDisplayer::dropProvider()
{
    // The borrowed pointer is cleared before its owner frees the provider, so the chain never
    // reads a deleted waveform.
    channelProvider.source = nullptr;
    waveformProvider.reset();
}

void CustomWaveformDisplayer::curveChanged()
{
    setDirty(true);
    dropCache();
    invalid();
}

void CustomWaveformDisplayer::reloadWaveform()
{
    // The old provider goes first in every case, so a detached view or a failed fetch is left
    // without one and not with a stale one.
    dropProvider();
    if (!isAttached())
        return;
    try {
        Sunfold::ISampleDataProviderInterface* source = findSampleSource();
        // currentWaveform is stored unchecked by setCurrentWaveform; this is where its range is
        // tested, against the source in use now.
        if (source && currentWaveform >= 0 && currentWaveform < source->getNumWaveforms()) {
            waveformProvider.reset(source->getWaveformProvider(currentWaveform, getNumPoints(), 1));
            waveformName = source->getWaveformName(currentWaveform);
            channelProvider.source = waveformProvider.get();
            // One channel when mono is forced or the source returned no provider, and at least one
            // when the provider reports none.
            channelProvider.channelCount =
                forceMonoDisplay || !waveformProvider ? 1 : std::max(waveformProvider->getNumChannels(), 1);
            channelProvider.channel = 0;
        } else {
            waveformName.clear();
        }
    } catch (...) {
        // A source that fails shows nothing.
        dropProvider();
        waveformName.clear();
    }
    displayAdapter.length = static_cast<std::uint64_t>(getNumPoints());
    // Returns to the start at the fitting stride, dropping the earlier scroll and zoom from the
    // display. The active area comes after it because its edges are computed from the new stride
    // and offset.
    fitWaveform();
    setActiveArea(activeAreaStartSample, activeAreaEndSample);
    curveChanged();
}

void CustomWaveformDisplayer::setActiveArea(std::int64_t start, std::int64_t end)
{
    activeAreaStartSample = static_cast<std::int32_t>(start);
    activeAreaEndSample = static_cast<std::int32_t>(end);
    // Samples become columns and then shares of the width. With stride 10, offset 20 and length
    // 100, samples 500 to 999 are columns 30 to 79, shown from 0.3 to 0.8. The samples themselves
    // are stored unchanged, so a later scroll or zoom can place the area again without loss.
    const auto stride = static_cast<std::int64_t>(std::max<std::uint64_t>(displayAdapter.stride, 1));
    // The bound makes the value fit the signed type and leaves room for the subtractions below.
    const auto offset = static_cast<std::int64_t>(std::min<std::uint64_t>(displayAdapter.offset, INT64_MAX / 2));
    const auto n = static_cast<std::int64_t>(std::min<std::uint64_t>(displayAdapter.length, INT64_MAX / 2));
    const std::int64_t a = start / stride - offset;
    const std::int64_t b = end / stride - offset;
    // Hidden only when both edges lie on the same side of the window. An area that starts before
    // it and ends after it still covers it and is shown, with shares below 0 or above 1.
    activeAreaShown = !((a < 0 && b < 0) || (a >= n && b >= n));
    if (n == 0) {
        activeAreaStart = 0.0f;
        activeAreaEnd = 1.0f;
    } else {
        activeAreaStart = static_cast<float>(a) / static_cast<float>(n);
        // The end sample belongs to the area, so its column is included up to its right edge.
        activeAreaEnd = static_cast<float>(b + 1) / static_cast<float>(n);
    }
    setDirty(true);
}

// ---------------------------------------------------------------------------------------------
// Hub

void CustomWaveformDisplayer::watchModules()
{
    PluginEvents* events = getPluginEvents();
    // The same hub again is left alone, since subscribing twice would run each handler twice. A
    // different hub, or none, first ends the old subscription.
    if (events == watchedModules_)
        return;
    unwatchModules();
    if (!events)
        return;
    events->moduleRemoved += Sunfold::mainThreadPriorityDelegate(this, &CustomWaveformDisplayer::onModuleRemoved, 0);
    events->modulesChanged += Poco::delegate(this, &CustomWaveformDisplayer::onModulesChanged);
    watchedModules_ = events;
}

void CustomWaveformDisplayer::unwatchModules()
{
    if (!watchedModules_)
        return;
    // Removal needs a delegate equal to the one that was added: same object, same method, same
    // priority. It goes to the remembered hub, because getPluginEvents may return another one by
    // now.
    watchedModules_->moduleRemoved -=
        Sunfold::mainThreadPriorityDelegate(this, &CustomWaveformDisplayer::onModuleRemoved, 0);
    watchedModules_->modulesChanged -= Poco::delegate(this, &CustomWaveformDisplayer::onModulesChanged);
    watchedModules_ = nullptr;
}

void CustomWaveformDisplayer::onModuleRemoved(const void*, const std::string& uid)
{
    // Raised on the main thread before the module is deleted: its provider goes now, and nothing
    // is fetched from it.
    if (uid != sampleSource || !waveformProvider)
        return;
    dropProvider();
    waveformName.clear();
    // Stride, offset and the active area's samples stay as they are; the next reload fits the
    // waveform anew.
    curveChanged();
}

void CustomWaveformDisplayer::onModulesChanged(const void*, KrvInstrument*&)
{
    // The event may arrive on another thread, while the provider and the view belong to the main
    // thread. The view's own waveform doesn't depend on modules, so it is kept with its edits.
    onMainThread([this] {
        if (!sampleSource.empty())
            reloadWaveform();
    });
}

// ---------------------------------------------------------------------------------------------
// Script operations

void CustomWaveformDisplayer::setSampleSource(const std::string& name)
{
    // In a detached view this just records the name, and attached() loads the waveform later.
    // Setting the same name again fetches a new provider.
    sampleSource = name;
    reloadWaveform();
}

void CustomWaveformDisplayer::setCurrentWaveform(std::int32_t index)
{
    currentWaveform = index;
    reloadWaveform();
}

std::int32_t CustomWaveformDisplayer::scriptNumWaveforms()
{
    return askSampleSource<std::int32_t>(0, [](auto& source) { return source.getNumWaveforms(); });
}

std::string CustomWaveformDisplayer::scriptWaveformName(std::int32_t index)
{
    return askSampleSource(std::string(), [index](auto& source) { return source.getWaveformName(index); });
}

std::int64_t CustomWaveformDisplayer::getNumSamples()
{
    // Counts the samples of the whole waveform, not the visible columns.
    try {
        return waveformProvider ? waveformProvider->getLength() : 0;
    } catch (...) {
        return 0;
    }
}

void CustomWaveformDisplayer::setSample(std::int32_t channel, std::int64_t index, float value)
{
    try {
        if (!waveformProvider || channel < 0 || channel >= waveformProvider->getNumChannels())
            return;
        if (index < 0 || index >= waveformProvider->getLength())
            return;
        // Reached only with a channel and an index the provider has. The cached curve isn't
        // dropped here; refresh() does that, so a script can write many samples before one redraw.
        waveformProvider->setSample(channel, index, value);
    } catch (...) {
    }
}

std::int64_t CustomWaveformDisplayer::shiftSamples()
{
    try {
        return waveformProvider ? waveformProvider->shiftSamples() : 0;
    } catch (...) {
        return 0;
    }
}

void CustomWaveformDisplayer::setScroll(float x)
{
    scroll = x;
    const auto length = static_cast<float>(std::max<std::int64_t>(channelProvider.getLength(), 0));
    const auto stride = static_cast<float>(std::max<std::uint64_t>(displayAdapter.stride, 1));
    const auto n = static_cast<float>(displayAdapter.length);
    // Columns beyond the window, scaled by x. With 10000 samples, stride 10 and length 200 there
    // are 1000 - 200 = 800 such columns, and x = 0.5 gives offset 400. If the waveform is narrower
    // than the window the product is negative for positive x, and truncatedOffset turns it into 0.
    displayAdapter.offset = truncatedOffset((length / stride - n) * x);
    setActiveArea(activeAreaStartSample, activeAreaEndSample);
    setDirty(true);
    dropCache();
    setDirty(true);
}

void CustomWaveformDisplayer::setZoom(float x)
{
    zoom = x;
    const auto length = static_cast<float>(std::max<std::int64_t>(channelProvider.getLength(), 0));
    const auto n = static_cast<float>(displayAdapter.length);
    // Must use the old stride, because r is the share of the scroll range in use before the zoom.
    // Keeping that share holds the view at about the same relative place.
    const float d = length / static_cast<float>(std::max<std::uint64_t>(displayAdapter.stride, 1)) - n;
    const float r = d != 0.0f ? static_cast<float>(displayAdapter.offset) / d : 0.0f;
    const float fit = n != 0.0f ? length / n : 0.0f;
    // Runs in a straight line from the fitting stride at x = 0 to one sample per column at x = 1.
    // With 10000 samples and length 200 the fit is 50, and x = 0.5 gives 25.5, cut to 25. Coming
    // from stride 10 and offset 400, r is 400 / 800 = 0.5, so the new offset is (400 - 200) * 0.5
    // = 100.
    displayAdapter.stride = std::max<std::uint64_t>(truncatedOffset((1.0f - x) * fit + x), 1);
    displayAdapter.offset =
        truncatedOffset((length / static_cast<float>(displayAdapter.stride) - n) * std::min(r, 1.0f));
    setActiveArea(activeAreaStartSample, activeAreaEndSample);
    setDirty(true);
    dropCache();
    setDirty(true);
}

void CustomWaveformDisplayer::setActiveAreaStartSample(std::int32_t sample)
{
    // The other edge is passed on as stored. The two are not put in order, so a script may set
    // them one after the other.
    setActiveArea(sample, activeAreaEndSample);
}

void CustomWaveformDisplayer::setActiveAreaEndSample(std::int32_t sample)
{
    setActiveArea(activeAreaStartSample, sample);
}

void CustomWaveformDisplayer::setPlayHead(std::int32_t sample)
{
    // An unchanged position costs no redraw, which matters when a script reports it continuously.
    // The cached curve stays valid, as draw() puts the line on top of it.
    if (sample == playHead)
        return;
    playHead = sample;
    setDirty(true);
}

std::int32_t CustomWaveformDisplayer::scriptNumDeformers()
{
    return askSampleSource<std::int32_t>(0, [](auto& source) { return source.getNumDeformers(); });
}

std::string CustomWaveformDisplayer::scriptDeformerName(std::int32_t index)
{
    return askSampleSource(std::string(), [index](auto& source) { return source.getDeformerName(index); });
}

std::int32_t CustomWaveformDisplayer::scriptCurrentDeformer()
{
    return askSampleSource<std::int32_t>(0, [](auto& source) { return source.getCurrentDeformer(); });
}

void CustomWaveformDisplayer::setScriptCurrentDeformer(std::int32_t index)
{
    askSampleSource(false, [index](auto& source) {
        source.setCurrentDeformer(index);
        // The value serves only to give askSampleSource a result type; it is ignored, so a missing
        // source passes silently.
        return true;
    });
}

// The drags reach a module's curve only: the displayer's own waveform has none.
bool CustomWaveformDisplayer::deformStart(float x, float y)
{
    return askSampleSource(false, [&](auto& source) { return &source != this && source.deformStart(x, y); });
}

bool CustomWaveformDisplayer::deformMove(float x, float y)
{
    if (!askSampleSource(false, [&](auto& source) { return &source != this && source.deformMove(x, y); }))
        return false;
    // Reached when a module accepted the move. The cached curve has to go so that getValueAt is
    // asked again and applies the deformation in progress.
    dropCache();
    setDirty(true);
    return true;
}

bool CustomWaveformDisplayer::deformEnd(float x, float y)
{
    if (!askSampleSource(false, [&](auto& source) { return &source != this && source.deformEnd(x, y); }))
        return false;
    // Dropped once more at the end, because the cached curve still shows the last state of the
    // drag.
    dropCache();
    setDirty(true);
    return true;
}

} // namespace Krv
