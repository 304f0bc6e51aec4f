#include "platform/Http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/CookieStore.h"

namespace vex::platform {

namespace {

constexpr int kMaxRedirects = 5;
static_assert(CURL_ERROR_SIZE <= 256, "THttpClient::errorText_ holds libcurl's error text");

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool StartsNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// The environment's no-proxy list with loopback always added: a proxy never sees local traffic.
std::string NoProxyList() {
    std::string list = "localhost,127.0.0.1,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') {
            list = std::string(v) + "," + list;
            break;
        }
    }
    return list;
}

std::mutex g_trustMutex;
std::string g_loopbackTrustFile;  // guarded by g_trustMutex

// The loopback trust file when `url` names a loopback host and one is set, else empty.
std::string LoopbackTrustFor(const std::string& url) {
    {
        std::lock_guard<std::mutex> lock(g_trustMutex);
        if (g_loopbackTrustFile.empty()) return {};
    }
    std::string host;
    CURLU* u = curl_url();
    char* text = nullptr;
    if (u != nullptr && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &text, 0) == CURLUE_OK)
        host = text;
    curl_free(text);
    curl_url_cleanup(u);
    if (host != "127.0.0.1" && host != "[::1]" && host != "localhost") return {};
    std::lock_guard<std::mutex> lock(g_trustMutex);
    return g_loopbackTrustFile;
}

// Each hop verifies its server against the system's authorities (libcurl's built-in bundle), or
// a loopback server against the test's trust file.
void ApplyTrust(CURL* c, const std::string& url) {
    static const std::string system = [c] {
        char* path = nullptr;
        curl_easy_getinfo(c, CURLINFO_CAINFO, &path);
        return std::string(path != nullptr ? path : "");
    }();
    const std::string file = LoopbackTrustFor(url);
    const std::string& use = file.empty() ? system : file;
    curl_easy_setopt(c, CURLOPT_CAINFO, use.empty() ? nullptr : use.c_str());
}

}  // namespace

void SetLoopbackTrustFile(std::string caFile) {
    std::lock_guard<std::mutex> lock(g_trustMutex);
    g_loopbackTrustFile = std::move(caFile);
}

bool IsHttpUrl(const std::string& url) {
    std::string_view rest;
    if (StartsNoCase(url, "http://"))
        rest = std::string_view(url).substr(7);
    else if (StartsNoCase(url, "https://"))
        rest = std::string_view(url).substr(8);
    else
        return false;
    return !rest.empty() && rest.front() != '/' && rest.find_first_of(" \t\r\n") == std::string_view::npos;
}

// The state of one request (all its redirect hops).
struct THttpClient::Transfer {
    THttpClient* client = nullptr;
    std::string url;             // the hop being requested
    const std::string* path = nullptr;  // nullptr: headers only (remote size)
    std::string* memory = nullptr;      // the body goes here instead (POST answers)
    const std::atomic<bool>* cancel = nullptr;
    THttpProgress* progress = nullptr;
    const std::function<void()>* onChunk = nullptr;
    CookieStore* cookies = nullptr;

    // Per hop.
    long status = 0;
    bool lengthSeen = false;
    bool lengthValid = false;
    int64_t declared = -1;
    std::string location;  // a redirect's Location, as sent
    std::vector<std::pair<std::string, std::string>> setCookies;  // of the answer being read

    int64_t headerBytes = 0;     // of the hop being requested
    int64_t discarded = 0;       // body bytes of redirects and errors, read and dropped
    bool discardCut = false;     // such a body was longer than worth reading

    int fd = -1;
    bool created = false;
    int64_t bytes = 0;
    std::string failure;  // set by a callback that aborted the transfer
    int localError = 0;   // errno of the local file's failure
    bool cancelled = false;

    void StartHop() {
        status = 0;
        lengthSeen = lengthValid = false;
        declared = -1;
        location.clear();
        setCookies.clear();
    }
    bool CancelSeen() {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) cancelled = true;
        return cancelled;
    }
};

namespace {

size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<THttpClient::Transfer*>(user);
    const size_t n = size * count;
    // A flood of header lines is stopped by cancel and by the header cap, not only by the clock.
    if (t->CancelSeen()) return 0;
    t->headerBytes += static_cast<int64_t>(n);
    if (t->headerBytes > kMaxHeaderBytes) {
        t->failure = "the answer's headers are larger than " + std::to_string(kMaxHeaderBytes) + " bytes";
        return 0;
    }
    std::string_view line(data, n);
    if (StartsNoCase(line, "HTTP/")) {
        // A new answer (after an interim 1xx one as well): its headers start here.
        t->StartHop();
        const size_t sp = line.find(' ');
        if (sp != std::string_view::npos) {
            long code = 0;
            for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9' && i < sp + 4; ++i)
                code = code * 10 + (line[i] - '0');
            t->status = code;
        }
    } else if (StartsNoCase(line, "content-length:")) {
        std::string_view v = TrimBlanks(line.substr(15));
        t->lengthSeen = true;
        int64_t value = 0;
        bool valid = !v.empty() && v.size() <= 18;
        for (char c : v) {
            if (c < '0' || c > '9') {
                valid = false;
                break;
            }
            value = value * 10 + (c - '0');
        }
        t->lengthValid = valid;
        t->declared = valid ? value : -1;
    } else if (StartsNoCase(line, "location:")) {
        t->location = TrimBlanks(line.substr(9));
    } else if (StartsNoCase(line, "set-cookie:") && t->cookies != nullptr) {
        std::string_view v = TrimBlanks(line.substr(11));
        const size_t eq = v.find('=');
        // One too large for the store is not even kept until the headers end.
        if (eq != std::string_view::npos && eq > 0 && v.size() <= kMaxCookieBytes + 1)
            t->setCookies.emplace_back(TrimBlanks(v.substr(0, eq)), TrimBlanks(v.substr(eq + 1)));
    } else if (TrimBlanks(line).empty()) {
        // The headers of this answer are complete: its cookies are stored with one write. A
        // refused cookie is dropped; the answer itself is still good.
        if (!t->setCookies.empty()) {
            t->cookies->SetCookies(t->url, t->setCookies);
            t->setCookies.clear();
        }
    }
    return n;
}

size_t WriteCallback(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<THttpClient::Transfer*>(user);
    const size_t n = size * count;
    if (t->CancelSeen()) return 0;
    const int64_t cap = t->client->MaxBytes();
    if (t->memory != nullptr) {
        // An error answer's body is kept too: a SOAP fault comes with status 500.
        if (t->bytes + static_cast<int64_t>(n) > cap) {
            t->failure = "the answer is larger than " + std::to_string(cap) + " bytes";
            return 0;
        }
        t->memory->append(data, n);
        t->bytes += static_cast<int64_t>(n);
        return n;
    }
    if (t->status >= 300 || t->status < 200) {
        // The body of a redirect or an error is not kept. A short one is read to keep the
        // connection; a long (or endless) one ends the transfer, the answer's status stands.
        t->discarded += static_cast<int64_t>(n);
        if (t->discarded > kMaxDiscardedBodyBytes) {
            t->discardCut = true;
            return 0;
        }
        return n;
    }
    if (t->path == nullptr) return 0;  // headers were all that was asked
    if (t->bytes + static_cast<int64_t>(n) > cap) {
        t->failure = "the answer is larger than " + std::to_string(cap) + " bytes";
        return 0;
    }
    if (t->fd < 0) {
        t->fd = ::open(t->path->c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
        if (t->fd < 0) {
            t->localError = errno;
            t->failure = std::string("cannot create local file: ") + std::strerror(errno);
            return 0;
        }
        t->created = true;
    }
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(t->fd, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            t->localError = w < 0 ? errno : ENOSPC;
            t->failure = std::string("cannot write local file: ") + std::strerror(t->localError);
            return 0;
        }
        done += static_cast<size_t>(w);
    }
    t->bytes += static_cast<int64_t>(n);
    if (t->progress != nullptr) {
        t->progress->Received.store(t->bytes, std::memory_order_relaxed);
        t->progress->Total.store(t->declared, std::memory_order_relaxed);
    }
    if (t->onChunk != nullptr && *t->onChunk) (*t->onChunk)();
    return n;
}

int ProgressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<THttpClient::Transfer*>(user);
    return t->CancelSeen() ? 1 : 0;
}

}  // namespace

THttpClient::THttpClient(THttpOptions options) : options_(std::move(options)) {
    GlobalInit();
    curl_ = curl_easy_init();
}

THttpClient::~THttpClient() {
    if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

void THttpClient::DropConnections() {
    // A handle's kept-alive connections go with it; every option is set again for each request.
    if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
    curl_ = curl_easy_init();
}

void THttpClient::Prepare(const std::string& url, Transfer& t, bool headersOnly) {
    CURL* c = static_cast<CURL*>(curl_);
    // Reset keeps the live connections, the DNS and the TLS session caches.
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, options_.UserAgent.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options_.ConnectTimeoutSeconds);
    // A trickle fails as a silence does: below the minimum speed for the stall limit.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, options_.MinBytesPerSecond));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, options_.StallSeconds));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    errorText_[0] = '\0';
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText_.data());
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024L);
    static const std::string noProxy = NoProxyList();
    curl_easy_setopt(c, CURLOPT_NOPROXY, noProxy.c_str());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, HeaderCallback);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteCallback);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    // A declared length over the cap fails at once; the size of a size query is only read.
    if (!headersOnly) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MaxBytes()));
}

namespace {

using Clock = std::chrono::steady_clock;

// The moment a request that starts now must have ended.
Clock::time_point DeadlineOf(const THttpOptions& options) {
    return Clock::now() + std::chrono::seconds(std::max(1L, options.TotalSeconds));
}

// Gives the next transfer what is left of the request's time; false when nothing is left.
bool ArmDeadline(CURL* c, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    return true;
}

// A transfer stopped because an error's or redirect's body was too long to be worth reading
// still has its answer: the status (and a redirect's target) decide.
CURLcode AnswerCode(CURLcode code, THttpClient::Transfer& t) {
    if (code == CURLE_WRITE_ERROR && t.discardCut && t.failure.empty() && !t.cancelled) return CURLE_OK;
    return code;
}

// Where a redirect answer points: libcurl's reading of it, or, for an answer whose body was cut
// short, its Location resolved against the hop's URL. Empty without one.
std::string RedirectTarget(CURL* c, const THttpClient::Transfer& t) {
    char* next = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
    if (next != nullptr) return next;
    if (t.location.empty()) return {};
    std::string target;
    CURLU* u = curl_url();
    char* text = nullptr;
    if (u != nullptr && curl_url_set(u, CURLUPART_URL, t.url.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, t.location.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK)
        target = text;
    curl_free(text);
    curl_url_cleanup(u);
    return target;
}

// One request with its redirect hops, all within `deadline`. Returns the curl code of the last hop.
struct HopRunner {
    static CURLcode Run(THttpClient& client, CURL* c, THttpClient::Transfer& t, long& connections,
                        std::string& reason, Clock::time_point deadline) {
        CURLcode code = CURLE_OK;
        for (int hop = 0;; ++hop) {
            t.StartHop();
            t.headerBytes = 0;
            t.discarded = 0;
            t.discardCut = false;
            if (!ArmDeadline(c, deadline)) return CURLE_OPERATION_TIMEDOUT;
            std::string cookieText;
            struct curl_slist* headers = curl_slist_append(nullptr, "Pragma: no-cache");
            if (t.cookies != nullptr && t.cookies->GetCookies(t.url, cookieText)) {
                // Sent to this hop's origin only; never logged.
                curl_easy_setopt(c, CURLOPT_COOKIE, cookieText.c_str());
            } else {
                curl_easy_setopt(c, CURLOPT_COOKIE, nullptr);
            }
            curl_easy_setopt(c, CURLOPT_URL, t.url.c_str());
            ApplyTrust(c, t.url);
            curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
            code = curl_easy_perform(c);
            long opened = 0;
            curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &opened);
            connections += opened;
            if (code != CURLE_OK && code != CURLE_OPERATION_TIMEDOUT && opened == 0 && t.status == 0 && t.bytes == 0 &&
                !t.cancelled && t.failure.empty() && ArmDeadline(c, deadline)) {
                // A kept-alive connection that the server closed, or that still held the excess of
                // an earlier answer, fails before any answer: the GET is tried once more on a new
                // connection, as browsers do.
                curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
                t.StartHop();
                t.headerBytes = 0;
                code = curl_easy_perform(c);
                curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 0L);
                curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &opened);
                connections += opened;
            }
            curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
            curl_slist_free_all(headers);
            (void)client;
            code = AnswerCode(code, t);
            if (code != CURLE_OK) return code;
            if (t.status >= 300 && t.status < 400) {
                const std::string target = RedirectTarget(c, t);
                if (target.empty()) return code;
                if (hop + 1 > kMaxRedirects) {
                    reason = "more than 5 redirects";
                    return CURLE_TOO_MANY_REDIRECTS;
                }
                if (!IsHttpUrl(target)) {
                    reason = "redirect to a URL that is not http or https";
                    return CURLE_UNSUPPORTED_PROTOCOL;
                }
                if (StartsNoCase(t.url, "https://") && !StartsNoCase(target, "https://")) {
                    reason = "redirect from https to http";
                    return CURLE_UNSUPPORTED_PROTOCOL;
                }
                t.url = target;
                continue;
            }
            return code;
        }
    }
};

// The outcome every transfer shares: true when nothing failed so far (the caller adds its own
// checks and sets Received), false with the reason set.
bool SettleOutcome(const THttpClient::Transfer& t, CURLcode code, const std::string& reason, int64_t maxBytes,
                   const char* curlText, THttpResult& r) {
    if (t.cancelled || code == CURLE_ABORTED_BY_CALLBACK) {
        r.Outcome = THttpOutcome::Cancelled;
        r.Reason = "cancelled";
    } else if (!t.failure.empty()) {
        r.Reason = t.failure;
    } else if (!reason.empty()) {
        r.Reason = reason;
    } else if (code == CURLE_FILESIZE_EXCEEDED) {
        r.Reason = "the answer is larger than " + std::to_string(maxBytes) + " bytes";
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        r.Reason = "timed out";
    } else if (code == CURLE_PARTIAL_FILE) {
        r.Reason = "the answer ended early";
    } else if (code == CURLE_PEER_FAILED_VERIFICATION) {
        // Not trusted, expired, for another host: libcurl's words say which. They may quote the
        // certificate's names, which the server chose: only printable ASCII is kept.
        r.CertificateRefused = true;
        r.Reason.clear();
        for (const char* p = curlText; p != nullptr && *p != '\0'; ++p)
            r.Reason.push_back(*p >= 0x20 && *p < 0x7F ? *p : '?');
        if (r.Reason.empty()) r.Reason = curl_easy_strerror(code);
    } else if (code != CURLE_OK) {
        r.Reason = curl_easy_strerror(code);
    } else if (t.status == 0) {
        r.Reason = "no answer";
    } else if (t.status >= 300 || t.status < 200) {
        r.Reason = "status " + std::to_string(t.status);
    } else {
        return true;
    }
    return false;
}

// Why a request cannot even start (no libcurl handle, not an http(s) URL); empty when it can.
std::string Refusal(const void* curl, const std::string& url) {
    if (curl == nullptr) return "internet session initialization failed";
    if (!IsHttpUrl(url)) return "not an http or https URL";
    return {};
}

// The cookie store a client's requests read and write; nullptr when cookies are off.
CookieStore* CookiesOf(const THttpOptions& options) {
    if (!options.UseCookies) return nullptr;
    return options.Cookies != nullptr ? options.Cookies : &CookieStore::Shared();
}

}  // namespace

THttpResult THttpClient::GetToFile(const std::string& url, const std::string& path, const std::atomic<bool>* cancel,
                                   THttpProgress* progress, const std::function<void()>& onChunk) {
    THttpResult r;
    r.Reason = Refusal(curl_, url);
    if (!r.Reason.empty()) return r;
    Transfer t;
    t.client = this;
    t.url = url;
    t.path = &path;
    t.cancel = cancel;
    t.progress = progress;
    t.onChunk = &onChunk;
    t.cookies = CookiesOf(options_);
    if (progress != nullptr) {
        progress->Received.store(0);
        progress->Total.store(-1);
    }
    const Clock::time_point deadline = DeadlineOf(options_);
    Prepare(url, t);
    std::string reason;
    const CURLcode code = HopRunner::Run(*this, static_cast<CURL*>(curl_), t, connections_, reason, deadline);
    if (t.fd >= 0) {
        if (::close(t.fd) != 0 && t.failure.empty()) {
            t.localError = errno;
            t.failure = std::string("cannot write local file: ") + std::strerror(errno);
        }
        t.fd = -1;
    }
    r.LocalError = t.localError;
    r.Status = t.status;
    r.Bytes = t.bytes;
    r.Declared = t.lengthValid ? t.declared : -1;
    r.FinalUrl = t.url;
    if (progress != nullptr && r.Declared >= 0) progress->Total.store(r.Declared);
    if (SettleOutcome(t, code, reason, MaxBytes(), errorText_.data(), r)) {
        if (t.bytes == 0) r.Reason = "empty answer";
        else if (r.Declared >= 0 && r.Declared != t.bytes) r.Reason = "the answer ended early";
        else r.Outcome = THttpOutcome::Received;
    }
    // Nothing partial stays behind; a file this call did not create is not touched.
    if (!r.ok() && t.created) ::unlink(path.c_str());
    return r;
}

THttpResult THttpClient::PostToMemory(const std::string& url, const std::string& body,
                                      const std::vector<std::string>& headers, std::string& answer,
                                      const std::atomic<bool>* cancel) {
    THttpResult r;
    answer.clear();
    r.Reason = Refusal(curl_, url);
    if (!r.Reason.empty()) return r;
    Transfer t;
    t.client = this;
    t.url = url;
    t.memory = &answer;
    t.cancel = cancel;
    t.cookies = CookiesOf(options_);
    const Clock::time_point deadline = DeadlineOf(options_);
    Prepare(url, t);
    CURL* c = static_cast<CURL*>(curl_);
    ArmDeadline(c, deadline);
    ApplyTrust(c, url);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    struct curl_slist* list = curl_slist_append(nullptr, "Pragma: no-cache");
    list = curl_slist_append(list, "Expect:");  // no 100-continue round trip
    for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    std::string cookieText;
    if (t.cookies != nullptr && t.cookies->GetCookies(url, cookieText)) curl_easy_setopt(c, CURLOPT_COOKIE, cookieText.c_str());
    t.StartHop();
    const CURLcode code = curl_easy_perform(c);
    long opened = 0;
    curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &opened);
    connections_ += opened;
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(c, CURLOPT_COOKIE, nullptr);
    curl_slist_free_all(list);
    r.Status = t.status;
    r.Bytes = t.bytes;
    r.Declared = t.lengthValid ? t.declared : -1;
    r.FinalUrl = url;
    r.Whole = code == CURLE_OK && t.failure.empty() && !t.cancelled && t.status != 0;
    if (SettleOutcome(t, code, std::string(), MaxBytes(), errorText_.data(), r)) r.Outcome = THttpOutcome::Received;
    if (r.Outcome == THttpOutcome::Cancelled) answer.clear();
    return r;
}

int64_t THttpClient::RemoteSize(const std::string& url) {
    if (curl_ == nullptr || !IsHttpUrl(url)) return 0;
    Transfer t;
    t.client = this;
    t.url = url;
    t.path = nullptr;
    t.cookies = CookiesOf(options_);
    const Clock::time_point deadline = DeadlineOf(options_);
    Prepare(url, t, true);  // the size is only read, never fetched
    std::string reason;
    HopRunner::Run(*this, static_cast<CURL*>(curl_), t, connections_, reason, deadline);
    if (t.status < 200 || t.status >= 300 || !t.lengthSeen) return 0;
    return t.lengthValid ? t.declared : -1;
}

}  // namespace vex::platform
