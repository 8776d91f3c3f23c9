/*
 * Forwards learned note limits from the engine's hub to the item's script. configure subscribes to
 * both events, the handlers move to the main thread, and the destructor unsubscribes.
 */
#include "gui/widgets/CustomMidiLearnButton.h"

#include <Poco/Delegate.h>

namespace Krv {

CustomMidiLearnButton::CustomMidiLearnButton(const std::string& name) : CustomKrvItem(name, -1) {}

CustomMidiLearnButton::~CustomMidiLearnButton()
{
    unsubscribe();
}

void CustomMidiLearnButton::unsubscribe()
{
    // Makes a repeated call harmless, as subscribed_ is cleared below.
    if (!subscribed_)
        return;
    subscribed_->noteFilterMinLearned -= Poco::delegate(this, &CustomMidiLearnButton::minNoteLearned);
    subscribed_->noteFilterMaxLearned -= Poco::delegate(this, &CustomMidiLearnButton::maxNoteLearned);
    subscribed_ = nullptr;
}

VSTGUI::CView* CustomMidiLearnButton::configure(const picojson::value& description, const std::string& folder,
                                                const std::string& name, Sunfold::CustomPluginUI* newRoot)
{
    VSTGUI::CView* view = CustomKrvItem::configure(description, folder, name, newRoot);
    PluginEvents* events = getPluginEvents();
    // An unchanged hub keeps its subscriptions, so one learned note does not call the script
    // twice. A changed or null hub drops the old ones first.
    if (events != subscribed_) {
        unsubscribe();
        if (events) {
            events->noteFilterMinLearned += Poco::delegate(this, &CustomMidiLearnButton::minNoteLearned);
            events->noteFilterMaxLearned += Poco::delegate(this, &CustomMidiLearnButton::maxNoteLearned);
            subscribed_ = events;
        }
    }
    return view;
}

void CustomMidiLearnButton::minNoteLearned(const void*, const std::string& text)
{
    // text is captured by value, since a posted call may run after the sender's string is gone.
    onMainThread([this, text] { callScriptMethod("whenMidiNoteFilterMinNoteLearned", text); });
}

void CustomMidiLearnButton::maxNoteLearned(const void*, const std::string& text)
{
    onMainThread([this, text] { callScriptMethod("whenMidiNoteFilterMaxNoteLearned", text); });
}

} // namespace Krv
