/*
 * Downloads one address into a file through libcurl and turns the outcome into a FetchResult.
 * HttpGetToFile opens the target and blocks in curl_easy_perform, while OnBody writes the arriving
 * bytes and OnProgress watches for cancelling, stalls and slowness. Both callbacks share one
 * Transfer and note in it which bound they enforced, because curl itself reports only that a
 * callback stopped it. The final status is chosen from those notes first and from curl's code
 * after them.
 */
#include "HttpFetch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "UpdateRecord.h"

namespace vistrel {

namespace {

// Global set-up must not run twice at the same time, and fetches may begin on several threads;
// call_once makes later callers wait until the first has finished.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

// State of one transfer. curl runs the callbacks on the thread inside curl_easy_perform, so the
// fields need no lock. received grows only after a piece is completely written to the file.
struct Transfer {
    int fd = -1;
    std::uint64_t maxBytes = 0;
    std::uint64_t received = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    bool stalled = false;
    bool tooSlow = false;
    Clock::time_point start = Clock::now();
    Clock::time_point windowStart = start;  // the stall bound counts from here ...
    std::uint64_t windowBytes = 0;          // ... the bytes that had arrived then
    const FetchOptions* options = nullptr;
};

// "30", "1.5": a bound in seconds for a message.
std::string Seconds(long ms) {
    // Keeps one decimal, cut and not rounded: 1500 gives "1.5", 1250 gives "1.2".
    return std::to_string(ms / 1000) + (ms % 1000 == 0 ? "" : "." + std::to_string(ms % 1000 / 100));
}

long long MillisecondsSince(Clock::time_point from, Clock::time_point now) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count();
}

// The stall bound counts the bytes of a window of stallMs: the window restarts only once
// stallBytes have arrived in it, so a trickle of small pieces, however steady, is a stall. It is
// judged when bytes arrive (they count for the window they arrive in only while it lasts) and on
// every progress call (silence).
bool Stalled(Transfer* t, Clock::time_point now) {
    const FetchOptions& o = *t->options;
    if (o.stallMs <= 0) return false;
    // Tested before the time, so a full window restarts even when it took long. With stallBytes
    // 1024 and stallMs 30000, 1000 bytes in 30 seconds are a stall, while byte 1024 arriving
    // earlier opens a new window.
    if (t->received - t->windowBytes >= o.stallBytes) {
        t->windowStart = now;
        t->windowBytes = t->received;
        return false;
    }
    return MillisecondsSince(t->windowStart, now) >= o.stallMs;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Judged before the new bytes are counted, so a piece that comes after the window has run out
    // cannot rescue it.
    if (Stalled(t, Clock::now())) {
        t->stalled = true;
        return 0;  // ends the transfer
    }
    // Checked before writing, so the file never grows past maxBytes, also when the server
    // announced no length.
    if (t->received + n > t->maxBytes) {
        t->tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    size_t done = 0;
    // write may take only part of the piece, so the loop goes on from done; an interrupted call is
    // simply repeated.
    while (done < n) {
        const ssize_t w = ::write(t->fd, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            t->writeFailed = true;
            return 0;
        }
        done += static_cast<size_t>(w);
    }
    t->received += n;
    Stalled(t, Clock::now());  // a window that these bytes filled starts again from now
    return n;
}

int OnProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    const FetchOptions& o = *t->options;
    // Any nonzero return makes curl abort. No note is kept for a cancel, as HttpGetToFile reads
    // the flag again afterwards.
    if (o.cancel && o.cancel->load()) return 1;
    const Clock::time_point clock = Clock::now();
    if (Stalled(t, clock)) {
        t->stalled = true;
        return 1;
    }
    if (o.minBytesPerSecond > 0) {
        // An announced length counts only up to maxBytes, so a server cannot buy time by
        // announcing a huge body. For 1048576 expected bytes at 1024 per second the limit is
        // 1024000 ms, plus slackMs.
        const std::uint64_t expected = total > 0 ? std::min(static_cast<std::uint64_t>(total), o.maxBytes) : o.maxBytes;
        const long long allowedMs = static_cast<long long>(expected * 1000 / o.minBytesPerSecond) + o.slackMs;
        if (MillisecondsSince(t->start, clock) > allowedMs) {
            t->tooSlow = true;
            return 1;
        }
    }
    if (t->options->progress && now > 0)
        t->options->progress(static_cast<std::uint64_t>(now), total > 0 ? static_cast<std::uint64_t>(total) : 0);
    return 0;
}

}  // namespace

std::filesystem::path MakeUniqueFile(const std::filesystem::path& folder, const std::string& stem,
                                     const std::string& suffix) {
    std::string pattern = (folder / (stem + "-XXXXXX" + suffix)).string();
    // mkstemps needs the suffix length to find the X in front of it, and writes the chosen name
    // into pattern. The empty file stays on disk after the close, which keeps the name taken.
    const int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
    if (fd < 0) return {};
    ::close(fd);
    return pattern;
}

FetchResult HttpGetToFile(const std::string& url, const std::filesystem::path& target, const FetchOptions& options) {
    FetchResult result;
    // Comes before the open, so a refused address leaves an existing target untouched.
    if (!ParseUpdateAddress(url).ok) {
        result.status = FetchStatus::BadAddress;
        result.detail = "not an http or https address: " + url;
        return result;
    }
    InitCurlOnce();
    Transfer t;
    t.options = &options;
    t.maxBytes = options.maxBytes;
    t.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (t.fd < 0) {
        result.status = FetchStatus::FileError;
        result.detail = target.string() + ": " + std::strerror(errno);
        return result;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        ::close(t.fd);
        ::unlink(target.c_str());
        // The status keeps its default, ConnectFailed.
        result.detail = "libcurl could not start a transfer";
        return result;
    }
    // Starts empty so that the messages below can fall back on curl's general text when curl wrote
    // nothing here. It must live as long as the handle.
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for its time-outs, which would disturb a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
    if (options.totalTimeoutMs > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.totalTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    // Progress calls are off by default; without this line OnProgress would not run, and neither
    // cancelling nor the slowness bound would work.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Vistrel");

    const CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.httpStatus);
    // Stays negative when the server announced no length. Both queries need the handle, so they
    // precede the cleanup.
    curl_off_t announced = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    curl_easy_cleanup(curl);
    result.bytes = t.received;
    // close can report a write error that came late, so its failure counts as a failed write.
    const bool closed = ::close(t.fd) == 0;

    // The order matters: a stop by a callback reaches curl's code as a plain write or abort error,
    // which would end up as ConnectFailed below. A set cancel flag wins over everything, even over
    // a transfer that had just completed.
    if (options.cancel && options.cancel->load()) {
        result.status = FetchStatus::Cancelled;
        result.detail = "cancelled";
    } else if (t.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        result.status = FetchStatus::TooLarge;
        result.detail = "more than " + std::to_string(options.maxBytes) + " bytes";
    } else if (t.writeFailed || !closed) {
        result.status = FetchStatus::FileError;
        result.detail = target.string() + ": write failed";
    } else if (t.stalled) {
        result.status = FetchStatus::TimedOut;
        result.detail =
            "fewer than " + std::to_string(options.stallBytes) + " bytes arrived in " + Seconds(options.stallMs) + " s";
    } else if (t.tooSlow) {
        result.status = FetchStatus::TimedOut;
        result.detail = "not done in the time " + std::to_string(options.minBytesPerSecond / 1024) +
                        " KiB/s would take, plus " + Seconds(options.slackMs) + " s";
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        result.status = FetchStatus::TimedOut;
        result.detail = error[0] ? error : curl_easy_strerror(code);
    } else if (code == CURLE_PARTIAL_FILE) {
        result.status = FetchStatus::WrongLength;
        result.detail = "the body is shorter than announced";
    } else if (code != CURLE_OK) {
        result.status = FetchStatus::ConnectFailed;
        result.detail = error[0] ? error : curl_easy_strerror(code);
    } else if (result.httpStatus != 200) {
        result.status = FetchStatus::HttpStatus;
        result.detail = "status " + std::to_string(result.httpStatus);
    } else if (announced >= 0 && static_cast<std::uint64_t>(announced) != t.received) {
        result.status = FetchStatus::WrongLength;
        result.detail = "received " + std::to_string(t.received) + " of " + std::to_string(announced) + " bytes";
    } else {
        result.status = FetchStatus::Ok;
    }
    // Removes the partial or unwanted file, so after a transfer the target remains only with
    // status Ok.
    if (!result.ok()) ::unlink(target.c_str());
    return result;
}

}  // namespace vistrel
