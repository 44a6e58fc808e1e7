/*
 * Drives one easy handle through a multi handle that is created on first use and kept across runs
 * so its connections are reused. Each round polls for at most kPollMillis, so the stop callback is
 * checked between rounds.
 */
#include "service/curl_perform.h"

namespace cheyuan {

InterruptiblePerform::~InterruptiblePerform() = default;

void InterruptiblePerform::Reset() { multi_.reset(); }

CURLcode InterruptiblePerform::Run(CURL* easy, const std::function<bool()>& stop) {
    if (!multi_) {
        multi_.reset(curl_multi_init());
        if (!multi_) return CURLE_OUT_OF_MEMORY;
    }
    CURLM* m = multi_.get();
    if (curl_multi_add_handle(m, easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    // The easy handle leaves the multi handle whatever happens, so that it can be
    // configured and run again (or freed) afterwards.
    struct Detach {
        CURLM* m;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(m, easy); }
    } detach{m, easy};

    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(m, &running);
        // Multi-level errors are reported as CURLE_OUT_OF_MEMORY, as a failed add is.
        if (mc != CURLM_OK) return CURLE_OUT_OF_MEMORY;
        bool finished = false;
        int queued = 0;
        // All pending messages are drained; only the DONE message for this easy handle sets the
        // result.
        while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                result = msg->data.result;
                finished = true;
            }
        }
        // If nothing is running and no DONE message arrived, this returns CURLE_OK.
        if (finished || running == 0) return result;
        if (stop && stop()) return CURLE_ABORTED_BY_CALLBACK;
        mc = curl_multi_poll(m, nullptr, 0, kPollMillis, nullptr);
        if (mc != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    }
}

}  // namespace cheyuan
