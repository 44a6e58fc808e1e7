#pragma once
// Runs one libcurl easy transfer the way curl_easy_perform does, but on a multi handle
// that wakes at least every kPollMillis, so that a cancel flag or an inactivity limit is
// seen within that time in every phase (name lookup, connect, TLS, transfer).
#include <curl/curl.h>

#include <functional>
#include <memory>

namespace cheyuan {

class InterruptiblePerform {
public:
    static constexpr int kPollMillis = 50;

    InterruptiblePerform() = default;
    ~InterruptiblePerform();
    InterruptiblePerform(const InterruptiblePerform&) = delete;
    InterruptiblePerform& operator=(const InterruptiblePerform&) = delete;

    // Performs easy to its end and returns its result. stop is asked between rounds;
    // once it returns true the transfer is abandoned and CURLE_ABORTED_BY_CALLBACK
    // returned. Connections stay cached here for the next Run until Reset().
    CURLcode Run(CURL* easy, const std::function<bool()>& stop);
    // Drops the cached connections.
    void Reset();

private:
    struct MultiDeleter {
        void operator()(CURLM* m) const { curl_multi_cleanup(m); }
    };
    std::unique_ptr<CURLM, MultiDeleter> multi_;
};

}  // namespace cheyuan
