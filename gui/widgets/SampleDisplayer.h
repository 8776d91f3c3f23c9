#pragma once
// A curve display of a SampleProvider's values, one value per pixel column (the provider is
// expected to deliver that many, as SampleDisplayAdapter does). Several channels are stacked in
// bands, channel 0 on top; with peak polarity both envelopes are drawn.
//
// GUI thread only. The provider is not owned and must outlive its use here.
#include "framework/display/SampleProvider.h"
#include "gui/widgets/CurveDisplayer.h"

#include <cmath>

namespace Sunfold {

template <const char* const* C>
class SampleDisplayer : public CurveDisplayer<C> {
public:
    using typename CurveDisplayer<C>::CurveDisplayerProperties;

    // Whether every channel of the provider is drawn (in bands) or only the selected one.
    virtual bool showAllChannels() { return true; }
    // Whether the provider's peak polarity chooses the envelopes drawn.
    virtual bool usesPeakPolarity() { return false; }

    float getValueAt(double x) override
    {
        if (!provider)
            return 0.0f;
        const std::int32_t n = this->getNumPoints();
        const double index = std::trunc(static_cast<double>(n - 1) * x);
        return provider->getSample(static_cast<std::int64_t>(index));
    }

    void drawContent(VSTGUI::CDrawContext* context) override
    {
        TextVectorBox<C>::draw(context);
        const CurveDisplayerProperties* record = this->getCurveProperties(this->getVariant());
        if (!record)
            return;
        if (showAllChannels() && provider) {
            const std::int32_t channels = provider->getNumChannels();
            for (std::int32_t c = 0; c < channels; ++c) {
                provider->selectChannel(c);
                drawCurve(context, *record);
            }
        } else {
            drawCurve(context, *record);
        }
    }

    void drawCurve(VSTGUI::CDrawContext* context, const CurveDisplayerPropertiesRecord& record) override
    {
        if (provider && usesPeakPolarity()) {
            const std::int32_t polarity = provider->getPeakPolarity();
            if (polarity == 0 || polarity == 2) {
                provider->setPeakMode(SampleProvider::kPositive);
                ICurveDisplayer::drawCurve(context, record);
            }
            if (polarity == 1 || polarity == 2) {
                provider->setPeakMode(SampleProvider::kNegative);
                ICurveDisplayer::drawCurve(context, record);
            }
            return;
        }
        ICurveDisplayer::drawCurve(context, record);
    }

    // With several channels shown, value v of the selected channel c of n is scaled into band
    // n - 1 - c counted from the bottom.
    double mapValue(double v) override
    {
        if (!showAllChannels() || !provider)
            return v;
        const std::int32_t n = provider->getNumChannels();
        if (n <= 1)
            return v;
        const std::int32_t c = provider->getSelectedChannel();
        const double yMin = this->getYMin();
        const double span = this->getYMax() - yMin;
        if (span == 0.0)
            return v;
        const double bands = static_cast<double>(n);
        return ((v - yMin) / span / bands + static_cast<double>(n - 1 - c) / bands) * span + yMin;
    }

    SampleProvider* provider = nullptr; // what is shown; not owned
};

} // namespace Sunfold
