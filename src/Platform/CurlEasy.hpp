#pragma once

#include "Platform/Result.hpp"

#include <curl/curl.h>

#include <memory>
#include <string>

namespace velmora {

// One libcurl easy handle with the settings every transfer of ours shares, whatever it speaks:
// the schemes it may use (redirects included), its timeouts, TLS verification of peer and host
// name, no signals (transfers run on worker threads), one user agent, and curl's own message of
// a failure. Proxies come from the environment as libcurl reads them (http_proxy, https_proxy,
// all_proxy, no_proxy): no option here overrides them.
//
// HttpClient builds its transfers on it; the server's SMTP mailer adds its mail options to one.
// Error contract: nothing throws; a handle that libcurl could not make reports `ok()` false and
// every perform fails with a message. Copy is deleted; the handle is cleaned up in the destructor.
class CurlEasy {
  public:
    // The user agent of every request we send.
    static constexpr const char* kUserAgent = "Velmora";

    // Bounds in time of one transfer; 0 turns a bound off where libcurl allows it.
    struct Timeouts {
        // Seconds to connect (name resolution and TLS handshake included).
        long connectSeconds = 30;
        // Seconds from the start of a transfer to its last byte, connection included.
        long deadlineSeconds = 60;
        // A transfer slower than this many bytes per second for `lowSpeedSeconds` ends early: a
        // peer that trickles a few bytes a second would otherwise hold it until the deadline.
        long lowSpeedBytesPerSecond = 100;
        long lowSpeedSeconds = 20;
    };

    // `protocols`: the schemes the transfer and its redirects may use, as libcurl spells the list
    // ("http,https", "smtp,smtps").
    CurlEasy(const char* protocols, const Timeouts& timeouts);
    ~CurlEasy();
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    // libcurl's global set-up, once per process; false when it failed. Every handle runs it; a
    // multi handle made before any easy handle must run it first.
    static bool initialiseLibrary();

    bool ok() const { return handle_ != nullptr; }
    CURL* get() const { return handle_; }

    // Runs the transfer to its end on the calling thread.
    Status perform();
    // What went wrong with `code`: libcurl's detailed message of the last transfer when it left
    // one, its general text otherwise.
    std::string describe(CURLcode code) const;

  private:
    CURL* handle_ = nullptr;
    std::unique_ptr<char[]> errorText_; // CURLOPT_ERRORBUFFER, which must not move
};

} // namespace velmora
