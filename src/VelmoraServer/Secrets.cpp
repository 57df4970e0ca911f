/*
 * Wraps libsodium for the server's secrets: Argon2id password hashes at a caller-chosen cost,
 * random hexadecimal tokens and ids, friend codes, SHA-256 hex digests of tokens, and a comparison
 * that does not stop at the first differing byte. initialise must succeed before any other call,
 * since libsodium needs sodium_init first.
 */
#include "VelmoraServer/Secrets.hpp"

#include <sodium.h>

#include <vector>

namespace velmora::server::Secrets {

bool initialise() { return sodium_init() >= 0; }

std::optional<std::string> hashPassword(std::string_view password, const PasswordCost& cost) {
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(hash, password.data(), password.size(), cost.operations, cost.memoryBytes,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        return std::nullopt;
    return std::string(hash);
}

bool verifyPassword(std::string_view password, const std::string& hash) {
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    // One byte more for the NUL that sodium_bin2hex writes, which pop_back drops: 12 bytes give a
    // 25-byte buffer and 24 digits.
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
    hex.pop_back();
    return hex;
}

std::string newToken() { return randomHex(32); }
std::string newObjectId() { return randomHex(12); }

std::string newFriendCode() {
    static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string code(10, 'A');
    for (char& c : code)
        c = kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
    return code;
}

std::string hashToken(std::string_view token) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

bool equalConstantTime(std::string_view a, std::string_view b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace velmora::server::Secrets
