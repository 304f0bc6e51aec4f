#pragma once
// The per-user cookie store that stands in for the browser's shared one.
//
// Persistent cookies (those written with an expiry) live in one file, mode 0600, in the user
// product folder; session cookies (no expiry) live in this process only, as in a browser, and
// never reach the disk. Cookies are kept per origin: the scheme and host of the URL they were
// set for, without port, path or user part ("http://localhost" for the viewer's settings).
//
// Every change of the file runs under an exclusive lock on a neighbouring lock file, re-reads
// the file, applies the change, drops expired cookies and renames a freshly written temporary
// file into place, so two threads or two processes that write at once lose nothing and a reader
// always sees a whole file. The cookies of one answer are one change: one write.
//
// The store keeps what browsers keep, so that no server can grow it without end: a cookie of at
// most 4096 bytes (name, value and attributes), at most 50 cookies an origin and 3000 in all,
// for the persistent and for the session cookies each; over a limit, the oldest go first. A file
// that holds more (or is larger than a store within the limits can be) reads back within them.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vex::platform {

struct StoredCookie {
    std::string origin;   // "scheme://host", lower case
    std::string name;
    std::string value;
    int64_t expires = 0;  // seconds since 1970 (UTC); 0 for a session cookie
};

inline constexpr size_t kMaxCookieBytes = 4096;
inline constexpr size_t kMaxCookiesPerOrigin = 50;
inline constexpr size_t kMaxCookies = 3000;

class CookieStore {
public:
    // A store kept in the given file (its folder is created, private, on the first write).
    explicit CookieStore(std::string fileName);

    // The process-wide store: the file "cookies.txt" in the user product folder, looked up anew
    // on every call so it follows the folder settings.
    static CookieStore& Shared();

    const std::string& FileName() const { return fileName_; }

    // Stores cookie `name` for `url` from the data "value[; attribute[; attribute ...]]"; the
    // attributes "expires = <date>" and "max-age = <seconds>" make it persistent, an expiry in
    // the past removes it, others are ignored. False with the reason in *error when the URL has
    // no scheme and host, the name is not a plain token, the value holds control characters, or
    // the file cannot be written.
    bool SetCookie(std::string_view url, std::string_view name, std::string_view data, std::string* error = nullptr);

    // Stores the cookies of one answer (name and data each, as for SetCookie) with one write of
    // the file. A refused cookie is dropped, the others are stored; false with the first reason
    // when any was refused or the file cannot be written.
    bool SetCookies(std::string_view url, const std::vector<std::pair<std::string, std::string>>& cookies,
                    std::string* error = nullptr);

    // All unexpired cookies of the URL's origin as one text "a=b; c=d" (persistent ones in the
    // order they were first stored, then session ones). False when there is none or the URL has
    // no scheme and host.
    bool GetCookies(std::string_view url, std::string& text, std::string* error = nullptr);

    // The unexpired persistent and session cookies of every origin (for inspection and tests).
    std::vector<StoredCookie> AllCookies();

    // "scheme://host" of a URL, lower case, or empty when the text carries no "://" or no host.
    static std::string OriginOf(std::string_view url);

    // Seconds since 1970 (UTC) of a cookie date such as "Sat, 01-Nov-2107 00:00:00 GMT" (the
    // usual cookie date forms); false when the text is not a date.
    static bool ParseCookieDate(std::string_view text, int64_t& seconds);

private:
    struct Change {
        StoredCookie cookie;
        bool remove = false;
    };
    static bool Parse(std::string_view url, std::string_view name, std::string_view data, Change& change,
                      std::string* error);
    bool Update(const std::vector<Change>& changes, std::string* error);

    std::string fileName_;
    std::mutex mutex_;                    // guards session_ and serialises this process's writers
    std::vector<StoredCookie> session_;   // session cookies of this process
};

}  // namespace vex::platform
