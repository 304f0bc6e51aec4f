#pragma once
// HTTP GET on libcurl: what WinInet gave the viewer. One THttpClient holds one libcurl handle and
// is used by one thread at a time; reusing it keeps the connection to the server alive between
// requests.
//
// Every request: http or https only, TLS verified, at most 5 redirects (followed here, so that each
// hop carries only the cookies of its own origin; never from https to http, which would send in
// clear what was asked for in private), the cookie store's cookies for the request's origin,
// Set-Cookie answers stored back (once per answer), "Pragma: no-cache", the environment's proxy
// settings (never for loopback). No cookie value is ever written to a log.
//
// Every request is bounded in time and bytes, whatever the server answers: a connect limit, an
// overall limit for the whole request (all redirect hops), a low-speed limit (a trickle fails as a
// silence does), a cap on the body, a cap on the headers, and a small cap on the bodies of
// redirects and errors, which are read only to keep the connection. A client's options may be
// changed between two requests, so each request can carry its own limits.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vex::platform {

class CookieStore;

inline constexpr int64_t kDefaultMaxBytes = int64_t{256} << 20;
// The headers of one answer beyond this fail the request.
inline constexpr int64_t kMaxHeaderBytes = int64_t{512} << 10;
// The body of a redirect or an error answer beyond this is not read: the connection is dropped.
inline constexpr int64_t kMaxDiscardedBodyBytes = int64_t{64} << 10;

struct THttpOptions {
    std::string UserAgent = "MyApp";
    long ConnectTimeoutSeconds = 15;
    long TotalSeconds = 600;       // the whole request, redirects included, fails after this long
    long StallSeconds = 30;        // slower than MinBytesPerSecond for this long fails the transfer
    long MinBytesPerSecond = 1024;
    int64_t MaxBytes = kDefaultMaxBytes;  // body size cap; a value of 0 or less means the default
    CookieStore* Cookies = nullptr;  // nullptr: the shared store
    bool UseCookies = true;
};

// Byte counts of a running transfer; written by the transfer, read from any thread.
struct THttpProgress {
    std::atomic<int64_t> Received{0};
    std::atomic<int64_t> Total{-1};  // declared length, -1 when the server sent none
};

enum class THttpOutcome { Received, Cancelled, Failed };

struct THttpResult {
    THttpOutcome Outcome = THttpOutcome::Failed;
    std::string Reason;     // why it failed (empty when received)
    long Status = 0;        // last HTTP status seen, 0 without an answer
    int64_t Bytes = 0;      // body bytes written
    int64_t Declared = -1;  // Content-Length of the answer, -1 when absent
    std::string FinalUrl;   // the URL that answered, after redirects
    bool Whole = false;     // PostToMemory: the answer's body came to its end, whatever its status
    int LocalError = 0;     // errno when the local file could not be created or written, else 0
    // The server's certificate was refused (not trusted, or not for this host); Reason then holds
    // libcurl's own words for why.
    bool CertificateRefused = false;
    bool ok() const { return Outcome == THttpOutcome::Received; }
};

class THttpClient {
public:
    explicit THttpClient(THttpOptions options = {});
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    THttpOptions& Options() { return options_; }

    // GETs `url` into the file `path` (created or replaced). Received only for a status below 300
    // with a non-empty body received whole (to the declared length, or to the end of the
    // connection without one), within the cap and the time limits. Otherwise the file is removed. `cancel` is
    // polled while data flows and at least once a second while the server is silent; `progress`
    // (optional) follows the transfer; `onChunk` (optional) is called after each write.
    THttpResult GetToFile(const std::string& url, const std::string& path, const std::atomic<bool>* cancel = nullptr,
                          THttpProgress* progress = nullptr, const std::function<void()>& onChunk = {});

    // POSTs `body` to `url` with the given extra header lines ("Name: value") and keeps the
    // answer's body in `answer` (within the cap; also for an error status, whose body may explain
    // it; Whole tells whether it came to its end, not cut at the cap, the time limit or a broken
    // connection). Received only for a status of 200..299; redirects are not followed. Cookies as
    // for GET.
    THttpResult PostToMemory(const std::string& url, const std::string& body, const std::vector<std::string>& headers,
                             std::string& answer, const std::atomic<bool>* cancel = nullptr);

    // The Content-Length the server declares for `url`: 0 without an answer, with a status of
    // 300 or more, or without the header; -1 when the header is not a number.
    int64_t RemoteSize(const std::string& url);

    // The connections kept alive are closed: the next request opens a fresh one. For an answer
    // that cannot be trusted, after which the connection may hold anything (another answer).
    void DropConnections();

    // Opens a connection when a transfer of this client opened one since the last reset (tests).
    long ConnectionsOpened() const { return connections_; }

    struct Transfer;  // one request's state, shared with libcurl's callbacks

    // The body cap in force (the default for a cap of 0 or less).
    int64_t MaxBytes() const { return options_.MaxBytes > 0 ? options_.MaxBytes : kDefaultMaxBytes; }

private:
    void Prepare(const std::string& url, Transfer& t, bool headersOnly = false);

    THttpOptions options_;
    void* curl_ = nullptr;
    long connections_ = 0;
    // libcurl's words for the last failure, as long as the handle lives (CURL_ERROR_SIZE).
    std::array<char, 256> errorText_{};
};

// True for an http:// or https:// URL with a host.
bool IsHttpUrl(const std::string& url);

// Trusts the certificate authorities of a PEM file, in place of the system's, for servers on the
// loopback address only (127.0.0.1, ::1, localhost); empty: the system's again. For tests that
// speak https to a server of their own: no remote server can be trusted through it, and nothing
// the archive or the page sends reaches it.
void SetLoopbackTrustFile(std::string caFile);

}  // namespace vex::platform
