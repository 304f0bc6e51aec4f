#include "ViewerPlugin/StructuredReport/SoapClient.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#include "ViewerPlugin/core/Numbers.h"
#include "platform/CookieStore.h"
#include "platform/Folders.h"
#include "platform/Http.h"

namespace vex {

namespace {

std::mutex g_waiterMutex;
TSoapClient::TWaiter& Waiter() {
    static TSoapClient::TWaiter waiter;
    return waiter;
}

}  // namespace

struct TSoapClient::Impl {
    // The service's session cookie is a session cookie: it stays in memory. The store's file (for
    // any persistent cookie the service might set) lives in the user's private temporary folder.
    platform::CookieStore cookies{platform::PrivateTempRoot() + "report-cookies.txt"};
    std::unique_ptr<platform::THttpClient> http;
    Impl() { Reset(); }
    void Reset() {
        platform::THttpOptions options;
        options.UserAgent = "Borland SOAP 1.2";
        options.ConnectTimeoutSeconds = 15;
        options.StallSeconds = 30;
        // The dialog waits for every call without taking the user's input: an answer of a few
        // kilobytes that still trickles in after a minute is given up, not awaited for ten.
        options.TotalSeconds = 60;
        options.MaxBytes = static_cast<int64_t>(report::kMaxAnswerBytes);
        options.Cookies = &cookies;
        http = std::make_unique<platform::THttpClient>(options);
    }
};

TSoapClient::TSoapClient() : impl_(std::make_unique<Impl>()) {}
TSoapClient::~TSoapClient() = default;

void TSoapClient::Close() {
    impl_ = std::make_unique<Impl>();
}

void TSoapClient::SetAnswerCap(int64_t bytes) { impl_->http->Options().MaxBytes = bytes; }

TSoapClient::TWaiter TSoapClient::SetWaiter(TWaiter waiter) {
    std::lock_guard lock(g_waiterMutex);
    TWaiter previous = std::move(Waiter());
    Waiter() = std::move(waiter);
    return previous;
}

namespace {

// The service's answer to `method` as a message: a fault's text, a transfer's failure or an answer
// that is no envelope of the expected element is thrown. Only an answer that came whole is read:
// one cut at the cap (or by a failed transfer) is not XML worth reading.
report::TSoapMessage ReadAnswer(const std::string& method, const platform::THttpResult& result, const std::string& answer) {
    // A SOAP fault comes with status 500: its text is the message, whatever the status.
    report::TSoapMessage message;
    std::string error;
    const bool parsed = result.Whole && result.Bytes > 0 && report::ParseSoap(answer, message, error);
    if (parsed && message.Fault) throw TReportServiceError(message.FaultString);
    if (!result.ok()) throw TReportServiceError(result.Reason.empty() ? "no answer" : result.Reason);
    if (!parsed) throw TReportServiceError(error.empty() ? "empty answer" : error);
    if (message.Method != method + "Response")
        throw TReportServiceError("unexpected answer element \"" + message.Method + "\"");
    return message;
}

}  // namespace

report::TSoapMessage TSoapClient::Call(const std::string& method, const std::vector<report::TSoapValue>& args,
                                       const std::function<void(const report::TSoapMessage&)>& read) {
    const std::string body = report::BuildSoapCall(method, args);
    const std::vector<std::string> headers = {"Content-Type: text/xml; charset=utf-8",
                                              std::string("SOAPAction: \"") + report::kSoapAction + "\""};
    std::atomic<bool> done{false}, cancel{false};
    std::exception_ptr failure;
    report::TSoapMessage message;
    // The answer is read where it was received: parsing up to 16 MiB of outside XML must not hold
    // the caller's window.
    auto work = [&] {
        try {
            std::string answer;
            const platform::THttpResult result = impl_->http->PostToMemory(url_, body, headers, answer, &cancel);
            if (result.Outcome == platform::THttpOutcome::Cancelled) throw TReportServiceCancelled();
            message = ReadAnswer(method, result, answer);
            if (read) read(message);
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    };
    TWaiter waiter;
    {
        std::lock_guard lock(g_waiterMutex);
        waiter = Waiter();
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    if (budget_ && budget_->count() <= 0) throw TReportServiceCancelled();
    // A spent budget cancels the call as the user's Cancel would.
    auto finished = [&] {
        if (done.load()) return true;
        if (budget_ && Clock::now() - start >= *budget_) cancel = true;
        return false;
    };
    if (waiter || budget_) {
        std::thread worker(work);
        try {
            if (waiter) {
                waiter(finished, [&cancel] { cancel = true; });
            } else {
                while (!finished()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        } catch (...) {
            cancel = true;
            worker.join();
            throw;
        }
        worker.join();
    } else {
        work();
    }
    if (budget_) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        budget_ = std::max(std::chrono::milliseconds(0), *budget_ - spent);
    }
    // An answer that came whole before the cancel took effect stands: the service has done the call.
    if (failure) std::rethrow_exception(failure);
    return message;
}

void TSoapClient::DataRequest(const std::string& provider, const std::string& value) {
    Call("SAS_DataRequest", {{"ProviderName", "xsd:string", provider}, {"Data", "xsd:string", value}});
}

report::TDataPacket TSoapClient::GetRecords(const std::string& provider, const std::string& commandText) {
    report::TDataPacket packet;
    Call("SAS_GetRecords",
         {{"ProviderName", "xsd:string", provider},
          {"Count", "xsd:int", "-1"},
          {"Options", "xsd:int", "0"},
          {"CommandText", "xsd:string", commandText},
          {"Params", "xsd:string", ""},
          {"OwnerData", "xsd:string", ""}},
         [&packet](const report::TSoapMessage& m) {
             const auto it = m.Values.find("return");
             if (it == m.Values.end()) throw TReportServiceError("answer without data");
             std::string error;
             if (!report::DecodePacketVariant(it->second, packet, error)) throw TReportServiceError(error);
         });
    return packet;
}

int32_t TSoapClient::ApplyUpdates(const std::string& provider, const report::TDataPacket& delta, int32_t maxErrors,
                                  report::TDataPacket& result) {
    int32_t errors = -1;
    Call("SAS_ApplyUpdates",
         {{"ProviderName", "xsd:string", provider},
          {"Delta", "xsd:base64Binary", report::Base64Encode(report::WritePacket(delta))},
          {"MaxErrors", "xsd:int", std::to_string(maxErrors)},
          {"OwnerData", "xsd:string", ""}},
         [&errors, &result](const report::TSoapMessage& m) {
             const auto count = m.Values.find("ErrorCount");
             const auto ret = m.Values.find("return");
             if (count == m.Values.end() || ret == m.Values.end()) throw TReportServiceError("answer without an error count");
             if (!TryStrToInt(count->second, errors) || errors < 0) throw TReportServiceError("answer with a bad error count");
             std::string error;
             if (!report::DecodePacketVariant(ret->second, result, error)) throw TReportServiceError(error);
         });
    return errors;
}

}  // namespace vex
