/*
 * Decides whether one request to the viewer's HTTP server is served, or refused with a status and
 * reason. The constructor fixes the Host values the server answers to from its port and listen
 * address. `check` then tests, in order, the Host, the token, the fetch site of `/api/` requests,
 * and, for methods other than GET and HEAD, the Origin and the page's secret. The first failing
 * test decides the answer. The token can arrive as a bearer header, a cookie or a parameter, and
 * every secret comparison goes through `sameSecret`.
 */
#include "Velmora/viewer/ViewerGuard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <random>

namespace velmora {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // Each byte passes through unsigned char, so bytes above 127 never reach `tolower` as negative
    // values.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The value of one cookie in a Cookie header ("a=1; b=2").
std::string cookieValue(std::string_view header, std::string_view name) {
    // The pairs are walked left to right and the first matching name wins: for "a=1; b=2" and name
    // "b", "a=1" is skipped, " b=2" trims to "b=2" and "2" is returned. A missing name gives an
    // empty string.
    while (!header.empty()) {
        const auto end = header.find(';');
        const auto pair = trim(header.substr(0, end));
        const auto equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name)
            return std::string(pair.substr(equals + 1));
        if (end == std::string_view::npos) break;
        header.remove_prefix(end + 1);
    }
    return {};
}

// Any method that is not GET or HEAD counts as changing state, unknown ones included.
bool changesState(std::string_view method) { return method != "GET" && method != "HEAD"; }

} // namespace

ViewerGuard::ViewerGuard(Config config) : config_(std::move(config)) {
    const auto port = std::to_string(config_.port);
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"})
        hostNames_.push_back(std::string(name) + ":" + port);
    if (!isWildcard(config_.listenHost) && !isLoopback(config_.listenHost)) {
        const bool ipv6 = config_.listenHost.find(':') != std::string::npos;
        hostNames_.push_back(
            lower(ipv6 ? "[" + config_.listenHost + "]:" + port : config_.listenHost + ":" + port));
    }
}

bool ViewerGuard::isLoopback(std::string_view host) {
    const auto name = lower(host);
    return name == "localhost" || name == "::1" || name == "[::1]" || name.starts_with("127.");
}

bool ViewerGuard::isWildcard(std::string_view host) {
    return host == "0.0.0.0" || host == "::" || host == "[::]";
}

// Turns 32 random bytes into 64 lowercase hex characters.
std::string ViewerGuard::makeSecret() {
    std::array<std::uint8_t, 32> bytes{};
    // The kernel's generator; std::random_device reads it too where /dev/urandom is missing.
    std::ifstream urandom("/dev/urandom", std::ios::binary);
    // Falls back when the file cannot be opened or yields fewer than 32 bytes.
    if (!urandom.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) {
        std::random_device device;
        for (auto& byte : bytes)
            byte = static_cast<std::uint8_t>(device());
    }
    std::string out;
    for (auto byte : bytes)
        out += fmt::format("{:02x}", byte);
    return out;
}

bool ViewerGuard::sameSecret(std::string_view a, std::string_view b) {
    // Empty values never match. Equal-length values are compared over every byte with no early
    // exit.
    if (a.size() != b.size() || a.empty()) return false;
    unsigned difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |=
            static_cast<unsigned>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
    return difference == 0;
}

bool ViewerGuard::hostAllowed(std::string_view host) const {
    // Listening on every interface, the names the machine is reached by are not known here; the
    // token, which such a server always has, is what keeps a rebound name out (its cookie belongs
    // to the name the user opened, never to the attacker's).
    if (isWildcard(config_.listenHost)) return !host.empty();
    // The Host must match a listed name including its port, ignoring case.
    const auto name = lower(host);
    return std::find(hostNames_.begin(), hostNames_.end(), name) != hostNames_.end();
}

bool ViewerGuard::tokenPresented(const Request& request) const {
    // With no configured token, every request passes this test.
    if (config_.token.empty()) return true;
    constexpr std::string_view bearer = "Bearer ";
    if (request.authorization.starts_with(bearer) &&
        sameSecret(std::string_view(request.authorization).substr(bearer.size()), config_.token))
        return true;
    if (sameSecret(cookieValue(request.cookie, kTokenCookie), config_.token)) return true;
    return sameSecret(request.tokenParameter, config_.token);
}

std::optional<ViewerGuard::Refusal> ViewerGuard::check(const Request& request) const {
    if (!hostAllowed(request.host)) return Refusal{421, "the Host header does not name this server"};
    if (!tokenPresented(request)) return Refusal{401, "a token is needed"};
    // A missing fetch-site value, or "same-origin", passes.
    if (request.path.starts_with("/api/") &&
        (request.fetchSite == "cross-site" || request.fetchSite == "same-site"))
        return Refusal{403, "the request comes from another site"};
    if (changesState(request.method)) {
        const auto expectedOrigin = "http://" + lower(request.host);
        if (request.origin.empty() || lower(request.origin) != expectedOrigin)
            return Refusal{403, "the request comes from another site"};
        if (!sameSecret(request.secret, config_.secret))
            return Refusal{403, "the request lacks the page's secret"};
    }
    return std::nullopt;
}

} // namespace velmora
