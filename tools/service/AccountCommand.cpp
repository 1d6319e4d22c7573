/*
 * Runs one account action per call and turns its outcome into an exit status. accountCommand looks
 * the action up by name, parse sorts the remaining words into Arguments, and the action opens the
 * database, finds the account by e-mail where it needs one, then changes or prints it. Failures
 * travel as exceptions: std::invalid_argument means wrong arguments and becomes 2, while other
 * standard exceptions become 1. A helper must therefore throw the type that matches the status it
 * wants.
 */
#include "tools/service/AccountCommand.h"

#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "app/base/ErrorText.h"
#include "app/base/Uuid.h"
#include "tools/service/Passwords.h"
#include "tools/service/PostgresStore.h"
#include "tools/service/ServiceState.h"
#include "tools/service/SqliteStore.h"
#include "tools/service/Totp.h"

extern char** environ;

namespace halvex::service {

namespace {

constexpr std::string_view usage =
    "Usage: halvex-service account ACTION --database FILE|URL [OPTIONS]\n"
    "Manages the accounts kept in the service's database (the SQLite file or postgresql:// address the\n"
    "service is given with --database). Passwords are never taken from the command line.\n"
    "\n"
    "  add --name NAME --email EMAIL [--password-file FILE]\n"
    "      a new account; without --password-file the password is asked on the terminal\n"
    "  password --email EMAIL [--password-file FILE]\n"
    "      a new password; the account's tokens stop working\n"
    "  remove --email EMAIL\n"
    "      the account with its tokens and computers\n"
    "  list\n"
    "      every account: id, e-mail, name, second factor, created, last sign-in\n"
    "  second-factor --email EMAIL [--off]\n"
    "      a new TOTP secret, printed as an otpauth:// address (and a QR code when qrencode is\n"
    "      installed) for an authenticator; the page then asks for its 6-digit code. --off removes it\n"
    "\n"
    "  computers --email EMAIL [--remove ID]\n"
    "      the account's computers: id, name, key fingerprint, last seen; --remove forgets one, so that\n"
    "      a computer whose keys were reset registers again under that id\n"
    "\n"
    "EMAIL may also be given alone, as in `account second-factor --database FILE ana@example.com`.\n"
    "Exit status: 0 done, 1 the action could not be done, 2 wrong arguments.\n";

// An empty optional means the option was not given. Only the database is required by parse; each
// action checks the rest of what it needs.
struct Arguments {
    std::optional<std::string> database;
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::string> passwordFile;
    std::optional<std::string> removed;
    bool off = false;
};

Arguments parse(const std::vector<std::string>& given) {
    Arguments arguments;
    // Each option that takes a value points at the field it fills, so a new one needs just a field
    // and an entry here. An option given twice keeps its last value.
    std::map<std::string, std::optional<std::string>*> valued{{"--database", &arguments.database},
                                                              {"--name", &arguments.name},
                                                              {"--email", &arguments.email},
                                                              {"--password-file", &arguments.passwordFile},
                                                              {"--remove", &arguments.removed}};
    // given[0] is the action's name, so the options start at 1.
    for (std::size_t index = 1; index < given.size(); ++index) {
        auto option = given[index];
        std::optional<std::string> inline_;
        // Lets --name=Ana stand for --name Ana. Only the first equals sign splits, so
        // --password-file=a=b gives the value a=b, and a word without leading dashes stays whole.
        if (auto equals = option.find('='); option.starts_with("--") && equals != std::string::npos) {
            inline_ = option.substr(equals + 1);
            option.resize(equals);
        }
        // --off takes no value: --off=1 fails this test, is not in the map either and ends as an
        // unknown argument.
        if (option == "--off" && !inline_) {
            arguments.off = true;
        } else if (auto found = valued.find(option); found != valued.end()) {
            // The separate form takes the next word whatever it looks like, so --name --off makes
            // "--off" the name. Only the end of the list counts as a missing value.
            if (!inline_ && index + 1 == given.size()) {
                throw std::invalid_argument(option + " needs a value.");
            }
            *found->second = inline_ ? *inline_ : given[++index];
        } else if (!option.starts_with("-") && !arguments.email) {
            // A bare word is the e-mail only while none is set; a second one, or one after
            // --email, is refused as unknown.
            arguments.email = option;
        } else {
            throw std::invalid_argument("unknown argument \"" + given[index] + "\".");
        }
    }
    if (!arguments.database) {
        throw std::invalid_argument(
            "--database names the service's database (a SQLite file or postgresql:// address).");
    }
    return arguments;
}

std::string required(const std::optional<std::string>& value, const std::string& option) {
    // --name= yields an empty string, which is refused just like a missing option.
    if (!value || value->empty()) {
        throw std::invalid_argument(option + " is needed for this action.");
    }
    return *value;
}

std::unique_ptr<ServiceStore> openDatabase(const Arguments& arguments) {
    // openStore needs a place for this pointer; the actions work through ServiceStore alone and
    // never read it.
    PostgresStore* shared = nullptr;
    // One command, one statement at a time.
    return openStore(arguments.database, 1, shared);
}

// The first line of the file, or the terminal's answers with echo off, asked twice.
std::string newPassword(const Arguments& arguments) {
    // Only the hash leaves this function. The plain text is overwritten with sodium_memzero, which
    // the compiler may not drop as it could an ordinary clearing of a dying buffer.
    std::string password;
    if (arguments.passwordFile) {
        std::ifstream in(*arguments.passwordFile);
        if (!in) {
            throw std::runtime_error("the password file " + *arguments.passwordFile + " cannot be read.");
        }
        // getline drops the line feed, so a file may end with or without one. An empty file gives
        // an empty password, which goes through the same refusal check as a typed one.
        std::getline(in, password);
    } else {
        // Opening the terminal device itself keeps the questions working when standard input or
        // output is redirected. The streams carry the text; fd serves the termios calls, whose
        // settings belong to the terminal and so hold for the streams too.
        std::ifstream terminal("/dev/tty");
        std::ofstream prompt("/dev/tty");
        termios saved{};
        int fd = ::open("/dev/tty", O_RDONLY);
        if (!terminal || !prompt || fd < 0 || ::tcgetattr(fd, &saved) != 0) {
            if (fd >= 0) {
                ::close(fd);
            }
            throw std::runtime_error("no terminal to ask the password on: give --password-file FILE.");
        }
        auto quiet = saved;
        // Only echo is switched off, so line editing still works. TCSAFLUSH also discards what was
        // typed before the prompt, and saved restores the terminal afterwards.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
        std::string again;
        prompt << "Password: " << std::flush;
        std::getline(terminal, password);
        // The operator's Enter is not echoed either, hence the line break that opens this prompt.
        prompt << "\nThe same password again: " << std::flush;
        std::getline(terminal, again);
        prompt << std::endl;
        ::tcsetattr(fd, TCSAFLUSH, &saved);
        ::close(fd);
        // The comparison has to come before the wipe, which overwrites again.
        bool same = password == again;
        sodium_memzero(again.data(), again.size());
        if (!same) {
            sodium_memzero(password.data(), password.size());
            throw std::runtime_error("the two passwords differ; nothing was changed.");
        }
    }
    // Passwords from the file and from the terminal meet here, so both obey the same rules before
    // anything is hashed or stored.
    if (auto refused = Passwords::refusal(password)) {
        sodium_memzero(password.data(), password.size());
        throw std::runtime_error(*refused + "; nothing was changed.");
    }
    auto hash = Passwords::hash(password);
    sodium_memzero(password.data(), password.size());
    return hash;
}

std::string emailOf(const Arguments& arguments) {
    // Adding and looking up both pass through here, so they use the same normalised form of an
    // address.
    auto email = normalEmail(required(arguments.email, "--email"));
    auto at = email.find('@');
    // A check of shape only. "@x" fails because the sign is at 0, and "ana@" because its sign is
    // at 3 and 3 + 1 is the size, 4.
    if (email.size() > 254 || at == std::string::npos || at == 0 || at + 1 == email.size() ||
        email.find_first_of(" \t\r\n<>\"") != std::string::npos) {
        throw std::invalid_argument("--email needs an e-mail address, not \"" + email + "\".");
    }
    return email;
}

Account existing(ServiceStore& store, const Arguments& arguments) {
    auto email = emailOf(arguments);
    auto found = store.accountByEmail(email);
    // The arguments were well formed, so this is a runtime_error and status 1; a malformed address
    // has already failed in emailOf with status 2.
    if (!found) {
        throw std::runtime_error("no account has the e-mail " + email + ".");
    }
    return *found;
}

// The Z in the text promises UTC, which is why gmtime_r is used and not the local time: a time_t
// of 0 reads 1970-01-01T00:00:00Z on every machine.
std::string timeText(std::optional<std::chrono::system_clock::time_point> time) {
    if (!time) {
        return "never";
    }
    auto seconds = std::chrono::system_clock::to_time_t(*time);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    std::ostringstream text;
    text << std::put_time(&utc, "%Y-%m-%dT%H:%M:%SZ");
    return text.str();
}

// The address as a QR code on the terminal, when qrencode is installed; silent otherwise.
void showQrCode(const std::string& address) {
    // The "--" ends qrencode's options, so the address cannot be taken for one. argv points into
    // these strings, so words must stay unchanged until the spawn is done.
    std::vector<std::string> words{"qrencode", "-t", "ANSIUTF8", "--", address};
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    // The spawned program finds the end of its arguments by this null pointer.
    argv.push_back(nullptr);
    pid_t child = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // qrencode's own complaint would say less than "not installed": its absence is no failure.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (::posix_spawnp(&child, "qrencode", &actions, nullptr, argv.data(), environ) == 0) {
        // Waiting lets the code appear in full before the command goes on, and reaps the child.
        // Its status is not looked at, since the caller has already printed the address as text.
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

int add(const Arguments& arguments) {
    // The arguments are checked before the database is opened, and it is opened before the
    // password is asked, so nobody types a password for a command that has already failed.
    auto email = emailOf(arguments);
    auto name = required(arguments.name, "--name");
    auto store = openDatabase(arguments);
    Account account{
        0, name, email, newPassword(arguments), std::nullopt, std::chrono::system_clock::now(), std::nullopt};
    // The store's answer alone decides whether the e-mail is taken; there is no separate lookup
    // beforehand that another process could overtake.
    if (!store->addAccount(account)) {
        throw std::runtime_error("an account with the e-mail " + email + " exists already.");
    }
    std::cout << "account " << account.id << " added: " << email << "\n";
    return 0;
}

int password(const Arguments& arguments) {
    auto store = openDatabase(arguments);
    // Finding the account first makes a mistyped e-mail fail before the password is asked.
    auto account = existing(*store, arguments);
    store->setPassword(account.id, newPassword(arguments));
    std::cout << "the password of " << account.email << " changed; its tokens no longer work\n";
    return 0;
}

int remove(const Arguments& arguments) {
    auto store = openDatabase(arguments);
    auto account = existing(*store, arguments);
    // account is a copy of the record, so its id and e-mail can still be printed after the
    // removal.
    store->removeAccount(account.id);
    std::cout << "account " << account.id << " (" << account.email << ") removed\n";
    return 0;
}

int list(const Arguments& arguments) {
    auto store = openDatabase(arguments);
    std::cout << "id\temail\tname\tsecond factor\tcreated\tlast sign-in\n";
    for (const auto& account : store->accounts()) {
        // One line per account with tabs between the columns, in the header's order. Of the second
        // factor only its presence is shown, not the secret.
        std::cout << account.id << '\t' << account.email << '\t' << account.name << '\t'
                  << (account.secondFactor ? "yes" : "no") << '\t' << timeText(account.created) << '\t'
                  << timeText(account.lastSignIn) << '\n';
    }
    return 0;
}

int secondFactor(const Arguments& arguments) {
    auto store = openDatabase(arguments);
    auto account = existing(*store, arguments);
    if (arguments.off) {
        store->setSecondFactor(account.id, std::nullopt);
        std::cout << account.email << " signs in with its password alone\n";
        return 0;
    }
    // Each run without --off stores a new secret. It is stored before it is shown, so a failed
    // write throws before an address the database does not know is printed.
    auto secret = totp::newSecret();
    store->setSecondFactor(account.id, secret);
    auto address = totp::enrollment(secret, account.email, "Halvex Remote");
    // std::endl flushes the address before qrencode, a separate process, writes to the same
    // output.
    std::cout << "Enroll this address in the authenticator; the sign-in page asks for its code from now on:\n"
              << address << std::endl;
    showQrCode(address);
    return 0;
}

int computers(const Arguments& arguments) {
    auto store = openDatabase(arguments);
    auto account = existing(*store, arguments);
    if (arguments.removed) {
        // The id is parsed and written out again, so the store is asked for uuidLowerText's form
        // and not for the text as typed.
        auto id = parseUuid(*arguments.removed);
        if (!id) {
            throw std::invalid_argument("--remove needs a computer's id, not \"" + *arguments.removed +
                                        "\".");
        }
        // The account's id goes along with the computer's; a false answer becomes status 1.
        if (!store->removeMac(uuidLowerText(*id), account.id)) {
            throw std::runtime_error(account.email + " has no computer " + *arguments.removed + ".");
        }
        std::cout << "computer " << uuidText(*id) << " of " << account.email << " removed\n";
        return 0;
    }
    std::cout << "id\tname\tfingerprint\tlast seen\n";
    for (const auto& mac : store->macsOf(account.id)) {
        // Relies on stored ids being well-formed UUIDs, as the parsed value is used directly.
        std::cout << uuidText(*parseUuid(mac.id)) << '\t' << mac.name << '\t' << mac.fingerprint << '\t'
                  << timeText(mac.lastSeen) << '\n';
    }
    return 0;
}

// Each action by its name; one that other parts of the service bring is added here.
const std::map<std::string, std::function<int(const Arguments&)>, std::less<>>& actions() {
    // Built on the first call and kept, so the reference and the iterators found in it stay valid.
    static const std::map<std::string, std::function<int(const Arguments&)>, std::less<>> all{
        {"add", add},   {"password", password},          {"remove", remove},
        {"list", list}, {"second-factor", secondFactor}, {"computers", computers}};
    return all;
}

}  // namespace

int accountCommand(const std::vector<std::string>& given) {
    // Giving no action prints the same help as --help but counts as wrong arguments. The empty
    // test must come first, because front needs an element.
    if (given.empty() || given.front() == "--help") {
        std::cout << usage;
        return given.empty() ? 2 : 0;
    }
    auto action = actions().find(given.front());
    try {
        // Tested inside the try, so an unknown action is reported like other wrong arguments, and
        // before the iterator is used.
        if (action == actions().end()) {
            throw std::invalid_argument("unknown action \"" + given.front() + "\".");
        }
        return action->second(parse(given));
    } catch (const std::invalid_argument& error) {
        // std::invalid_argument is a std::exception too, so this handler must stay ahead of the
        // general one or wrong arguments would end with status 1.
        std::cerr << "halvex-service account: " << error.what()
                  << "\nhalvex-service account --help lists the actions and their options." << std::endl;
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "halvex-service account: " << errorText(error) << std::endl;
        return 1;
    }
}

}  // namespace halvex::service
