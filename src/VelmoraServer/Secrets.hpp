#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::server {

// Passwords, tokens and one-time codes (libsodium). Secrets only ever leave the process in a
// reply or a mail to their owner; what is stored is a hash.
namespace Secrets {

// Argon2id cost. The defaults are libsodium's interactive limits; tests lower them.
struct PasswordCost {
    unsigned long long operations = 2;
    std::size_t memoryBytes = std::size_t{64} * 1024 * 1024;
};

// False when libsodium cannot start (no entropy source): the server must not run then.
bool initialise();

// An Argon2id hash string (algorithm, cost and salt included), absent when out of memory.
std::optional<std::string> hashPassword(std::string_view password, const PasswordCost& cost);
bool verifyPassword(std::string_view password, const std::string& hash);

// `bytes` random bytes as lower-case hexadecimal.
std::string randomHex(std::size_t bytes);
// A bearer token: 256 random bits, 64 hexadecimal digits.
std::string newToken();
// A fresh object id: 24 hexadecimal digits of randomness, so ids cannot be guessed.
std::string newObjectId();
// A friend code to read out loud: 10 characters without look-alikes (0/O, 1/I).
std::string newFriendCode();
// SHA-256 of a token or code in hexadecimal: what the database keeps.
std::string hashToken(std::string_view token);
// Comparison whose time does not depend on where the texts differ.
bool equalConstantTime(std::string_view a, std::string_view b);

} // namespace Secrets
} // namespace velmora::server
