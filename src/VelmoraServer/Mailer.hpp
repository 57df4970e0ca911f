#pragma once

#include "Platform/Date.hpp"

#include "Platform/Result.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace velmora::server {

struct MailMessage {
    std::string to, subject, body;
    // The Date header (on the server's clock) and the Message-ID ("<unique@domain>", none if empty).
    Date date;
    std::string messageId;
};

// Where the server's mail goes: an SMTP relay when one is configured, otherwise an outbox folder
// that an administrator (or a test) reads.
class Mailer {
  public:
    virtual ~Mailer() = default;
    virtual Status send(const MailMessage& message) = 0;

    // "smtp://host:port" or "smtps://..." with optional user:password@; empty gives the outbox.
    static std::unique_ptr<Mailer> make(const std::string& smtpUrl, const std::string& from,
                                        const std::filesystem::path& outbox);
};

// One file per message, "<n>.eml", written whole (temporary file, then rename).
class OutboxMailer final : public Mailer {
  public:
    OutboxMailer(std::filesystem::path folder, std::string from)
        : folder_(std::move(folder)), from_(std::move(from)) {}
    Status send(const MailMessage& message) override;

  private:
    std::filesystem::path folder_;
    std::string from_;
    std::mutex mutex_;
    unsigned long counter_ = 0;
};

class SmtpMailer final : public Mailer {
  public:
    SmtpMailer(std::string url, std::string from) : url_(std::move(url)), from_(std::move(from)) {}
    Status send(const MailMessage& message) override;

  private:
    std::string url_, from_;
};

// A Date header's value: "Sun, 13 Dec 2026 14:08:00 +0000".
std::string mailDate(Date date);
// The text of a message with its headers, CRLF line ends.
std::string formatMail(const std::string& from, const MailMessage& message);

} // namespace velmora::server
