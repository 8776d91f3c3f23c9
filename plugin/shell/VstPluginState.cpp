// The shell's state: the chunk the host stores and restores (a chunk received off the main thread
// is applied there), the program name, and the state files the editor loads and saves. Main
// thread, except setChunk (any host thread).
#include "plugin/shell/VstPlugin.h"

#include "framework/module/InternalPlugin.h"
#include "framework/platform/MessageBox.h"
#include "framework/queue/GlobalEventsQueue.h"
#include "plugin/vst/HostText.h"

#include <Poco/Exception.h>
#include <Poco/FileStream.h>

#include <chrono>

namespace Sunfold {

// Stands in for a state when there is none to save, and applyStateText compares against the same
// text to recognise it on the way back. The two must match byte for byte, so changing it would
// make placeholders already stored by hosts look like real states.
const std::string& VstPlugin::dummyChunkText()
{
    static const std::string text = "{\"isDummy\":true, \"unused\":\"" + std::string(40, '-') + "\"}";
    return text;
}

// The host gets a pointer into chunkText_, not a copy, so the text has to stay in the member after
// the return; the next call that rebuilds it invalidates the pointer.
VstInt32 VstPlugin::getChunk(void** data, bool /*isPreset*/)
{
    if (data == nullptr)
        return 0;
    const MainThread::TimePoint now = MainThread::now();
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::microseconds>(now - lastChunkTime_).count() / 1000;
    // The AAX adapter asks twice in a row, for the size and for the data: both get one text.
    if (!aax_ || elapsedMs >= kAaxChunkReuseMs || chunkText_.empty()) {
        prepareStateSave();
        std::string text = stateTextToSave();
        // Catches an empty text, as when there is no active instrument, and a bare pair of braces;
        // applyStateText uses the same limit.
        if (text.size() <= 2)
            text = dummyChunkText();
        chunkText_ = std::move(text);
    }
    // Also renewed when the old text was reused, so the reuse time counts from the latest request,
    // not from when the text was made.
    lastChunkTime_ = now;
    *data = chunkText_.data();
    return static_cast<VstInt32>(chunkText_.size());
}

std::string VstPlugin::stateTextToSave()
{
    InternalPlugin* instrument = getActiveInstrument();
    return instrument != nullptr ? instrument->toString() : std::string();
}

// Returns 1 only when the text was queued for the main thread; applied at once it returns 0,
// whether or not the load succeeded.
VstInt32 VstPlugin::setChunk(void* data, VstInt32 byteSize, bool isPreset)
{
    if (isDisabled())
        return 0;
    std::string text;
    if (data != nullptr && byteSize > 0)
        text.assign(static_cast<const char*>(data), static_cast<std::size_t>(byteSize));
    if (MainThread::isMainThread()) {
        applyStateText(text);
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(pendingChunkLock_);
        // There is one slot, not a queue: a second chunk arriving before the main thread runs
        // replaces the first.
        pendingChunkText_ = std::move(text);
    }
    const bool preset = isPreset;
    GlobalEventsQueue::instance()->notify(hub_->applyPendingChunk, this, preset);
    return 1;
}

void VstPlugin::applyPendingChunk(const void* /*sender*/, const bool& /*isPreset*/)
{
    std::string text;
    {
        std::lock_guard<std::mutex> lock(pendingChunkLock_);
        // The swap empties the slot, so when two chunks raised two events, the first event applies
        // the newer text and the second finds nothing. The lock is released before the slow
        // loading starts.
        text.swap(pendingChunkText_);
    }
    // Now on the main thread: applied as setChunk applies a text there.
    if (text.empty() || isDisabled())
        return;
    const ScopedMessageOwner messages(static_cast<AudioEffect*>(this));
    applyStateText(text);
}

bool VstPlugin::applyStateText(const std::string& text)
{
    if (text.size() <= 2 || text == dummyChunkText())
        return loadInitialPresetNow();
    InternalPlugin* instrument = getActiveInstrument();
    return instrument != nullptr && instrument->loadStateFromString(text);
}

bool VstPlugin::loadStateFile(const std::string& file)
{
    Poco::FileInputStream in(file, std::ios::in | std::ios::binary);
    std::string text;
    char piece[8192];
    // The last read usually comes up short and fails the stream, yet gcount still tells what
    // arrived: 10000 bytes are appended as 8192 and then 1808, and the loop ends.
    while (in) {
        in.read(piece, sizeof piece);
        text.append(piece, static_cast<std::size_t>(in.gcount()));
    }
    return applyStateText(text);
}

bool VstPlugin::saveStateFile(const std::string& file)
{
    prepareStateSave();
    InternalPlugin* instrument = getActiveInstrument();
    // Checked before the file is opened, since opening truncates it: with nothing to save, an
    // existing file keeps its contents.
    if (instrument == nullptr)
        return false;
    const std::string text = instrument->toString();
    Poco::FileOutputStream out(file, std::ios::out | std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing writes out what is still buffered, so the check below also sees a failure of that
    // last write.
    out.close();
    if (!out.good())
        throw Poco::WriteFileException(file);
    return true;
}

void VstPlugin::loadStateFromPath(const void* /*sender*/, const std::string& path)
{
    if (!isDisabled())
        loadStateFile(path);
}

void VstPlugin::saveStateToPath(const void* /*sender*/, const std::string& path)
{
    if (!isDisabled())
        saveStateFile(path);
}

void VstPlugin::setProgramName(char* name)
{
    if (InternalPlugin* instrument = getActiveInstrument())
        instrument->setProgramName(std::string(readHostText(name, kVstMaxProgNameLen)));
}

void VstPlugin::getProgramName(char* name)
{
    InternalPlugin* instrument = getActiveInstrument();
    copyHostText(name, instrument != nullptr ? instrument->getProgramName() : std::string(), kHostProgramNameSize);
}

bool VstPlugin::getProgramNameIndexed(VstInt32 /*category*/, VstInt32 index, char* text)
{
    // The shell reports a single program, the current one, at index 0.
    if (index != 0)
        return false;
    getProgramName(text);
    return true;
}

} // namespace Sunfold
