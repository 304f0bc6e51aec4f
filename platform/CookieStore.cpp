/*
 * Keeps HTTP cookies per origin (lowercased scheme and host, no port or path): session cookies in
 * memory in session_, persistent ones in a tab-separated text file that other processes share.
 * Parse turns a name and a Set-Cookie style text into a Change holding a value, an expiry from
 * Expires or Max-Age, or a removal. Update applies changes to session_ first, then takes an
 * exclusive flock on a side ".lock" file, rereads the file, edits it and rewrites it only when
 * something differs. GetCookies and AllCookies reread the file on every call and add the session
 * cookies after the persistent ones.
 */
#include "platform/CookieStore.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include "platform/FileIo.h"
#include "platform/Folders.h"

namespace vex::platform {
namespace {

// Written as the first line of every store; ReadStore skips it like any line starting with "#".
constexpr const char* kHeader = "# VeX cookie store 1";
// Larger than a store within the limits can be (3000 cookies of 4096 bytes with their origins).
constexpr int64_t kMaxFileSize = 16 * 1024 * 1024;
// Longer hosts than DNS allows are not stored: they would only grow the store.
constexpr size_t kMaxOriginBytes = 300;

// ASCII only: every byte outside A to Z, UTF-8 bytes included, is left as it is.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string LowerText(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = Lower(c);
    return r;
}

// Strips spaces and every control byte (0 to 32) from both ends; an all-blank text becomes empty.
std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
    return s;
}

// Visible ASCII that is not one of the listed HTTP separators, so a name never holds a tab, space,
// "=" or ";" that would break a file line or the Cookie header.
bool IsTokenChar(unsigned char c) {
    if (c <= 32 || c >= 127) return false;
    return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

bool IsValidName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); });
}

bool IsValidValue(std::string_view value) {
    // No control characters (they would break the file's lines and the request header) and no
    // ";" (the separator of the cookie text).
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 32 && u != 127 && c != ';';
    });
}

int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Starts the year in March so the leap day falls last; e.g. 1970-01-01 gives y = 1969, era =
    // 4, yoe = 369, doy = 306, doe = 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Rounds toward negative infinity for negative years, so yoe stays within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool ParseUnsigned(std::string_view s, int& out) {
    // At most 9 characters keeps any result inside int; the whole text must be consumed, so "12a"
    // fails.
    if (s.empty() || s.size() > 9) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

using Fd = UniqueFd;

// Keeps the newest cookies within the limits: at most kMaxCookiesPerOrigin of an origin and
// kMaxCookies in all. `cookies` is in the order of creation, oldest first.
void KeepWithinLimits(std::vector<StoredCookie>& cookies) {
    // Keys view the cookies' own origin strings, which stay in place until the erase below.
    std::map<std::string_view, size_t> perOrigin;
    std::vector<bool> keep(cookies.size(), false);
    size_t total = 0;
    // Walks from the newest back, so when a limit is hit the older cookies are the ones left
    // unmarked: an origin with one cookie more than kMaxCookiesPerOrigin loses only its oldest,
    // and once kMaxCookies are kept the loop stops and all older ones go.
    for (size_t i = cookies.size(); i-- > 0 && total < kMaxCookies;) {
        size_t& count = perOrigin[cookies[i].origin];
        if (count >= kMaxCookiesPerOrigin) continue;
        ++count;
        ++total;
        keep[i] = true;
    }
    // Nothing is dropped, so the vector is left untouched.
    if (total == cookies.size()) return;
    size_t at = 0;
    // erase_if tests the elements in order, so the counter `at` pairs each cookie with its own
    // flag.
    std::erase_if(cookies, [&](const StoredCookie&) { return !keep[at++]; });
}

bool WithinCookieSize(std::string_view name, std::string_view data) { return name.size() + data.size() <= kMaxCookieBytes; }

// Reads the persistent cookies of the file; a missing file is an empty store. Lines that are
// not well formed are skipped, expired cookies are dropped.
bool ReadStore(const std::string& fileName, std::vector<StoredCookie>& cookies, std::string* error) {
    cookies.clear();
    // A file larger than any store within the limits was not written by this store: it holds
    // nothing worth sending, and the next write replaces it.
    struct stat st {};
    // lstat does not follow a symbolic link, so this test sees only a regular file at the path
    // itself; the store then counts as empty.
    if (::lstat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kMaxFileSize) return true;
    std::string text;
    switch (ReadRegularFile(fileName, text, kMaxFileSize, error)) {
        case ReadResult::Missing: return true;
        case ReadResult::Failed: return false;
        case ReadResult::Ok: break;
    }
    const int64_t now = NowSeconds();
    size_t pos = 0;
    // pos may step one past the end after the last line, which ends the loop.
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // a file edited on Windows
        if (line.empty() || line.front() == '#') continue;
        // origin TAB name TAB value TAB expires
        std::string_view parts[4];
        size_t start = 0;
        int count = 0;
        // The first three fields end at a tab and the fourth takes the rest of the line; a line
        // with too few tabs leaves count below 4 and is skipped.
        for (; count < 4; ++count) {
            const size_t tab = line.find('\t', start);
            if (count < 3) {
                if (tab == std::string_view::npos) break;
                parts[count] = line.substr(start, tab - start);
                start = tab + 1;
            } else {
                parts[count] = line.substr(start);
            }
        }
        if (count != 4) continue;
        StoredCookie c;
        c.origin = parts[0];
        c.name = parts[1];
        c.value = parts[2];
        // A fourth field with anything after the number, such as another tab, fails the
        // full-consumption test.
        const auto r = std::from_chars(parts[3].data(), parts[3].data() + parts[3].size(), c.expires);
        if (r.ec != std::errc() || r.ptr != parts[3].data() + parts[3].size()) continue;
        // The same checks Parse applies, so a hand-edited line cannot bring in a name or value
        // Parse would refuse; an expiry of 0 or in the past drops the line too, so only unexpired
        // persistent cookies load.
        if (c.origin.empty() || c.origin.size() > kMaxOriginBytes || !IsValidName(c.name) || !IsValidValue(c.value) ||
            !WithinCookieSize(c.name, c.value) || c.expires <= now)
            continue;
        cookies.push_back(std::move(c));
    }
    // The file's order is creation order (new cookies are appended, updates keep their place), so
    // this drops the oldest of a file that grew beyond the limits.
    KeepWithinLimits(cookies);
    return true;
}

bool WriteStore(const std::string& fileName, const std::vector<StoredCookie>& cookies, std::string* error) {
    // Cookies are written in vector order, which keeps creation order for the next read; mode 0600
    // gives access to the owner only.
    std::string text = std::string(kHeader) + "\n";
    for (const auto& c : cookies) {
        text += c.origin + "\t" + c.name + "\t" + c.value + "\t" + std::to_string(c.expires) + "\n";
    }
    return ReplaceFileContents(fileName, text, 0600, false, error);
}

// Keeps the trailing slash: "/a/cookies.txt" gives "/a/", a bare "cookies.txt" gives ".".
std::string FolderOf(const std::string& fileName) {
    const size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? std::string(".") : fileName.substr(0, slash + 1);
}

}  // namespace

CookieStore::CookieStore(std::string fileName) : fileName_(std::move(fileName)) {}

// One store per file name for the whole process; the mutex guards only the map, and the stores
// live until exit, so the returned reference stays valid.
CookieStore& CookieStore::Shared() {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<CookieStore>> stores;
    const std::string fileName = UserProductDir() + "cookies.txt";
    std::lock_guard<std::mutex> guard(mutex);
    auto& slot = stores[fileName];
    if (!slot) slot = std::make_unique<CookieStore>(fileName);
    return *slot;
}

std::string CookieStore::OriginOf(std::string_view url) {
    url = Trimmed(url);
    const size_t sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return {};
    const std::string_view scheme = url.substr(0, sep);
    for (char c : scheme) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '-' || c == '.';
        if (!ok) return {};
    }
    std::string_view rest = url.substr(sep + 3);
    // find_first_of gives npos when there is no path, query or fragment, and min then keeps the
    // whole rest.
    rest = rest.substr(0, std::min(rest.size(), rest.find_first_of("/?#")));
    // The last "@" ends any user information.
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    std::string_view host;
    // A bracketed IPv6 literal keeps its brackets, and a port after "]" is left out.
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos) return {};
        host = rest.substr(0, close + 1);
    } else {
        host = rest.substr(0, std::min(rest.size(), rest.find(':')));
    }
    if (host.empty()) return {};
    // Spaces and control bytes would break the tab-separated lines of the file; bytes above 127
    // are kept.
    for (char c : host) {
        if (static_cast<unsigned char>(c) <= 32 || c == '\t' || c == 127) return {};
    }
    return LowerText(scheme) + "://" + LowerText(host);
}

// E.g. "Wed, 21 Oct 2015 07:28:00 GMT": "Wed" and "GMT" match no field and are passed over, "21"
// is the day, "Oct" month 10, "2015" the year, "07:28:00" the time; the result counts seconds
// since 1970 with the time taken as UTC.
bool CookieStore::ParseCookieDate(std::string_view text, int64_t& seconds) {
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    int hour = -1, minute = 0, second = 0, day = -1, month = -1, year = -1;
    size_t i = 0;
    while (i < text.size()) {
        // Tokens are runs of letters, digits and ":"; everything else delimits.
        auto isTokenChar = [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':';
        };
        while (i < text.size() && !isTokenChar(text[i])) ++i;
        const size_t start = i;
        while (i < text.size() && isTokenChar(text[i])) ++i;
        const std::string_view token = text.substr(start, i - start);
        if (token.empty()) break;
        // Only the first token with two colons and three numbers becomes the time; a token that
        // fails falls through to the other fields.
        if (hour < 0 && token.find(':') != std::string_view::npos) {
            int h = 0, m = 0, s = 0;
            const size_t c1 = token.find(':');
            const size_t c2 = token.find(':', c1 + 1);
            if (c2 != std::string_view::npos && ParseUnsigned(token.substr(0, c1), h) &&
                ParseUnsigned(token.substr(c1 + 1, c2 - c1 - 1), m) && ParseUnsigned(token.substr(c2 + 1), s)) {
                hour = h;
                minute = m;
                second = s;
                continue;
            }
        }
        int number = 0;
        // The first one- or two-digit number is the day, so a two-digit year must come after it.
        if (day < 0 && token.size() <= 2 && ParseUnsigned(token, number)) {
            day = number;
            continue;
        }
        // Only the first three letters are compared, so "October" counts as "oct".
        if (month < 0 && token.size() >= 3) {
            const std::string lower = LowerText(token.substr(0, 3));
            for (int m = 0; m < 12; ++m) {
                if (lower == kMonths[m]) month = m + 1;
            }
            if (month > 0) continue;
        }
        if (year < 0 && token.size() >= 2 && token.size() <= 4 && ParseUnsigned(token, number)) {
            year = number;
            // Two-digit years 70 to 99 mean 1970 to 1999, 0 to 69 mean 2000 to 2069.
            if (token.size() == 2) year += year >= 70 ? 1900 : 2000;
            continue;
        }
    }
    // Every field must have been found, and years before 1601 are refused.
    if (hour < 0 || day < 1 || day > 31 || month < 1 || year < 1601 || hour > 23 || minute > 59 || second > 59) {
        return false;
    }
    seconds = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
              minute * 60 + second;
    return true;
}

// A failed Parse leaves both the session list and the file untouched.
bool CookieStore::SetCookie(std::string_view url, std::string_view name, std::string_view data, std::string* error) {
    Change change;
    if (!Parse(url, name, data, change, error)) return false;
    return Update({change}, error);
}

bool CookieStore::SetCookies(std::string_view url, const std::vector<std::pair<std::string, std::string>>& cookies,
                             std::string* error) {
    std::vector<Change> changes;
    changes.reserve(cookies.size());
    // Valid cookies are applied even when others fail; error keeps the first failure's reason, and
    // the result is false when any cookie failed.
    bool allTaken = true;
    for (const auto& [name, data] : cookies) {
        Change change;
        std::string why;
        if (Parse(url, name, data, change, &why)) {
            changes.push_back(std::move(change));
        } else if (allTaken) {
            allTaken = false;
            if (error) *error = why;
        }
    }
    // An empty list returns true without touching the file; a list whose every cookie failed
    // returns false.
    if (changes.empty()) return allTaken;
    std::string why;
    if (!Update(changes, &why)) {
        // A parse error reported earlier is not overwritten by the update's error.
        if (error && allTaken) *error = why;
        return false;
    }
    return allTaken;
}

bool CookieStore::Parse(std::string_view url, std::string_view name, std::string_view data, Change& change,
                        std::string* error) {
    StoredCookie& cookie = change.cookie;
    cookie.origin = OriginOf(url);
    if (cookie.origin.empty() || cookie.origin.size() > kMaxOriginBytes) {
        if (error) *error = "Not a URL with scheme and host: \"" + std::string(url.substr(0, kMaxOriginBytes)) + "\"";
        return false;
    }
    name = Trimmed(name);
    if (!IsValidName(name)) {
        if (error) *error = "Not a valid cookie name: \"" + std::string(name.substr(0, 100)) + "\"";
        return false;
    }
    // Name, value and attributes together, as browsers measure a cookie.
    if (!WithinCookieSize(name, Trimmed(data))) {
        if (error) *error = "Cookie larger than " + std::to_string(kMaxCookieBytes) + " bytes";
        return false;
    }
    cookie.name = name;
    // E.g. data " abc ; Path=/; Max-Age=60" gives value "abc" and two attributes, of which only
    // Max-Age has an effect; Path, Domain and other keys are ignored.
    const size_t semi = data.find(';');
    const std::string_view value = Trimmed(data.substr(0, semi));
    if (!IsValidValue(value)) {
        if (error) *error = "Cookie value holds control characters";
        return false;
    }
    cookie.value = value;
    bool remove = false;
    std::string_view attrs = semi == std::string_view::npos ? std::string_view() : data.substr(semi + 1);
    while (!attrs.empty()) {
        const size_t next = attrs.find(';');
        const std::string_view attr = attrs.substr(0, next);
        attrs = next == std::string_view::npos ? std::string_view() : attrs.substr(next + 1);
        const size_t eq = attr.find('=');
        const std::string key = LowerText(Trimmed(attr.substr(0, eq)));
        const std::string_view val = eq == std::string_view::npos ? std::string_view() : Trimmed(attr.substr(eq + 1));
        if (key == "expires") {
            int64_t when = 0;
            // Only the first valid Expires counts, and only while no Max-Age has set an expiry; a
            // date already past marks the cookie for removal.
            if (ParseCookieDate(val, when) && cookie.expires == 0) {
                if (when <= NowSeconds()) remove = true;
                else cookie.expires = when;
            }
        } else if (key == "max-age") {
            int64_t age = 0;
            // "-5" removes the cookie; a lone "-", a non-number or a value too large for int64
            // leaves the attribute ignored.
            const bool neg = !val.empty() && val.front() == '-';
            const std::string_view digits = neg ? val.substr(1) : val;
            const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), age);
            if (!digits.empty() && r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
                // max-age wins over expires.
                remove = neg || age == 0;
                // Max-Age replaces any expiry set before it; the cap of 2^40 seconds keeps the sum
                // with the current time from overflowing.
                cookie.expires = remove ? 0 : NowSeconds() + std::min<int64_t>(age, int64_t{1} << 40);
            }
        }
    }
    // A cookie with neither attribute keeps expires 0 and is a session cookie.
    change.remove = remove;
    return true;
}

bool CookieStore::Update(const std::vector<Change>& changes, std::string* error) {
    // mutex_ is held to the end, so this process's file updates also run one at a time; the flock
    // below orders them with other processes.
    std::lock_guard<std::mutex> guard(mutex_);
    for (const Change& change : changes) {
        const StoredCookie& cookie = change.cookie;
        auto same = [&](const StoredCookie& c) { return c.origin == cookie.origin && c.name == cookie.name; };
        // A session cookie replaces the value of its name or is appended; a persistent cookie or a
        // removal drops any session cookie of the same origin and name.
        if (!change.remove && cookie.expires == 0) {
            auto it = std::find_if(session_.begin(), session_.end(), same);
            if (it != session_.end()) it->value = cookie.value;
            else session_.push_back(cookie);
        } else {
            std::erase_if(session_, same);
        }
    }
    KeepWithinLimits(session_);
    // The file is read in any case: a session cookie replaces a persistent one of its name, as
    // an expiry removes it.
    if (changes.empty()) return true;

    std::string why;
    // The folder is made before the lock file is opened, so the first update can create it.
    if (!EnsureDirectory(FolderOf(fileName_), &why)) {
        if (error) *error = why;
        return false;
    }
    // O_NOFOLLOW refuses a symbolic link in place of the lock file and O_NONBLOCK keeps the open
    // itself from waiting; the waiting is done by flock below.
    Fd lock(::open((fileName_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (lock.fd < 0) {
        if (error) *error = ErrnoText("Cannot open the lock file of \"" + fileName_ + "\"");
        return false;
    }
    struct stat lockStat {};
    if (::fstat(lock.fd, &lockStat) != 0 || !S_ISREG(lockStat.st_mode)) {
        if (error) *error = "The lock file of \"" + fileName_ + "\" is not a regular file";
        return false;
    }
    // Blocks until other processes release the lock; only an interruption by a signal is retried.
    while (::flock(lock.fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            if (error) *error = ErrnoText("Cannot lock \"" + fileName_ + "\"");
            return false;
        }
    }
    // The file is reread under the lock, so cookies another process wrote since are kept.
    std::vector<StoredCookie> cookies;
    if (!ReadStore(fileName_, cookies, error)) return false;  // the lock is released on close
    bool changed = false;
    for (const Change& change : changes) {
        const StoredCookie& cookie = change.cookie;
        auto it = std::find_if(cookies.begin(), cookies.end(),
                               [&](const StoredCookie& c) { return c.origin == cookie.origin && c.name == cookie.name; });
        // A removal and a new session cookie both delete the persistent cookie of that name.
        if (change.remove || cookie.expires == 0) {
            if (it == cookies.end()) continue;  // nothing persistent to change
            cookies.erase(it);
        } else if (it != cookies.end()) {
            // The same value and expiry again (the cookies every start-up stores) leave the file
            // as it is: no rewrite, no wait for the disk.
            if (it->value == cookie.value && it->expires == cookie.expires) continue;
            it->value = cookie.value;  // an update keeps the cookie's age
            it->expires = cookie.expires;
        } else {
            // A new cookie goes last, as the newest for KeepWithinLimits.
            cookies.push_back(cookie);
        }
        changed = true;
    }
    if (!changed) return true;
    KeepWithinLimits(cookies);
    return WriteStore(fileName_, cookies, error);
}

bool CookieStore::GetCookies(std::string_view url, std::string& text, std::string* error) {
    // Cookies are matched by exact origin, so "http" and "https" of one host do not share them.
    const std::string origin = OriginOf(url);
    if (origin.empty()) {
        if (error) *error = "Not a URL with scheme and host: \"" + std::string(url) + "\"";
        return false;
    }
    std::vector<StoredCookie> cookies;
    // The file is read on every call, so persistent cookies stored by other processes show up.
    if (!ReadStore(fileName_, cookies, error)) return false;
    std::string result;
    auto add = [&](const StoredCookie& c) {
        if (c.origin != origin) return;
        if (!result.empty()) result += "; ";
        result += c.name + "=" + c.value;
    };
    // Persistent cookies come first, then session cookies, each as "name=value" joined by "; ",
    // e.g. "a=1; b=2".
    for (const auto& c : cookies) add(c);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& c : session_) add(c);
    }
    // No cookie for the origin is an error, not an empty text, and text is left unchanged.
    if (result.empty()) {
        if (error) *error = "No cookie for " + origin;
        return false;
    }
    text = result;
    return true;
}

std::vector<StoredCookie> CookieStore::AllCookies() {
    std::vector<StoredCookie> cookies;
    // A failed read is ignored: ReadStore cleared the list, so only session cookies come back.
    ReadStore(fileName_, cookies, nullptr);
    std::lock_guard<std::mutex> guard(mutex_);
    cookies.insert(cookies.end(), session_.begin(), session_.end());
    return cookies;
}

}  // namespace vex::platform
