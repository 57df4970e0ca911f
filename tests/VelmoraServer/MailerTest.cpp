/*
 * Tests SmtpMailer against LoopbackRelay, a one-connection SMTP server on a loopback port picked
 * by the kernel. The relay runs on its own thread, records every command line under a mutex and
 * keeps the text sent after DATA. Each test builds the relay first, points a mailer at relay.url()
 * and sends the fixed resetMessage. It then reads commands() and message() from the test thread.
 * The second test makes the relay refuse the recipient and puts a password in the URL, so the
 * error text can be checked for both.
 */
#include "VelmoraServer/Mailer.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::server {
namespace {

// A mail relay on loopback that speaks just enough SMTP for one message per connection: it
// refuses the recipients it is told to refuse and keeps every command and the message text.
class LoopbackRelay {
  public:
    // An empty refusedRecipient refuses nobody, because the RCPT branch also requires refused_ to
    // be non-empty.
    explicit LoopbackRelay(std::string refusedRecipient = {}) : refused_(std::move(refusedRecipient)) {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(socket_, 4) != 0 ||
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "cannot listen on loopback";
        port_ = ntohs(address.sin_port);
        // The thread starts last, after socket_ and port_ are set, because serveOne reads socket_
        // at once.
        thread_ = std::thread([this] { serveOne(); });
    }
    // shutdown wakes an accept4 that is still waiting when no client ever connected, so serveOne
    // returns and join cannot hang. The socket is closed only after join, so the thread never
    // touches a closed descriptor.
    ~LoopbackRelay() {
        ::shutdown(socket_, SHUT_RDWR);
        thread_.join();
        ::close(socket_);
    }
    LoopbackRelay(const LoopbackRelay&) = delete;
    LoopbackRelay& operator=(const LoopbackRelay&) = delete;

    std::string url(const std::string& credentials = {}) const {
        return "smtp://" + credentials + "127.0.0.1:" + std::to_string(port_);
    }
    // Returns a copy taken under the mutex, because the relay thread may still be appending.
    std::vector<std::string> commands() {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    std::string message() {
        std::lock_guard lock(mutex_);
        return message_;
    }

  private:
    // Accepts exactly one connection and serves it until QUIT or until the client goes away, then
    // returns. Any later connection is never accepted.
    void serveOne() {
        const int connection = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
        // accept4 fails here when the destructor's shutdown wakes it before any client arrived.
        if (connection < 0) return;
        std::string pending;
        // The result of write is discarded, and a partial write is not retried.
        const auto send = [&](const std::string& text) {
            (void)!::write(connection, text.data(), text.size());
        };
        // One line (without CRLF), or false when the client went away.
        const auto readLine = [&](std::string& line) {
            // pending keeps the bytes after the first CRLF. Several commands that arrive in one
            // read are then handed out one line at a time.
            for (;;) {
                const auto end = pending.find("\r\n");
                if (end != std::string::npos) {
                    line = pending.substr(0, end);
                    pending.erase(0, end + 2);
                    return true;
                }
                char buffer[4096];
                const ssize_t n = ::read(connection, buffer, sizeof buffer);
                if (n <= 0) return false;
                pending.append(buffer, static_cast<std::size_t>(n));
            }
        };
        send("220 relay.test ESMTP\r\n");
        std::string line;
        while (readLine(line)) {
            {
                std::lock_guard lock(mutex_);
                commands_.push_back(line);
            }
            // rfind with position 0 is a prefix test. The reply is multi-line: "250-" marks a
            // continued line and "250 " ends the reply.
            if (line.rfind("EHLO", 0) == 0) {
                send("250-relay.test\r\n250 8BITMIME\r\n");
            } else if (line.rfind("RCPT TO:", 0) == 0 && !refused_.empty() &&
                       line.find(refused_) != std::string::npos) {
                // The refused address only has to occur somewhere in the RCPT TO line. Every other
                // RCPT falls through to 250 OK.
                send("550 5.1.1 no such mailbox\r\n");
            } else if (line == "DATA") {
                send("354 go ahead\r\n");
                std::string text;
                // Collects the lines up to the lone "." line, which is itself not kept, and ends
                // each kept line again with CRLF. The lines are stored exactly as received.
                while (readLine(line) && line != ".")
                    text += line + "\r\n";
                {
                    std::lock_guard lock(mutex_);
                    message_ = text;
                }
                send("250 2.0.0 queued\r\n");
            } else if (line == "QUIT") {
                send("221 bye\r\n");
                // Breaking after 221 closes the connection and ends the thread.
                break;
            } else {
                // Every other command, such as MAIL FROM or an accepted RCPT TO, gets 250 OK.
                send("250 OK\r\n");
            }
        }
        ::close(connection);
    }

    std::string refused_;
    int socket_ = -1;
    int port_ = 0;
    std::thread thread_;
    // Guards commands_ and message_, which the relay thread writes and the test thread reads.
    std::mutex mutex_;
    std::vector<std::string> commands_;
    std::string message_;
};

// Every field is fixed, including the date and message id, so each call returns an equal message.
MailMessage resetMessage() {
    MailMessage message;
    message.to = "walker@example.test";
    message.subject = "Reset your password";
    message.body = "Open the link:\nhttps://velmora.test/reset?t=1";
    message.date = Date::fromTimeIntervalSince1970(1700000000.0);
    message.messageId = "<1@velmora.test>";
    return message;
}

// A message goes to the relay with its envelope and its text as formatMail writes it.
TEST(SmtpMailer, AMessageReachesTheRelay) {
    LoopbackRelay relay;
    SmtpMailer mailer(relay.url(), "noreply@velmora.test");
    const auto message = resetMessage();
    const auto sent = mailer.send(message);
    ASSERT_TRUE(sent) << sent.error().describe();
    const auto commands = relay.commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "MAIL FROM:<noreply@velmora.test>"),
              commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "RCPT TO:<walker@example.test>"), commands.end());
    EXPECT_EQ(relay.message(), formatMail("noreply@velmora.test", message));
}

// A refusal comes back as an error that says why, without the password of the relay's address.
TEST(SmtpMailer, ARefusedRecipientIsAnErrorWithoutThePassword) {
    LoopbackRelay relay("walker@example.test");
    // The password rides in the URL's userinfo, so any error text built from the URL could contain
    // it.
    SmtpMailer mailer(relay.url("mailer:s3cret-pass@"), "noreply@velmora.test");
    const auto sent = mailer.send(resetMessage());
    ASSERT_FALSE(sent);
    const auto text = sent.error().describe();
    EXPECT_NE(text.find("SMTP delivery failed"), std::string::npos) << text;
    EXPECT_NE(text.find("550"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cret-pass"), std::string::npos) << text;
    // message_ is only set after a DATA exchange, so an empty message shows no text was sent.
    EXPECT_TRUE(relay.message().empty());
}

} // namespace
} // namespace velmora::server
