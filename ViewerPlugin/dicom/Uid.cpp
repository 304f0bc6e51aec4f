/*
 * Builds DICOM UIDs from a root, a kind number, seed byte codes, a random draw and the local time,
 * and checks UID syntax. All generation shares one process-wide state: a mutex guarding an
 * optional injected draw source and a ring of the last five accepted draws. Concurrent GenerateUID
 * calls and SetUidDraw therefore take their turns on that mutex.
 */
#include "ViewerPlugin/dicom/Uid.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <random>

#include "ViewerPlugin/core/DateTime.h"
#include "ViewerPlugin/text/Text.h"

namespace vex {
namespace {

constexpr std::size_t kMaxUidLength = 64;

struct UidState {
    std::mutex mutex;
    std::array<int32_t, 5> recentRandoms{};  // the last five draws
    // Next slot of recentRandoms to overwrite; it wraps after the fifth slot, so the oldest draw
    // is replaced first.
    uint16_t recentIndex = 0;
    UidDrawFunction draw;  // injected source, or empty
};

UidState& State()
{
    static UidState state;
    return state;
}

int32_t DrawFromGenerator()
{
    // One generator for the process. It is only reached from GenerateUID while the state mutex is
    // held, so its calls never overlap.
    static std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int32_t> distribution(0, 9998);
    return distribution(generator);
}

}  // namespace

UidDrawFunction SetUidDraw(UidDrawFunction draw)
{
    UidState& state = State();
    std::lock_guard lock(state.mutex);
    std::swap(state.draw, draw);
    return draw;
}

std::string GenerateUID(std::string_view root, int32_t kind, std::string_view seed)
{
    const std::string head = std::string(root) + "." + std::to_string(kind);

    std::string digits;
    // Only the first eight bytes count, each written as its decimal code; seed "AB" gives "6566".
    const std::string seedBytes = Utf8ToCp1252(seed);
    for (std::size_t i = 0; i < seedBytes.size() && i < 8; ++i)
        digits += std::to_string(static_cast<unsigned char>(seedBytes[i]));

    const LocalDateTime t = Now();

    int32_t r = 0;
    {
        UidState& state = State();
        std::lock_guard lock(state.mutex);
        const auto& ring = state.recentRandoms;
        // The injected draw runs while the mutex is held, so it must not call GenerateUID or
        // SetUidDraw. A draw of 0 or a repeat of the last five is drawn again. The ring's initial
        // zeros never match, because an accepted r is positive.
        do {
            r = state.draw ? state.draw() : DrawFromGenerator();
        } while (r <= 0 || std::find(ring.begin(), ring.end(), r) != ring.end());
        state.recentRandoms[state.recentIndex] = r;
        state.recentIndex = static_cast<uint16_t>((state.recentIndex + 1) % state.recentRandoms.size());
    }

    std::string tail = std::to_string(r);
    // Time fields are not zero-padded, so month 3 adds just "3" and the tail's length varies from
    // call to call.
    for (int part : {t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond})
        tail += std::to_string(part);

    // The random and time digits keep UIDs of one seed apart; the seed digits give way first.
    if (head.size() + digits.size() + tail.size() > kMaxUidLength) {
        // Example: a 50-character head and a 13-character tail leave room for 1 character, so seed
        // digits "6566" shrink to "6".
        const std::size_t room = kMaxUidLength > head.size() + tail.size() ? kMaxUidLength - head.size() - tail.size() : 0;
        digits.resize(std::min(digits.size(), room));
    }
    std::string result = head + digits + tail;
    if (result.size() > kMaxUidLength) {
        result.resize(kMaxUidLength);
        while (!result.empty() && result.back() == '.')
            result.pop_back();  // no empty last component
    }
    return result;
}

bool IsDicomUID(std::string_view uid) {
    // Only empty components are rejected: ".1", "1..2" and "1." all fail. Leading zeros, as in
    // "1.02", pass.
    if (uid.empty() || uid.size() > 64) return false;
    bool componentEmpty = true;
    for (char c : uid) {
        if (c == '.') {
            if (componentEmpty) return false;
            componentEmpty = true;
        } else if (c >= '0' && c <= '9') {
            componentEmpty = false;
        } else {
            return false;
        }
    }
    return !componentEmpty;
}

}  // namespace vex
