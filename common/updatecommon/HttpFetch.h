#pragma once
// One HTTP GET into a file, as both programs fetch the update description and the updater its
// packages. Runs on the calling thread (a worker: it blocks for the whole transfer).
//
// Only http and https are spoken, redirects are never followed, and only status 200 counts.
// The body is bounded, must have exactly the length the server announced (when it announces
// one), and is written to a file of its own that the caller names (in the private temporary
// folder); a failed transfer removes that file. A cancel flag, polled by libcurl's progress
// callback, ends a transfer at once; the same callback ends a transfer that stalls or drags on
// (the bounds below).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace vistrel {

enum class FetchStatus {
    Ok,
    HttpStatus,     // an answer with a status other than 200 (a redirect included)
    TooLarge,       // more than maxBytes announced or received
    WrongLength,    // fewer or more bytes than the announced length
    Cancelled,      // the cancel flag was set
    TimedOut,       // connect time-out, the whole-transfer limit, a stall or a transfer too slow
    ConnectFailed,  // no connection, or the connection broke
    FileError,      // the target could not be written
    BadAddress,     // not an http or https address
};

struct FetchOptions {
    std::uint64_t maxBytes = 64 * 1024;
    long connectTimeoutMs = 5000;
    long totalTimeoutMs = 30000;  // 0: no limit on the whole transfer
    // A stall: fewer than stallBytes arrive within stallMs (0: not bounded).
    long stallMs = 0;
    std::uint64_t stallBytes = 1024;
    // Too slow: the transfer lasts longer than its announced length (else maxBytes) takes at
    // minBytesPerSecond, plus slackMs (minBytesPerSecond 0: not bounded).
    std::uint64_t minBytesPerSecond = 0;
    long slackMs = 60000;
    const std::atomic<bool>* cancel = nullptr;
    // Called on the fetching thread with the bytes received so far and the announced total
    // (0 when unknown).
    std::function<void(std::uint64_t received, std::uint64_t total)> progress;
};

struct FetchResult {
    FetchStatus status = FetchStatus::ConnectFailed;
    long httpStatus = 0;
    std::uint64_t bytes = 0;
    std::string detail;  // what went wrong, for messages and logs

    bool ok() const { return status == FetchStatus::Ok; }
};

// GETs url into target (created with mode 0600, truncated; never followed when it is a link).
FetchResult HttpGetToFile(const std::string& url, const std::filesystem::path& target, const FetchOptions& options);

// A new empty file with a unique name "<stem>-XXXXXX<suffix>" in folder, mode 0600; empty path on
// failure.
std::filesystem::path MakeUniqueFile(const std::filesystem::path& folder, const std::string& stem,
                                     const std::string& suffix);

}  // namespace vistrel
