/*
 * Delivers the server's mail either to an SMTP relay through libcurl or as files in a local outbox
 * folder, with `Mailer::make` choosing between them from the configured URL. Both senders build
 * the same text through `formatMail`, which strips line breaks from header values, stamps a UTC
 * `Date` header from `mailDate` and turns each body line end into CRLF. `OutboxMailer` holds a
 * mutex across each send so that its counter and file names stay consistent across threads.
 * `SmtpMailer` streams the finished text to libcurl through `readChunk` and an `UploadState`
 * cursor.
 */
#include "VelmoraServer/Mailer.hpp"

#include "Platform/CurlEasy.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace velmora::server {
namespace {

// Header values come from user input (names, addresses): a line break would add headers.
std::string oneLine(std::string text) {
    // Only CR and LF are replaced, each with a space, so "Ann\r\nBcc: x" becomes the single line
    // "Ann  Bcc: x" and cannot start a new header.
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

// The read cursor libcurl advances through the message text: `text` must outlive the transfer, and
// `offset` counts the bytes already handed over.
struct UploadState {
    const std::string* text;
    std::size_t offset = 0;
};

std::size_t readChunk(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* state = static_cast<UploadState*>(user);
    // The chunk is whichever is smaller, the buffer libcurl offers or what is left of the text.
    // Once the whole text has gone, this yields 0, which libcurl takes as the end of the upload.
    const std::size_t n = std::min(size * count, state->text->size() - state->offset);
    // A chunk of the message for libcurl, which takes a length and no terminating zero.
    std::memcpy(buffer, state->text->data() + state->offset,
                n); // NOLINT(bugprone-not-null-terminated-result)
    state->offset += n;
    return n;
}

} // namespace

std::string mailDate(Date date) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Rounds down to whole seconds, so times before 1970 also land on the right second: -0.5 s
    // becomes -1, which is 23:59:59 on Wed, 31 Dec 1969.
    const auto seconds = static_cast<std::time_t>(std::floor(date.timeIntervalSince1970()));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d +0000", kDays[utc.tm_wday], utc.tm_mday,
                  kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::string formatMail(const std::string& from, const MailMessage& message) {
    std::string text =
        "From: " + oneLine(from) + "\r\nTo: " + oneLine(message.to) + "\r\nDate: " + mailDate(message.date) +
        (message.messageId.empty() ? std::string() : "\r\nMessage-ID: " + oneLine(message.messageId)) +
        "\r\nSubject: " + oneLine(message.subject) +
        "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    // Each LF in the body gains a CR before it, so "a\nb" becomes "a\r\nb". The final CRLF added
    // at the end closes the last line.
    for (char c : message.body) {
        if (c == '\n') text += '\r';
        text += c;
    }
    return text + "\r\n";
}

std::unique_ptr<Mailer> Mailer::make(const std::string& smtpUrl, const std::string& from,
                                     const std::filesystem::path& outbox) {
    // A non-empty URL always selects SMTP. The outbox folder is used only when the URL is empty.
    if (!smtpUrl.empty()) return std::make_unique<SmtpMailer>(smtpUrl, from);
    return std::make_unique<OutboxMailer>(outbox, from);
}

Status OutboxMailer::send(const MailMessage& message) {
    // The lock covers the counter, the search for a free name and the write, so two sends on
    // different threads never pick the same file.
    std::lock_guard lock(mutex_);
    std::error_code ec;
    // Mail holds reset and verification links: the outbox and its files are the server's alone.
    if (!std::filesystem::exists(folder_)) {
        std::filesystem::create_directories(folder_, ec);
        if (ec) return Error("cannot create the outbox: " + ec.message(), folder_.string());
        // Permissions are set only on a folder this call creates. A failure here is not reported,
        // because `ec` is not checked afterwards.
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ec);
    }
    std::filesystem::path file;
    // The counter starts at 0 for each mailer, so after a restart the loop steps past names
    // already taken: with 1.eml to 3.eml present, the next message becomes 4.eml.
    do {
        file = folder_ / (std::to_string(++counter_) + ".eml");
    } while (std::filesystem::exists(file));
    // The temporary name starts with a dot and ends in ".tmp", e.g. ".4.eml.tmp", so a reader of
    // "*.eml" files never sees a half-written message.
    const auto temporary = folder_ / ("." + file.filename().string() + ".tmp");
    {
        const std::string text = formatMail(from_, message);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return Error(std::string("cannot write the message: ") + std::strerror(errno),
                         temporary.string());
        std::size_t written = 0;
        // Loops because `write` may take only part of the text. EINTR retries, and any other error
        // or a write of 0 bytes stops with the message incomplete.
        while (written < text.size()) {
            const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        const bool complete = written == text.size();
        ::close(fd);
        if (!complete) return Error("cannot write the message", temporary.string());
    }
    // The rename makes the finished message appear under its final name in a single step.
    std::filesystem::rename(temporary, file, ec);
    if (ec) return Error("cannot file the message: " + ec.message(), file.string());
    return Status::success();
}

Status SmtpMailer::send(const MailMessage& message) {
    // A relay that does not answer cannot hold the request that sends the mail for longer than
    // 30 s; a greeting delayed on purpose (relays slow down unknown clients) stays within that.
    CurlEasy::Timeouts timeouts;
    timeouts.connectSeconds = 30;
    timeouts.deadlineSeconds = 30;
    timeouts.lowSpeedBytesPerSecond = 0;
    CurlEasy curl("smtp,smtps", timeouts);
    if (!curl.ok()) return Error("cannot start libcurl");
    const std::string text = formatMail(from_, message);
    UploadState state{&text};
    // The recipient, like the sender below, goes to the relay inside angle brackets and with line
    // breaks removed.
    curl_slist* recipients = curl_slist_append(nullptr, ("<" + oneLine(message.to) + ">").c_str());
    const std::string sender = "<" + oneLine(from_) + ">";
    curl_easy_setopt(curl.get(), CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_MAIL_FROM, sender.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, readChunk);
    curl_easy_setopt(curl.get(), CURLOPT_READDATA, &state);
    curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
    // With CURLUSESSL_TRY, libcurl upgrades to TLS when the relay offers it and otherwise carries
    // on unencrypted.
    curl_easy_setopt(curl.get(), CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    auto sent = curl.perform();
    // The recipient list is freed whether or not the transfer succeeded.
    curl_slist_free_all(recipients);
    // The relay's URL may hold a password: report the failure without it.
    if (!sent) return Error("SMTP delivery failed: " + sent.error().message);
    return Status::success();
}

} // namespace velmora::server
