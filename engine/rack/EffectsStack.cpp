/*
 * Stores a rack of effects as JSON and runs audio through it. Processing and front insertion both
 * take lock_, so an insertion waits until a running pass has finished.
 */
#include "engine/rack/EffectsStack.h"

namespace Krv {

void EffectsStack::write(picojson::value& v)
{
    picojson::value effects;
    KrvPluginRack<KrvEffect>::write(effects);
    picojson::object o;
    o["a"] = std::move(effects);
    v = picojson::value(std::move(o));
}

bool EffectsStack::read(const picojson::value& v)
{
    if (v.is<picojson::array>())
        return KrvPluginRack<KrvEffect>::read(v);
    if (!v.is<picojson::object>() || !v.contains("a"))
        return false;
    return KrvPluginRack<KrvEffect>::read(v.get("a"));
}

bool EffectsStack::processInPlace(float** buffers, int offset, int frames, bool silentInput, bool* zeroed)
{
    if (zeroed)
        *zeroed = false;
    // Checked before the lock is taken; the buffers stay untouched.
    if (isEmpty())
        return !silentInput;
    bool ran = false;
    Poco::Mutex::ScopedLock lock(lock_);
    for (KrvEffect* effect : modules_) {
        if (effect->isBypassed())
            continue;
        effect->processReplacing(buffers, buffers, offset, frames);
        ran = true;
        // Overwritten after each effect that runs, since a later effect can put sound over an
        // earlier one's silence.
        if (zeroed)
            *zeroed = effect->wroteSilence();
    }
    return !silentInput || ran;
}

void EffectsStack::insertFront(KrvEffect* effect)
{
    {
        Poco::Mutex::ScopedLock lock(lock_);
        modules_.insert(modules_.begin(), effect);
        countChanged();
    }
    // Called once the inner scope has released its lock.
    racksChanged();
}

} // namespace Krv
