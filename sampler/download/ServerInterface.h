#pragma once
// The download service: fetches what a URL names, over HTTP from a server or, for "file" URLs,
// from a local base folder that stands in for the server. No host or URL is built in; every URL
// comes from the caller.
//
// Two ways in:
// - fetchText / fetchToStream fetch on the calling thread (the script call "getRemoteFile" goes
//   through the process-wide GlobalServerInterface);
// - download tasks (addTask with a FileDownloadDefinition) run one after another on the
//   scheduler's worker: each streams its URL into a temporary file, copies the result to one or
//   two destinations, removes the temporary file and reports through the five events.
//
// Only "http" and "file" URLs are fetched, only a 200 answer counts (no redirects), and a "file"
// URL never reaches outside the base folder (its path follows the content path rule: no "..", no
// absolute or drive paths, no NUL; no base folder, no file) and reads only a regular file. Each
// wait of an HTTP fetch (the host's lookup, the connect, the request's send, each read) lasts at
// most 45 s and what the calling thread's wait bound allows (framework/thread/WaitBound.h): a
// script's fetch ends at the deadline of the entry it runs in, or when a close stops that entry.
#include "framework/tasks/TaskScheduler.h"
#include "sampler/download/FileDownloadDefinition.h"

#include <Poco/BasicEvent.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>

namespace Poco::Net {
class HTTPClientSession;
}

namespace Sunfold {

class ServerInterface : public TaskScheduler<FileDownloadDefinition> {
public:
    // Arguments: the sender (always the interface, never a task, which may be gone by the time
    // a queued event arrives) and a copy of the download's definition taken when it was raised.
    using Event = Poco::BasicEvent<const FileDownloadDefinition>;

    static constexpr int kTimeoutSeconds = 45;
    static constexpr const char* kUserAgent = "Korvu";
    // fetchText refuses a longer body rather than holding it all in memory.
    static constexpr std::size_t kMaxTextBytes = 16 * 1024 * 1024;
    static constexpr std::uint32_t kProgressIntervalMs = 250;

    // Where fetchToStream puts a body: the output, the count of bytes written to it (set to 0
    // when the transfer starts) and a flag that stops the transfer with failure when set.
    struct StreamSink {
        std::ostream& output;
        std::atomic<std::int64_t>& receivedBytes;
        const std::atomic<bool>& cancelled;
    };

    class DownloadTask;

    ServerInterface();
    // Stops the tasks, then cuts every notification still queued off the events (it is dropped
    // when it runs later), then closes the HTTP client.
    ~ServerInterface() override;

    // A new DownloadTask for the definition, owned by the scheduler.
    Task* createTask(const FileDownloadDefinition& definition) override;

    // ---- Any thread (each fetch uses an HTTP client of its own) ----
    // The body of the URL into the sink; false on any failure (see the header comment), on a
    // body cut short of its announced length, on a failed output and on cancellation.
    bool fetchToStream(const std::string& url, const StreamSink& sink);
    // The whole body of the URL; false (and an empty text) on any failure, on a body cut short
    // and on a body longer than kMaxTextBytes.
    bool fetchText(const std::string& url, std::string& result);

    // The folder "file" URLs are resolved against; empty (the default) refuses every "file" URL.
    void setBaseFolder(const std::string& folder);
    std::string getBaseFolder() const;

    // ---- Events (subscribe from any thread) ----
    // On the main thread, posted through the process-wide event queue even when raised there.
    Event downloadFinished;
    // On the main thread (at once when raised there, posted otherwise).
    Event downloadFailed;
    Event downloadProgress;
    Event downloadStarted;
    // At once on the thread that finished the download (the worker, for a task).
    Event downloadFinishedOnWorker;

protected:
    // Called when the worker has run out of tasks; nothing to do here.
    void onIdle() override {}

private:
    struct Gate;
    struct Body;
    class GatedNotification;
    class ProgressDelegate;
    struct Progress;

    // Opens the body of the URL: the "file" path below the base folder, or an HTTP GET answered
    // with 200. False when the URL cannot be fetched.
    bool openBody(const std::string& url, Body& body);
    // The full native path of a "file" URL's path below the base folder; empty when refused.
    std::string resolveFilePath(const std::string& uriPath) const;

    // Raises at once on the main thread, otherwise posts the raise to the main thread.
    void raiseOnMainThread(Event ServerInterface::*event, const FileDownloadDefinition& definition);
    // downloadFinishedOnWorker at once, then downloadFinished posted to the main thread.
    void raiseFinished(const FileDownloadDefinition& definition);

    // ---- Any thread: shared with the notifications this interface queued ----
    std::shared_ptr<Gate> gate_;

    // ---- Any thread, under clientMutex_ ----
    mutable std::mutex clientMutex_;
    // The session of the latest HTTP fetch, kept until the next one or the destructor. A fetch
    // holds its own reference, so replacing it never pulls a session from under another fetch.
    std::shared_ptr<Poco::Net::HTTPClientSession> httpClient_;
    std::string baseFolder_;
};

// One download on the scheduler's worker. Tasks are made by createTask and deleted by the
// scheduler; they never outlive their interface (its destructor stops the worker first).
class ServerInterface::DownloadTask : public TaskScheduler<FileDownloadDefinition>::Task {
public:
    DownloadTask(const FileDownloadDefinition& definition, ServerInterface& owner);
    // Ends the progress timer entry and removes the temporary file if still there.
    ~DownloadTask() override;

    // False when the destination already exists: then it is copied to the second destination
    // and the finished events are raised (downloadFailed when that copy fails).
    bool isNeeded() override;
    // Worker thread: the same checks; when the download is needed, raises downloadStarted.
    bool begin() override;
    // Worker thread: the transfer, the copies and the final events.
    void run() override;
    // Nothing beyond the cancel flag that the scheduler sets and the transfer polls.
    void cancel() override {}

private:
    // With an existing destination: copies it to the second destination, raises the finished
    // events (or downloadFailed), and answers true. Otherwise false.
    bool finishIfDestinationExists();
    // Copies the file to the destination (when set and copyFirst) and the second destination
    // (when set); false when a copy fails.
    bool copyToDestinations(const std::string& source, bool copyFirst) const;
    // Removes the temporary file, when there is one.
    void removeTemporaryFile();
    // A copy of the definition with the bytes received so far.
    FileDownloadDefinition snapshot() const;

    // ---- Worker thread (and the scheduler's owner before the task is queued) ----
    std::ofstream output_;
    ServerInterface& owner_;
    bool timerEntryAdded_ = false;

    // ---- Shared with the progress timer entry on the main thread ----
    std::shared_ptr<Progress> progress_;
};

} // namespace Sunfold
