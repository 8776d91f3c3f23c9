#pragma once
// The waveform view (script type "Waveform"): shows one waveform of an engine display source (a
// module named by "sampleSource", "Instrument", or the view's own demonstration parabola), scrolls
// and zooms over it, marks an active area and a play head in sample positions, and forwards
// deform gestures to the source. The mouse goes to the item's hooks in waveform coordinates
// (position 0..1, value -1..1). After every preset load it fetches its waveform again.
//
// GUI thread only. The provider it holds comes from its source and is dropped before the source
// module goes (moduleRemoved), when the instrument's module set changes, at preset loads and when
// the view leaves the view tree. Nothing a source or provider throws leaves the view: it then
// shows nothing of the curve.
#include "framework/display/ISampleDataProviderInterface.h"
#include "framework/display/SampleChannelProvider.h"
#include "framework/display/SampleDisplayAdapter.h"
#include "gui/style/CurveDisplayerProperties.h"
#include "gui/style/Named.h"
#include "gui/style/TextVectorBoxProperties.h"
#include "gui/style/VectorBoxProperties.h"
#include "gui/widgets/CurveDisplayerWithActiveArea.h"
#include "gui/widgets/CustomKrvItem.h"
#include "gui/widgets/DeformableVisualizer.h"
#include "gui/widgets/SampleDisplayer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Krv {

using WaveformDisplayerBase = CustomKrvItemWithStateWatch<Sunfold::DeformableVisualizer<
    Sunfold::CustomPanelItemControl<Sunfold::CurveDisplayerWithActiveArea<Sunfold::SampleDisplayer<&Sunfold::CustomClassName>>>>>;

class CustomWaveformDisplayer : public WaveformDisplayerBase, public Sunfold::ISampleDataProviderInterface {
public:
    // The curve look of one item name and variant, read under the item's own name.
    class CustomCurveDisplayerProperties : public Sunfold::Named::NamedProperties,
                                           public Sunfold::CurveDisplayerPropertiesRecord {
    public:
        CustomCurveDisplayerProperties(const Sunfold::Named& item, std::string_view variant);
    };

    explicit CustomWaveformDisplayer(const std::string& name = std::string());
    ~CustomWaveformDisplayer() override;

    // --- panel item ---
    VSTGUI::CView* configure(const picojson::value& description, const std::string& folder, const std::string& name,
                             Sunfold::CustomPluginUI* root) override;
    void refresh() override;
    std::unique_ptr<Sunfold::ICurveDisplayer::Deformer> createDeformer(const VSTGUI::CButtonState& buttons) override;
    void stateChanged() override { reloadWaveform(); }

    // --- view ---
    void draw(VSTGUI::CDrawContext* context) override;
    // The box, and the curve only while there is a waveform to show.
    void drawContent(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool attached(VSTGUI::CView* parent) override;
    bool removed(VSTGUI::CView* parent) override;
    const IProperties* getProperties(const char* variant) const override;
    const PropertiesBase* getTextProperties(const char* variant) const override;
    const CurveDisplayerProperties* getCurveProperties(const char* variant) override;
    bool usesPeakPolarity() override;
    void activeAreaStartChanged(float x) override;
    void activeAreaEndChanged(float x) override;
    bool isActiveAreaShown() override;
    bool canMoveActiveArea() override { return false; }
    double getYMin() override;
    double getYMax() override;
    float getValueAt(double x) override;

    // --- the view as a source (an empty "sampleSource") ---
    int getNumWaveforms() override;
    Sunfold::SampleProvider* getWaveformProvider(int index, int points, int cycles) override;
    bool createDeformer() override { return false; }

    // --- source operations ---
    // The source named by sampleSource: the view itself when empty, the active instrument for
    // "Instrument", else a module of the active instrument; null when none (or no engine hub).
    Sunfold::ISampleDataProviderInterface* findSampleSource();
    // What ask answers of the sample source; fallback without a source or when the source throws.
    template <class R, class Ask>
    R askSampleSource(R fallback, Ask&& ask);
    // Fetches the current waveform again and shows all of it.
    void reloadWaveform();
    // The active area in sample positions.
    void setActiveArea(std::int64_t start, std::int64_t end);

    // --- script operations (each keeps every exception of the source inside the view) ---
    const std::string& getSampleSource() const { return sampleSource; }
    void setSampleSource(const std::string& name);
    std::int32_t getCurrentWaveform() const { return currentWaveform; }
    void setCurrentWaveform(std::int32_t index);
    std::int32_t scriptNumWaveforms();
    std::string scriptWaveformName(std::int32_t index);
    std::int64_t getNumSamples();
    void setSample(std::int32_t channel, std::int64_t index, float value);
    std::int64_t shiftSamples();
    float getScroll() const { return scroll; }
    void setScroll(float x);
    float getZoom() const { return zoom; }
    void setZoom(float x);
    std::int32_t getActiveAreaStartSample() const { return activeAreaStartSample; }
    std::int32_t getActiveAreaEndSample() const { return activeAreaEndSample; }
    void setActiveAreaStartSample(std::int32_t sample);
    void setActiveAreaEndSample(std::int32_t sample);
    std::int32_t getPlayHead() const { return playHead; }
    void setPlayHead(std::int32_t sample);
    std::int32_t scriptNumDeformers();
    std::string scriptDeformerName(std::int32_t index);
    std::int32_t scriptCurrentDeformer();
    void setScriptCurrentDeformer(std::int32_t index);
    bool deformStart(float x, float y) override;
    bool deformMove(float x, float y) override;
    bool deformEnd(float x, float y) override;

    // What the curve shows (read by tests and benchmarks).
    const Sunfold::SampleDisplayAdapter& getDisplayAdapter() const { return displayAdapter; }
    Sunfold::SampleProvider* getWaveformProviderHeld() const { return waveformProvider.get(); }
    const std::string& getShownWaveformName() const { return waveformName; }

protected:
    enum class MouseEvent { kDown, kMoved, kUp };
    // Calls the item's click, drag or release hooks with the waveform point (x position 0..1,
    // y value -1..1) in place of the pixel; answers whether a hook took the event.
    virtual bool callMouseHooks(MouseEvent event, const VSTGUI::CButtonState& buttons, double x, double y);
    // Calls a hook with one sample position.
    virtual void callSampleHook(const char* hook, std::int64_t sample);

private:
    // Margins, points, offset 0 and the stride that shows the whole waveform.
    void fitWaveform();
    void dropProvider();
    void curveChanged();
    void watchModules();
    void unwatchModules();
    void onModuleRemoved(const void* sender, const std::string& uid);
    void onModulesChanged(const void* sender, KrvInstrument*& instrument);
    VSTGUI::CMouseEventResult mouseHook(MouseEvent event, const VSTGUI::CButtonState& buttons,
                                        const VSTGUI::CPoint& where);
    // The sample position of a position (0..1) of the visible part.
    std::int64_t sampleAt(float x) const;
    // The provider's peak polarity; 2 (both) when it cannot tell.
    std::int32_t safePolarity();

    std::unique_ptr<Sunfold::SampleProvider> waveformProvider; // from the source; owned
    Sunfold::SampleChannelProvider channelProvider;
    Sunfold::SampleDisplayAdapter displayAdapter; // the curve's provider for the view's life
    Sunfold::FontRef nameFont;
    VSTGUI::CRect nameRect;
    VSTGUI::CColor nameColor = VSTGUI::kTransparentCColor;
    VSTGUI::CColor playHeadColor = VSTGUI::kTransparentCColor;
    VSTGUI::CHoriTxtAlign nameAlign = VSTGUI::kLeftText;
    std::string waveformName;
    float scroll = 0.0f;
    float zoom = 0.0f;
    std::int32_t activeAreaStartSample = 0;
    std::int32_t activeAreaEndSample = 0;
    bool forceMonoDisplay = false;
    bool editLoopPoints = true;
    bool drawPositiveAndNegativePeaks = true;
    std::int32_t currentWaveform = 0;
    std::int32_t playHead = -1; // no line until the script sets one
    std::string sampleSource;
    PluginEvents* watchedModules_ = nullptr; // the hub whose module events are followed
    Sunfold::ISampleDataProviderInterface* drawingSource_ = nullptr; // while drawContent runs
    bool lookedUp_ = false;                                          // drawingSource_ is valid
};

} // namespace Krv
