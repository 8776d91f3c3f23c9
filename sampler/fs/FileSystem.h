#pragma once
// The one file access of content: every read and write of a content package goes through a
// FileSystem, whether the package is a folder, a packed archive (".krvz") or a zip file.
//
// Paths are relative to the file system's root with "/" (or "\") between folder levels. A path
// that would leave the root ("..", absolute or drive paths, NUL bytes) is refused by every
// back end, for reading and writing alike: no handle, false, an empty listing.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct duk_hthread; // a script context (duk_context)

namespace Poco {
class Path;
}

namespace Krv {

class FileSystem {
public:
    // Seek origins.
    static constexpr int SeekStart = 0;
    static constexpr int SeekCurrent = 1;
    static constexpr int SeekEnd = 2;

    // One open file; deleting it closes it.
    class Handle {
    public:
        virtual ~Handle() = default;
        // The meaning of origin SeekEnd and of the result is each back end's own.
        virtual bool seek(int32_t offset, int origin) = 0;
        // Number of whole items read.
        virtual std::size_t read(void* buffer, std::size_t itemSize, std::size_t count) = 0;
        // Number of items written (0 in the read-only back ends).
        virtual std::size_t write(const void* buffer, std::size_t itemSize, std::size_t count) = 0;
        virtual int64_t tell() = 0;
        virtual bool eof() = 0;
    };

    // Called once per file found, with its name relative to the listed folder.
    using EnumerateCallback = std::function<void(const std::string& name)>;

    // Registers the class's script members in a script context (defined in the script layer).
    static void registerScriptClass(duk_hthread* ctx);

    virtual ~FileSystem() = default;

    // A new open file, or none. mode is a C library mode string ("rb", "wb", "w+" ...).
    virtual std::unique_ptr<Handle> fopen(const std::string& path, const char* mode) = 0;
    virtual bool remove(const std::string& path) = 0;
    virtual bool rename(const std::string& oldPath, const std::string& newPath) = 0;
    // Copies everything readable from source into the file at path; true when all of it was written.
    virtual bool copyToFile(Handle& source, const std::string& path);
    // Lists the files (never folders) below the folder prefix ("" for the root), down to
    // maxDepth folder levels (0: only the files directly in it; negative: no limit). Names are
    // relative to prefix, "/" between levels, in ascending byte order; the same tree gives the
    // same names in every back end.
    virtual void enumerate(const EnumerateCallback& callback, const std::string& prefix, int maxDepth) = 0;
    // True only for a file (not a folder) that exists.
    virtual bool fileExists(const std::string& path) = 0;
    virtual bool isHidden(const std::string& path) = 0;
    virtual bool createDirectories(const std::string& path) = 0;
    virtual bool canRead() { return true; }
    virtual bool canList() { return true; }
    // The whole file as text; empty when it cannot be opened.
    virtual std::string load(const std::string& path);
    // The folder or archive file the file system reads, as the user knows it (for messages);
    // empty when it has none.
    virtual std::string where() const { return std::string(); }

    // The back end for a path: a folder path (no file-name part) gives a folder file system when
    // the folder exists; a file path gives a zip file system for the extension "zip" and a packed
    // archive for any other; none when nothing of that kind exists there. A zip file that cannot
    // be parsed throws the zip library's exception.
    static std::unique_ptr<FileSystem> create(const Poco::Path& path);

    // The whole file as bytes; empty when it cannot be opened (or is empty), also when the back
    // end raises a library exception for it (a damaged zip entry).
    std::string loadFile(const std::string& path);
    // loadFile, except that a library exception of the back end (Poco::Exception, e.g. for a
    // damaged zip entry) is passed on, so a caller can tell a damaged file from a missing one.
    std::string readFile(const std::string& path);
    // loadFile(folder + "/" + name).
    std::string loadFileIn(const std::string& folder, const std::string& name);

    enum class BoundedRead {
        read, // the bytes are in `data`
        missing, // it cannot be opened
        // It cannot be read: a library exception of the back end stopped the read (a damaged zip
        // entry), or it is no regular file (a FIFO, a device) and was refused unread.
        damaged,
        tooLarge, // it holds more than the bound: nothing of it was read
    };
    // The whole file into data when it holds at most maxBytes; a larger file is not read at all
    // (its size is told before: a zip entry's stated size), nor read past the bound when it grows
    // meanwhile (or a zip entry inflates to more than it states). data is empty unless the result
    // is `read`; for `damaged`, why goes to damage when given ("it is a FIFO, not a regular
    // file", or the library's message).
    BoundedRead loadFileUpTo(const std::string& path, std::size_t maxBytes, std::string& data,
                             std::string* damage = nullptr);
    // Writes data as the whole new content of the file; true when every byte was written.
    bool saveFile(const std::string& path, const std::string& data);

protected:
    // Why openUpTo gave no handle for a file that is there.
    struct Refusal {
        bool tooLarge = false; // the back end knows it holds more than the bound
        std::string unreadable; // it cannot be read as a file at all, and why
    };
    // Opens path to read no more than maxBytes of it: none, with the refusal set, for a file the
    // back end knows to hold more before it is read, or that is no file it can read. A back end that
    // reads a file whole as it opens it (a zip entry is inflated into memory) reads no further than
    // the bound. The default is fopen with "rb": its handle tells the size before anything is read.
    virtual std::unique_ptr<Handle> openUpTo(const std::string& path, std::size_t maxBytes, Refusal& refusal);
};

} // namespace Krv
