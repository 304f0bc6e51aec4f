#pragma once
// A misbehaving HTTP server on 127.0.0.1 for client tests: each connection's requests are read
// and answered by a script, which may send its answer slowly, endlessly or not at all. Every
// answer ends by itself after a time limit, so a client that never gives up still ends the test.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vex::test {

// What the peer sends for one request: `Head` (status line and headers, with the blank line
// when the headers are complete), then the body: `Body` once, then, when `Repeat` is not empty,
// `Repeat` again and again until the client goes or the answer's time is up. `BytesPerSecond`
// above 0 paces everything after the status line (a trickle).
struct TPeerAnswer {
    std::string Head;
    std::string Body;
    std::string Repeat;
    int BytesPerSecond = 0;
    bool Close = false;  // closes the connection after the answer
};

class TScriptedPeer {
public:
    using Script = std::function<TPeerAnswer(const std::string& requestHead)>;

    // `limit` bounds each answer; `maxConnections` bounds how many connections are served.
    explicit TScriptedPeer(Script script, std::chrono::milliseconds limit = std::chrono::seconds(10),
                           int maxConnections = 16)
        : script_(std::move(script)), limit_(limit), maxConnections_(maxConnections) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 8) != 0)
            return;
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~TScriptedPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }
    TScriptedPeer(const TScriptedPeer&) = delete;
    TScriptedPeer& operator=(const TScriptedPeer&) = delete;

    bool Listening() const { return port_ != 0; }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Bytes sent so far, over all answers.
    int64_t BytesSent() const { return sent_.load(); }
    int Requests() const { return requests_.load(); }
    std::vector<std::string> RequestHeads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return heads_;
    }

private:
    void Serve() {
        for (int served = 0; served < maxConnections_ && !stop_;) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++served;
            Connection(fd);
            ::close(fd);
        }
    }

    // Reads one request head (up to the blank line); false when the client went or was silent.
    bool ReadHead(int fd, std::string& head) {
        head.clear();
        const auto end = std::chrono::steady_clock::now() + limit_;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            if (stop_ || std::chrono::steady_clock::now() > end || head.size() > (1u << 20)) return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            head.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    // Sends `data`, paced when asked; false when the client went or the time is up.
    bool Send(int fd, const std::string& data, int pace, std::chrono::steady_clock::time_point end) {
        size_t done = 0;
        while (done < data.size()) {
            if (stop_ || std::chrono::steady_clock::now() > end) return false;
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const size_t chunk = pace > 0 ? 1 : data.size() - done;
            const ssize_t n = ::send(fd, data.data() + done, chunk, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
            sent_ += n;
            if (pace > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1000 / pace));
        }
        return true;
    }

    void Connection(int fd) {
        std::string head;
        while (ReadHead(fd, head)) {
            ++requests_;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                heads_.push_back(head.substr(0, head.find("\r\n\r\n")));
            }
            const TPeerAnswer a = script_(head);
            const auto end = std::chrono::steady_clock::now() + limit_;
            const size_t statusEnd = std::min(a.Head.size(), a.Head.find("\r\n") + 2);
            if (!Send(fd, a.Head.substr(0, statusEnd), 0, end) ||
                !Send(fd, a.Head.substr(statusEnd), a.BytesPerSecond, end) || !Send(fd, a.Body, a.BytesPerSecond, end))
                return;
            if (!a.Repeat.empty()) {
                while (Send(fd, a.Repeat, a.BytesPerSecond, end)) {
                }
                return;
            }
            if (a.Close) return;
        }
    }

    Script script_;
    std::chrono::milliseconds limit_;
    int maxConnections_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> sent_{0};
    std::atomic<int> requests_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> heads_;
};

}  // namespace vex::test
