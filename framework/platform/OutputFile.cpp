#include "framework/platform/OutputFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace Sunfold::Platform {

namespace {

namespace fs = std::filesystem;

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

std::atomic<unsigned> temporaryCounter{0};

[[noreturn]] void fail(int error, const std::string& path)
{
    throw std::system_error(error, std::generic_category(), "cannot write " + path);
}

// The path with its links followed, as far as they lead: an existing file that is not a link, or
// the path of a file still to be made.
fs::path followLinks(const std::string& given)
{
    fs::path path = given;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT)
                return path;
            fail(errno, given);
        }
        if (!S_ISLNK(st.st_mode))
            return path;
        std::error_code ec;
        const fs::path target = fs::read_symlink(path, ec);
        if (ec)
            fail(ec.value(), given);
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    fail(ELOOP, given);
}

// A new file of its own in `folder`, named after `name`: its descriptor, its path in `created`.
int createBeside(const fs::path& folder, const std::string& name, mode_t mode, std::string& created)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        created =
            (folder / (name + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(temporaryCounter++)))
                .string();
        const int fd = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Keeps SIGPIPE from ending the process while this thread writes to a pipe whose reader may have
// gone: the write then fails with EPIPE, which the caller reports. A SIGPIPE raised meanwhile is
// taken back before the mask is restored, unless one was pending before.
class PipeSignalHeld {
public:
    PipeSignalHeld()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
        sigset_t pending;
        sigpending(&pending);
        pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~PipeSignalHeld()
    {
        if (!pendingBefore_) {
            const timespec now{};
            while (sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {}
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

private:
    sigset_t pipe_;
    sigset_t previous_;
    bool pendingBefore_ = false;
};

// Writes all of `size` bytes; 0 or an errno value.
int writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path))
{
    const fs::path resolved = followLinks(path_);
    resolved_ = resolved.string();
    struct stat st {};
    const bool exists = ::stat(resolved_.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        inPlace_ = true;
        fd_ = ::open(resolved_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0)
            fail(errno, path_);
        return;
    }
    // A file the caller may not write is refused untouched, as a shell's redirection refuses it:
    // the rename below would replace it all the same.
    if (exists && ::faccessat(AT_FDCWD, resolved_.c_str(), W_OK, AT_EACCESS) != 0)
        fail(errno, path_);
    // Beside the target, so that the rename stays within one file system.
    const fs::path folder = resolved.has_parent_path() ? resolved.parent_path() : fs::path(".");
    fd_ = createBeside(folder, resolved.filename().string(), 0666, temporaryPath_);
    if (fd_ < 0) {
        const int error = errno;
        temporaryPath_.clear();
        fail(error, path_);
    }
    // The file written over keeps its permissions (a private state stays private) and, where the
    // caller may give it, its owner.
    if (exists) {
        if (::fchmod(fd_, st.st_mode & 07777) != 0) {
            const int error = errno;
            discard();
            fail(error, path_);
        }
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
            [[maybe_unused]] const int owned = ::fchown(fd_, st.st_uid, st.st_gid);
        }
    }
}

OutputFile::~OutputFile()
{
    discard();
}

void OutputFile::discard() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!temporaryPath_.empty())
        std::remove(temporaryPath_.c_str());
    temporaryPath_.clear();
    if (!spoolPath_.empty())
        std::remove(spoolPath_.c_str());
    spoolPath_.clear();
}

void OutputFile::write(const void* data, std::size_t size)
{
    if (fd_ < 0)
        fail(EBADF, path_);
    std::optional<PipeSignalHeld> held;
    if (inPlace_)
        held.emplace();
    const int error = writeAll(fd_, static_cast<const char*>(data), size);
    if (error != 0)
        fail(error, path_);
}

const std::string& OutputFile::temporaryPath()
{
    if (!inPlace_ || !spoolPath_.empty())
        return inPlace_ ? spoolPath_ : temporaryPath_;
    // Not beside a device or a pipe: its folder (/dev, say) is no place for a file.
    std::error_code ec;
    const fs::path folder = fs::temp_directory_path(ec);
    if (ec)
        fail(ec.value(), path_);
    const int fd = createBeside(folder, fs::path(resolved_).filename().string(), 0600, spoolPath_);
    if (fd < 0) {
        const int error = errno;
        spoolPath_.clear();
        fail(error, path_);
    }
    ::close(fd);
    return spoolPath_;
}

void OutputFile::commit()
{
    if (fd_ < 0)
        fail(EBADF, path_);
    int error = 0;
    if (inPlace_ && !spoolPath_.empty()) {
        const int spool = ::open(spoolPath_.c_str(), O_RDONLY | O_CLOEXEC);
        if (spool < 0)
            error = errno;
        char buffer[1 << 16];
        PipeSignalHeld held;
        while (spool >= 0 && error == 0) {
            const ssize_t n = ::read(spool, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = n < 0 ? errno : 0;
                break;
            }
            error = writeAll(fd_, buffer, static_cast<std::size_t>(n));
        }
        if (spool >= 0)
            ::close(spool);
    }
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && !inPlace_ && std::rename(temporaryPath_.c_str(), resolved_.c_str()) != 0)
        error = errno;
    if (error == 0 && !inPlace_)
        temporaryPath_.clear();
    discard();
    if (error != 0)
        fail(error, path_);
}

} // namespace Sunfold::Platform
