#pragma once
// TSoapClient: the three calls of the report service's application-server interface
// (IAppServerSOAP) over HTTP POST: SAS_DataRequest, SAS_GetRecords and SAS_ApplyUpdates.
//
// A call runs on a worker thread, the reading of its answer included, while the calling thread
// waits through the installed waiter (the report forms keep painting, show that they wait and
// offer to cancel); without a waiter the caller simply blocks. A connect takes at most 15 s, a
// silence of 30 s fails the call, answers are capped at 16 MiB and one cut at the cap is not read.
// Every failure throws TReportServiceError with a message for the user; a call the waiter
// cancelled throws TReportServiceCancelled, and nothing of its answer is read.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ViewerPlugin/StructuredReport/wire/DataPacket.h"

namespace vex {

class TReportServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user gave up waiting for the call: whatever the service did with it, its answer was not read.
class TReportServiceCancelled : public TReportServiceError {
public:
    TReportServiceCancelled() : TReportServiceError("cancelled while waiting for the report service") {}
};

class TSoapClient {
public:
    TSoapClient();
    ~TSoapClient();
    TSoapClient(const TSoapClient&) = delete;
    TSoapClient& operator=(const TSoapClient&) = delete;

    void SetURL(std::string url) { url_ = std::move(url); }
    const std::string& URL() const { return url_; }
    // Forgets the service's session (its cookie) and a shortened answer cap.
    void Close();
    // The most an answer may hold: 16 MiB (report::kMaxAnswerBytes); tests shorten it.
    void SetAnswerCap(int64_t bytes);
    // How long the calls from now on may wait for the service in all (none: each call has the
    // connect and silence limits only). A call still running when the budget is spent is
    // cancelled (it ends within about a second more and throws TReportServiceCancelled); once it
    // is spent, a call is not sent at all. Only the time spent in calls counts, not the time
    // between them (a question the user answers, say).
    void SetWaitBudget(std::optional<std::chrono::milliseconds> budget) { budget_ = budget; }

    // Hands a text value to the provider (the answer is not used).
    void DataRequest(const std::string& provider, const std::string& value);
    // All rows of the provider for the command text (empty: the provider's own query).
    report::TDataPacket GetRecords(const std::string& provider, const std::string& commandText);
    // Applies a change set; returns the service's error count and its answer packet in `result`.
    int32_t ApplyUpdates(const std::string& provider, const report::TDataPacket& delta, int32_t maxErrors,
                         report::TDataPacket& result);

    // How a calling thread waits for a call: given a test that turns true when the call is done,
    // returns once it is; calling `cancel` ends the call soon (within about a second). Empty
    // restores plain blocking. Returns the previous waiter.
    using TWaiter = std::function<void(const std::function<bool()>& done, const std::function<void()>& cancel)>;
    static TWaiter SetWaiter(TWaiter waiter);

private:
    // Posts the call and reads the answer, `read` included, on the worker thread.
    report::TSoapMessage Call(const std::string& method, const std::vector<report::TSoapValue>& args,
                              const std::function<void(const report::TSoapMessage&)>& read = {});

    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string url_;
    std::optional<std::chrono::milliseconds> budget_;
};

}  // namespace vex
