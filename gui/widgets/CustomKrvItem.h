#pragma once
// The product side of the panel items: CustomKrvItem, the common base of the product's own items
// (it adds nothing), and CustomKrvItemWithStateWatch, which re-reads the item's engine state after
// every preset load (stateChanged).
//
// Threads: items live on the main (GUI) thread; scripts and widgets are touched there only. A hub
// handler called on another thread posts itself, with a copy of its argument, to the global events
// queue; the posted call holds the item's liveness token (a weak reference), never the item, and
// does nothing once the item is gone.
#include "engine/events/PluginEvents.h"
#include "framework/queue/GlobalEventsQueue.h"
#include "framework/thread/MainThread.h"
#include "gui/widgets/CustomPanelItem.h"

#include <Poco/Delegate.h>
#include <Poco/Runnable.h>

#include <functional>
#include <memory>
#include <utility>

namespace Krv {

template <class W>
class CustomKrvItem : public W {
public:
    using W::W;

    // The engine plug-in's hub, or null when the root's plug-in has none (the engine features are
    // then off). The root UI supplies it through setPluginEvents when it holds the engine plug-in.
    virtual PluginEvents* getPluginEvents() const { return pluginEvents; }
    void setPluginEvents(PluginEvents* events) { pluginEvents = events; }

protected:
    // Runs call on the main thread: at once when already there, else at the next pump of the
    // global events queue, and then only while this item lives.
    void onMainThread(std::function<void()> call)
    {
        if (Sunfold::MainThread::isMainThread()) {
            call();
            return;
        }
        Sunfold::GlobalEventsQueue::instance()->push(new Posted(liveness, std::move(call)));
    }

    std::shared_ptr<int> liveness = std::make_shared<int>(0); // the posted calls' token
    PluginEvents* pluginEvents = nullptr;                     // not owned; outlives the item

private:
    class Posted : public Poco::Runnable {
    public:
        Posted(const std::shared_ptr<int>& token, std::function<void()> call) : token_(token), call_(std::move(call)) {}
        void run() override
        {
            if (token_.lock())
                call_();
        }

    private:
        std::weak_ptr<int> token_;
        std::function<void()> call_;
    };
};

template <class W>
class CustomKrvItemWithStateWatch : public CustomKrvItem<W> {
public:
    using CustomKrvItem<W>::CustomKrvItem;

    ~CustomKrvItemWithStateWatch() override { unwatch(); }

    VSTGUI::CView* configure(const picojson::value& description, const std::string& folder, const std::string& name,
                             Sunfold::CustomPluginUI* root) override
    {
        VSTGUI::CView* view = W::configure(description, folder, name, root);
        watch();
        return view;
    }

    // The item's engine-dependent state is read again (after a preset load).
    virtual void stateChanged() = 0;

protected:
    // Subscribes to the preset-changed event once, whatever the number of calls.
    void watch()
    {
        PluginEvents* events = this->getPluginEvents();
        if (events == watched_)
            return;
        unwatch();
        if (!events)
            return;
        events->presetChanged += Poco::delegate(this, &CustomKrvItemWithStateWatch::onPresetChanged);
        watched_ = events;
    }
    void unwatch()
    {
        if (watched_)
            watched_->presetChanged -= Poco::delegate(this, &CustomKrvItemWithStateWatch::onPresetChanged);
        watched_ = nullptr;
    }

private:
    void onPresetChanged(const void*, void*&)
    {
        this->onMainThread([this] { stateChanged(); });
    }

    PluginEvents* watched_ = nullptr; // the hub subscribed to; none when not watching
};

} // namespace Krv
