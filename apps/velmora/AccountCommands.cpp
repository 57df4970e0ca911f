// velmora account signup|login|logout|whoami|verify|reset-password|delete and
// velmora friends list|requests|request|accept|decline|remove: the account server's client.
// Passwords and reset codes come from the terminal (without echo) or from stdin, never from the
// command line, where every user of the machine could read them.
#include "Commands.hpp"
#include "ServerCalls.hpp"

#include "VelmoraData/ObjectID.hpp"
#include "VelmoraData/ResponseMessage.hpp"
#include "VelmoraKit/server/ServerManager.hpp"

#include <nlohmann/json.hpp>

#include <future>
#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace velmora::cli {

namespace {

using json = nlohmann::json;

// One instance is shared by every account and friends subcommand: each leaf binds its options into
// these same fields, and only the subcommand that runs reads them. `argument` holds the friend
// code for `friends request` and the friend's id for accept, decline and remove.
struct AccountOptions {
    std::string server, email, name;
    bool json = false, yes = false, setPassword = false;
    std::string argument; // a friend code or a friend's id
};

// One line from stdin; on a terminal after `prompt`, without echo when `secret`.
std::string readLine(const std::string& prompt, bool secret) {
    // The prompt goes to stderr so that stdout carries only the command's output. On piped input
    // no prompt is shown at all.
    const bool terminal = ::isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (terminal) {
        std::cerr << prompt << std::flush;
        // Echo is switched off only when the current terminal settings could be read, so that they
        // can be put back after the line.
        if (secret && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
    }
    std::string line;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    // The settings are restored and the newline printed even when getline failed. The newline
    // stands in for the user's Enter, which was not echoed.
    if (terminal && secret) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::cerr << "\n";
    }
    // End of input gives an empty line, which callers treat as nothing given.
    if (!read) line.clear();
    // A carriage return left by Windows line endings is dropped, so "secret\r\n" reads as
    // "secret".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string readPassword(const std::string& prompt) {
    std::string password = readLine(prompt, true);
    // An empty line or end of input is a usage error (exit 2), and no request is sent.
    if (password.empty())
        throw CommandFailure{kExitUsage, "no password given (type it, or pipe it to stdin)"};
    return password;
}

ServerManager& server(const AccountOptions& options) { return serverAt(options.server); }

template <class T, class Call> T await(Call call) { return awaitReply<T>(std::move(call)); }

// A reply that says "error" ends the command with the server's words.
data::JsonResponse checked(data::JsonResponse reply) {
    if (reply.status != data::ResponseStatus::kSuccess)
        throw CommandFailure{kExitFailure, reply.message.value_or("the server refused the request")};
    return reply;
}

std::string friendCodeOf(const data::JsonResponse& reply) {
    if (!reply.json) return {};
    // With exceptions off, bad JSON parses to a discarded value, which is not an object. A
    // missing, unparseable or non-object payload, or one without the key, therefore gives an empty
    // code.
    const auto inner = json::parse(*reply.json, nullptr, false);
    return inner.is_object() ? inner.value("friendRequestCode", "") : std::string();
}

void requireEmail(const AccountOptions& options) {
    // This is only a shape check: any non-empty text containing '@', such as "a@b", passes.
    if (options.email.empty() || options.email.find('@') == std::string::npos)
        throw CommandFailure{kExitUsage, "--email needs an e-mail address"};
}

void requireFriendId(const std::string& id) {
    // The id is rejected before any request is made, with exit 2.
    if (!data::ObjectID::isValid(id))
        throw CommandFailure{kExitUsage, "\"" + id + "\" is not a friend's id (24 hexadecimal digits)"};
}

void signUp(const AccountOptions& options) {
    // Every local check runs before the password is read, so a bad --email or --name fails without
    // a prompt.
    requireEmail(options);
    if (options.name.empty()) throw CommandFailure{kExitUsage, "--name needs a user name"};
    auto& manager = server(options);
    const std::string password = readPassword("Password: ");
    // Confirmation is asked only on a terminal, because piped input supplies the password once. A
    // mismatch exits 2 before anything is sent.
    if (::isatty(STDIN_FILENO) && readPassword("Password again: ") != password)
        throw CommandFailure{kExitUsage, "the passwords differ"};
    const auto reply = checked(await<data::JsonResponse>(
        [&](auto done) { manager.createAccount(options.email, options.name, password, done); }));
    std::cout << "Account created for " << reply.email.value_or(options.email) << " at " << manager.baseUrl()
              << "\nA verification link was sent to that address.\n";
    // The friend code is printed only when the reply carries one.
    if (const auto code = friendCodeOf(reply); !code.empty()) std::cout << "Friend code: " << code << "\n";
}

void login(const AccountOptions& options) {
    requireEmail(options);
    auto& manager = server(options);
    const std::string password = readPassword("Password: ");
    const auto reply =
        checked(await<data::JsonResponse>([&](auto done) { manager.login(options.email, password, done); }));
    // Name and e-mail come from the reply. The typed address stands in when the reply has none.
    std::cout << "Signed in as " << reply.name.value_or("") << " <" << reply.email.value_or(options.email)
              << "> at " << manager.baseUrl() << "\n";
}

void logout(const AccountOptions& options) {
    auto& manager = server(options);
    // Without a valid local token the command fails at once and nothing is sent.
    if (!manager.tokenValid()) throw CommandFailure{kExitFailure, "not signed in"};
    // The promise receives the ServerResult itself rather than going through await, so a failed
    // call can be reported with the wording below. get() waits for the callback.
    std::promise<ServerResult<data::JsonResponse>> promise;
    manager.logout(
        [&promise](ServerResult<data::JsonResponse> result) { promise.set_value(std::move(result)); });
    const auto result = promise.get_future().get();
    // The token is gone from this home either way, but a session the server did not end stays
    // valid there until it expires: that is a failure to report.
    if (!result.ok())
        throw CommandFailure{kExitFailure, "signed out here, but the server could not end the session: " +
                                               result.error().describe()};
    std::cout << "Signed out\n";
}

void whoami(const AccountOptions& options) {
    auto& manager = server(options);
    const auto reply = checked(await<data::JsonResponse>([&](auto done) { manager.getUser(done); }));
    // With --json the same fixed set of keys is printed every time. Absent fields become "" and a
    // missing verified becomes false.
    if (options.json) {
        std::cout << json{{"userId", reply.userId.value_or("")}, {"name", reply.name.value_or("")},
                          {"email", reply.email.value_or("")},   {"verified", reply.verified.value_or(false)},
                          {"friendCode", friendCodeOf(reply)},   {"server", manager.baseUrl()}}
                         .dump(2)
                  << "\n";
        return;
    }
    std::cout << "Name: " << reply.name.value_or("") << "\nE-mail: " << reply.email.value_or("")
              << "\nVerified: " << (reply.verified.value_or(false) ? "yes" : "no")
              << "\nFriend code: " << friendCodeOf(reply) << "\nServer: " << manager.baseUrl() << "\n";
}

// The options are taken by value because the e-mail may be filled in from the signed-in user. With
// neither an --email nor a signed-in user, requireEmail fails with exit 2.
void verify(AccountOptions options) {
    auto& manager = server(options);
    if (options.email.empty())
        if (auto user = manager.user()) options.email = user->email;
    requireEmail(options);
    checked(await<data::JsonResponse>([&](auto done) { manager.requestVerification(options.email, done); }));
    std::cout << "A verification link was sent to " << options.email << " (unless it is verified already)\n";
}

void resetPassword(const AccountOptions& options) {
    requireEmail(options);
    auto& manager = server(options);
    // The reset works in two steps. Without --set, the server mails a code and the follow-up
    // command is printed. With --set, that code and a new password are read and sent together with
    // the address.
    if (!options.setPassword) {
        checked(
            await<data::JsonResponse>([&](auto done) { manager.requestPasswordReset(options.email, done); }));
        std::cout << "A reset code was sent to " << options.email
                  << "\nThen run: velmora account reset-password --email " << options.email << " --set\n";
        return;
    }
    // The code is read like a password, without echo on a terminal.
    const std::string code = readLine("Reset code (the account= part of the link): ", true);
    if (code.empty()) throw CommandFailure{kExitUsage, "no reset code given"};
    const std::string password = readPassword("New password: ");
    checked(await<data::JsonResponse>(
        [&](auto done) { manager.resetPassword(code, password, options.email, done); }));
    std::cout << "Password changed; every session of the account has ended. Sign in again.\n";
}

void deleteAccount(const AccountOptions& options) {
    // The confirmation is checked before the server is even looked up, so without --yes nothing is
    // sent.
    if (!options.yes)
        throw CommandFailure{kExitUsage,
                             "deleting the account removes its friends and shared tracks: add --yes"};
    auto& manager = server(options);
    checked(await<data::JsonResponse>([&](auto done) { manager.deleteAccount(done); }));
    std::cout << "Account deleted\n";
}

void listFriends(const AccountOptions& options) {
    auto& manager = server(options);
    // This reply does not pass through checked. Missing fields become "" or false below.
    const auto reply = await<data::FriendsJsonResponse>([&](auto done) { manager.getFriends(done); });
    // Both outputs are built from this one array, so text and JSON show the same values. Of the
    // two flags, the text form shows only tracking.
    json out = json::array();
    for (const auto& f : reply.friends) {
        const auto data = f.friendData.value_or(data::FriendUserData{});
        out.push_back({{"id", f.friendID ? f.friendID->oid : ""},
                       {"name", data.userName.value_or("")},
                       {"email", data.email.value_or("")},
                       {"since", f.date ? f.date->date : ""},
                       {"tracking", data.isTracking.value_or(false)},
                       {"transmitting", data.isTransmittingLocation.value_or(false)}});
    }
    if (options.json) {
        std::cout << out.dump(2) << "\n";
        return;
    }
    if (out.empty()) std::cout << "No friends yet\n";
    for (const auto& f : out)
        std::cout << f["id"].get<std::string>() << "  " << f["name"].get<std::string>() << " <"
                  << f["email"].get<std::string>() << ">" << (f["tracking"].get<bool>() ? "  tracking" : "")
                  << "\n";
}

void listRequests(const AccountOptions& options) {
    auto& manager = server(options);
    const auto reply =
        await<data::FriendRequestsJsonResponse>([&](auto done) { manager.getFriendRequests(done); });
    json out = json::array();
    for (const auto& r : reply.friendRequests) {
        const auto data = r.friendData.value_or(data::FriendRequestUserData{});
        // A name or e-mail at the top of the request wins over the one inside friendData, which in
        // turn wins over "".
        out.push_back({{"id", r.friendID ? r.friendID->oid : ""},
                       {"name", r.friendName.value_or(data.userName.value_or(""))},
                       {"email", r.friendEmail.value_or(data.email.value_or(""))},
                       {"date", r.date ? r.date->date : ""}});
    }
    if (options.json) {
        std::cout << out.dump(2) << "\n";
        return;
    }
    if (out.empty()) std::cout << "No friend requests\n";
    for (const auto& r : out)
        std::cout << r["id"].get<std::string>() << "  " << r["name"].get<std::string>() << " <"
                  << r["email"].get<std::string>() << ">  " << r["date"].get<std::string>() << "\n";
}

void friendAction(const AccountOptions& options, const std::string& action) {
    auto& manager = server(options);
    // A friend code is checked only for being non-empty and at most 64 characters long.
    if (action == "request") {
        if (options.argument.empty() || options.argument.size() > 64)
            throw CommandFailure{kExitUsage, "a friend code is what the other user's whoami shows"};
        checked(
            await<data::JsonResponse>([&](auto done) { manager.sendFriendRequest(options.argument, done); }));
        std::cout << "Friend request sent\n";
        return;
    }
    // Every other action takes a friend's id, which must be valid before any request is made.
    requireFriendId(options.argument);
    if (action == "accept") {
        checked(await<data::JsonResponse>(
            [&](auto done) { manager.acceptFriendRequest(options.argument, done); }));
        std::cout << "Friend request accepted\n";
    } else if (action == "decline") {
        checked(await<data::JsonResponse>(
            [&](auto done) { manager.declineFriendRequest(options.argument, done); }));
        std::cout << "Friend request declined\n";
    } else {
        checked(await<data::JsonResponse>([&](auto done) { manager.removeFriend(options.argument, done); }));
        std::cout << "Friend removed\n";
    }
}

// Each leaf gets its own --server option, and all of them write into the same options.server.
CLI::App* leaf(CLI::App* group, const char* name, const char* help, AccountOptions& options) {
    auto* command = group->add_subcommand(name, help);
    command->add_option(
        "--server", options.server,
        "Account server address (default: the one signed in to, else http://127.0.0.1:8080/)");
    return command;
}

} // namespace

void addAccountCommands(CLI::App& app, AppContext& context) {
    (void)context;
    // The options are held by shared_ptr because CLI11 runs the callbacks during parsing, after
    // this function has returned. Each callback keeps a copy of the pointer, while the options
    // themselves are bound through the plain reference `o`.
    auto options = std::make_shared<AccountOptions>();
    auto& o = *options;
    auto* account = app.add_subcommand("account", "Sign up, sign in and manage the Velmora Live account")
                        ->require_subcommand(1);
    auto* signup = leaf(account, "signup", "Create an account (password from the terminal or stdin)", o);
    signup->add_option("--email", o.email, "E-mail address")->required();
    signup->add_option("--name", o.name, "User name friends see")->required();
    // A callback runs only for the subcommand given, after its options have been parsed into the
    // shared struct.
    signup->callback([options] { signUp(*options); });
    auto* signin = leaf(account, "login", "Sign in (password from the terminal or stdin)", o);
    signin->add_option("--email", o.email, "E-mail address")->required();
    signin->callback([options] { login(*options); });
    leaf(account, "logout", "Sign out here and end the session on the server", o)->callback([options] {
        logout(*options);
    });
    auto* who = leaf(account, "whoami", "Show the signed-in account", o);
    who->add_flag("--json", o.json, "Machine-readable output");
    who->callback([options] { whoami(*options); });
    auto* verifyCommand = leaf(account, "verify", "Send a new verification link", o);
    verifyCommand->add_option("--email", o.email, "E-mail address (default: the signed-in one)");
    verifyCommand->callback([options] { verify(*options); });
    auto* reset = leaf(account, "reset-password", "Ask for a reset code, or with --set use it", o);
    reset->add_option("--email", o.email, "E-mail address")->required();
    reset->add_flag("--set", o.setPassword, "Read the reset code and the new password and set it");
    reset->callback([options] { resetPassword(*options); });
    auto* remove = leaf(account, "delete", "Delete the account with its friends and shared tracks", o);
    remove->add_flag("--yes", o.yes, "Confirm the deletion");
    remove->callback([options] { deleteAccount(*options); });

    auto* friends =
        app.add_subcommand("friends", "Friends of the Velmora Live account")->require_subcommand(1);
    auto* list = leaf(friends, "list", "List friends", o);
    list->add_flag("--json", o.json, "Machine-readable output");
    list->callback([options] { listFriends(*options); });
    auto* requests = leaf(friends, "requests", "List friend requests received", o);
    requests->add_flag("--json", o.json, "Machine-readable output");
    requests->callback([options] { listRequests(*options); });
    auto* request = leaf(friends, "request", "Send a friend request to the owner of a friend code", o);
    request->add_option("CODE", o.argument, "The friend code")->required();
    request->callback([options] { friendAction(*options, "request"); });
    for (const auto& [name, help] :
         {std::pair{"accept", "Accept a friend request"}, std::pair{"decline", "Decline a friend request"},
          std::pair{"remove", "Remove a friend"}}) {
        auto* command = leaf(friends, name, help, o);
        command->add_option("ID", o.argument, "The friend's id (friends list, friends requests)")->required();
        // The action is copied into a std::string, so each callback carries its own name.
        command->callback([options, action = std::string(name)] { friendAction(*options, action); });
    }
}

} // namespace velmora::cli
