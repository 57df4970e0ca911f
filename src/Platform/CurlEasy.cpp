/*
 * Makes a libcurl easy handle carrying the shared settings and runs transfers on it, turning curl
 * codes into Error. The constructor runs the one-time global set-up before curl_easy_init. If
 * either fails, `handle_` stays null and every perform reports it. The error buffer is emptied
 * before each perform so that describe only reports text from the latest transfer.
 */
#include "Platform/CurlEasy.hpp"

namespace velmora {

bool CurlEasy::initialiseLibrary() {
    // libcurl's global set-up is not thread-safe: it runs once, before the first handle exists.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return initialised;
}

CurlEasy::CurlEasy(const char* protocols, const Timeouts& timeouts)
    : handle_(initialiseLibrary() ? curl_easy_init() : nullptr),
      errorText_(std::make_unique<char[]>(CURL_ERROR_SIZE)) {
    if (!handle_) return;
    errorText_[0] = '\0';
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, errorText_.get());
    curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, protocols);
    // A redirect to file:, ftp: or any scheme outside the list is refused, whatever the peer says.
    curl_easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    // Stops libcurl from using signals, such as for name-resolution timeouts, which would disturb
    // other threads of the process.
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
    // Value 2 requires the certificate to name the host connected to; 1 is not a valid check in
    // current libcurl.
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle_, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, timeouts.connectSeconds);
    curl_easy_setopt(handle_, CURLOPT_TIMEOUT, timeouts.deadlineSeconds);
    // Both bounds must be positive; otherwise libcurl's low-speed abort stays off and only the
    // deadline applies.
    if (timeouts.lowSpeedBytesPerSecond > 0 && timeouts.lowSpeedSeconds > 0) {
        curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, timeouts.lowSpeedBytesPerSecond);
        curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, timeouts.lowSpeedSeconds);
    }
}

CurlEasy::~CurlEasy() {
    if (handle_) curl_easy_cleanup(handle_);
}

Status CurlEasy::perform() {
    if (!handle_) return Error("cannot make a libcurl handle");
    errorText_[0] = '\0';
    const CURLcode code = curl_easy_perform(handle_);
    if (code != CURLE_OK) return Error(describe(code));
    return Status::success();
}

std::string CurlEasy::describe(CURLcode code) const {
    // The detailed buffer wins when libcurl wrote into it during this transfer; perform cleared it
    // beforehand.
    if (errorText_[0] != '\0') return errorText_.get();
    return curl_easy_strerror(code);
}

} // namespace velmora
