#pragma once
// The data source over a sample's raw data file.
//
// Set-up and opening are separate so that no file is touched where that is not allowed:
// `prepare` (main thread) resolves the description and the range without opening data;
// `openData` (the streaming worker) opens the data file and seeks to the position; `closeData`
// (the worker) closes it. `open` does both, for callers that may read files.
#include "sampler/sample/SampleDataSource.h"
#include "sampler/sample/SampleFile.h"

namespace Krv {

class RawDataSource : public SampleDataSource {
public:
    bool open(const KrvExpansion* content, const std::string& path) override;
    void setPosition(int64_t frame) override;
    void move(int64_t frames) override;
    const SampleMetaData* getMetaData() const override { return file_.getMetaData(); }
    uint32_t readRaw(float* destination, uint32_t frames) override;

    // Position 0, the description of path, range 0 to its length. True when there is a
    // description whose data can be opened (a missing one has no data path).
    bool prepare(const KrvExpansion* content, const std::string& path);
    // Sets the source up for a description resolved beforehand (position 0, its whole range, no
    // loop, forward), touching no file and allocating nothing: for the audio thread, which takes
    // a pooled source at note-on. The data stays closed until openData.
    void assign(const KrvExpansion* content, const SampleMetaData* description) noexcept;
    // Opens the prepared sample's data and seeks it to the position; true when open.
    bool openData();
    void closeData() { file_.close(); }
    bool isOpen() const { return file_.isOpen(); }

    SampleFile& getFile() { return file_; }

private:
    const KrvExpansion* content_ = nullptr;
    SampleFile file_;
};

} // namespace Krv
