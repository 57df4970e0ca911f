#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Who may talk to the viewer. The page runs in a browser that also runs pages of other sites, so
// the server cannot trust that a request comes from its own page:
// - the Host header must name the server itself, so a foreign name that a DNS answer pointed at
//   this address (rebinding) reaches nothing;
// - a request that changes the store carries the secret that only the served page knows, made
//   anew at every start, and an Origin of the server itself, so a foreign page's form or fetch
//   changes nothing;
// - with a token (needed to listen beyond loopback) every request carries it, as a bearer token,
//   the cookie the first page load sets, or the page address's "token" parameter;
// - the API answers nothing that a browser marks as asked by another site (Sec-Fetch-Site), so
//   a foreign page cannot even make it open or export a track; the page itself may be opened
//   from a link anywhere.
class ViewerGuard {
  public:
    struct Config {
        // The address the server listens on, and its port.
        std::string listenHost = "127.0.0.1";
        int port = 0;
        // Empty: no token asked.
        std::string token;
        // The per-start secret of changing requests.
        std::string secret;
    };

    // What of a request the checks read.
    struct Request {
        std::string method;
        std::string path;
        std::string host;          // Host header
        std::string origin;        // Origin header, empty when absent
        std::string secret;        // X-Velmora-Secret header
        std::string authorization; // Authorization header
        std::string cookie;        // Cookie header
        std::string tokenParameter;
        std::string fetchSite; // Sec-Fetch-Site header, empty when absent
    };

    struct Refusal {
        int status;
        std::string message;
    };

    explicit ViewerGuard(Config config);

    // Absent when the request may go on.
    std::optional<Refusal> check(const Request& request) const;

    // True for 127.0.0.0/8, ::1 and "localhost".
    static bool isLoopback(std::string_view host);
    // True for the addresses that listen on every interface.
    static bool isWildcard(std::string_view host);
    // A fresh secret: 32 random bytes as hexadecimal text.
    static std::string makeSecret();
    // Comparison whose time does not depend on where the texts differ.
    static bool sameSecret(std::string_view a, std::string_view b);

    static constexpr const char* kSecretHeader = "X-Velmora-Secret";
    static constexpr const char* kTokenCookie = "velmora_token";

    const Config& config() const { return config_; }

  private:
    bool hostAllowed(std::string_view host) const;
    bool tokenPresented(const Request& request) const;

    Config config_;
    std::vector<std::string> hostNames_;
};

} // namespace velmora
