#include "tools/service/ServiceOptions.h"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>

#include <charconv>
#include <limits>
#include <stdexcept>

namespace halvex::service {

namespace {

template <typename Int>
Int number(const std::string& option, const std::string& text, Int minimum,
           Int maximum = std::numeric_limits<Int>::max()) {
    Int value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < minimum ||
        value > maximum) {
        throw std::invalid_argument(option + " needs a whole number from " + std::to_string(minimum) +
                                    " to " + std::to_string(maximum) + ", not \"" + text + "\".");
    }
    return value;
}

User userOf(const std::string& text) {
    auto first = text.find(':');
    auto second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos || second == first + 1 || second + 1 == text.size()) {
        throw std::invalid_argument("--user needs ID:NAME:EMAIL, not \"" + text + "\".");
    }
    return User{number<std::int64_t>("--user", text.substr(0, first), 1),
                text.substr(first + 1, second - first - 1), text.substr(second + 1)};
}

// A lifetime in seconds: at least one, at most a year.
constexpr int longestLifetime = 365 * 24 * 3600;

// An http or https base address without query or fragment, without its trailing slash.
std::string issuerOf(const std::string& text) {
    auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https") || !parsed->has_authority() ||
        parsed->host().empty() || parsed->has_query() || parsed->has_fragment() || parsed->has_userinfo()) {
        throw std::invalid_argument("--issuer needs an http or https address without query, not \"" + text +
                                    "\".");
    }
    auto issuer = text;
    while (issuer.ends_with('/')) {
        issuer.pop_back();
    }
    return issuer;
}

}  // namespace

const ProgramHelp& ServiceOptions::description() {
    static const ProgramHelp text{
        "halvex-service",
        "The account and relay service of Halvex Remote: accounts with passwords and a second factor in its "
        "database, the sign-in page, presence and relay. `halvex-service account ACTION --database FILE|URL "
        "…` adds, changes, lists and removes the accounts (`halvex-service account --help`).",
        {
            {"--address", "ADDRESS", "the IP address to listen on (default 127.0.0.1)"},
            {"--port", "PORT", "port to listen on, 0 to 65535 (0: any free one; default 8765)"},
            {"--user", "ID:NAME:EMAIL",
             "a development account without password, for --auto-approve (repeatable; with --auto-approve "
             "the default is 1:Conta de desenvolvimento:dev@halvex.test)"},
            {"--auto-approve", "",
             "development only, on a loopback --address: the sign-in page signs in a --user account at once "
             "(the one its login_hint names, else the first)"},
            {"--trusted-proxy", "ADDRESS",
             "a proxy in front of the service (repeatable): on its connections, X-Forwarded-For and "
             "X-Real-IP name the client"},
            {"--token-lifetime", "S", "lifetime of access tokens in seconds, 1 to 31536000 (default 3600)"},
            {"--invite-lifetime", "S", "lifetime of invitations in seconds, 1 to 31536000 (default 1800)"},
            {"--database", "FILE|URL",
             "keep the state in the SQLite file FILE, or in PostgreSQL at a postgresql:// URL (default: in "
             "memory)"},
            {"--state", "FILE", "the former name of --database; a JSON state file there is imported once"},
            {"--database-connections", "N",
             "connections to a PostgreSQL database, 1 to 64; one host's statements always take the same one "
             "(default 4)"},
            {"--certificate", "FILE", "PEM certificate chain: serve https and wss (with --private-key)"},
            {"--private-key", "FILE", "PEM private key of the certificate"},
            {"--issuer", "URL",
             "the base address that tokens and sign-ins name (default the listening address)"},
            {"--refresh-lifetime", "DAYS",
             "days after which a refresh token that was not used stops working, 1 to 3650 (default 60)"},
            {"--max-computers", "N",
             "computers an account may have at once; a new one beyond them is refused (default 20)"},
            {"--computer-lifetime", "DAYS",
             "days after which a computer that has not been seen is removed, 1 to 3650 (default 90)"},
            {"--max-connections", "N",
             "connections held at once, beyond which new ones get 503 (default the descriptor limit less "
             "64 and 3 for each thread)"},
            {"--max-connections-per-address", "N",
             "connections held at once from one client address (default 256)"},
            {"--idle-timeout", "S", "seconds a connection has to send a complete request (default 10)"},
            {"--drain-grace", "S",
             "on SIGTERM, seconds that running relays may go on, 0 to 3600 (default 20)"},
            {"--threads", "N",
             "threads serving the connections, 1 to 1024 (default one for each core the service may use)"},
            {"--help", "", "print this help and exit"},
            {"--version", "", "print the version and exit"},
        },
        {
            {0, "stopped by SIGINT or SIGTERM"},
            {1, "the listener failed"},
            {2, "invalid options, or the service could not start"},
        },
        ProgramHelp::Language::english,
    };
    return text;
}

namespace {

boost::asio::ip::address addressOf(const std::string& option, const std::string& value) {
    boost::system::error_code error;
    auto address = boost::asio::ip::make_address(value, error);
    if (error) {
        throw std::invalid_argument(option + " needs an IP address, not \"" + value + "\".");
    }
    return address;
}

// Sets the option that takes a value.
void take(ServiceOptions& options, const std::string& option, const std::string& value) {
    if (option == "--port") {
        options.port = number<unsigned short>(option, value, 0);
    } else if (option == "--address") {
        addressOf(option, value);
        options.address = value;
    } else if (option == "--trusted-proxy") {
        options.trustedProxies.push_back(addressOf(option, value));
    } else if (option == "--user") {
        options.users.push_back(userOf(value));
    } else if (option == "--token-lifetime") {
        options.tokenLifetime = std::chrono::seconds(number<int>(option, value, 1, longestLifetime));
    } else if (option == "--invite-lifetime") {
        options.inviteLifetime = std::chrono::seconds(number<int>(option, value, 1, longestLifetime));
    } else if (option == "--database" || option == "--state") {
        // --state is the name of earlier versions, whose JSON file the store imports.
        options.database = value;
    } else if (option == "--database-connections") {
        options.databaseConnections = number<std::size_t>(option, value, 1, 64);
    } else if (option == "--issuer") {
        options.issuer = issuerOf(value);
    } else if (option == "--refresh-lifetime") {
        options.refreshLifetime = std::chrono::days(number<int>(option, value, 1, 3650));
    } else if (option == "--max-computers") {
        options.maxComputers = number<std::size_t>(option, value, 1);
    } else if (option == "--computer-lifetime") {
        options.computerLifetime = std::chrono::days(number<int>(option, value, 1, 3650));
    } else if (option == "--max-connections") {
        options.maxConnections = number<std::size_t>(option, value, 1);
    } else if (option == "--max-connections-per-address") {
        options.maxConnectionsPerAddress = number<std::size_t>(option, value, 1);
    } else if (option == "--certificate") {
        options.certificate = value;
    } else if (option == "--private-key") {
        options.privateKey = value;
    } else if (option == "--drain-grace") {
        options.drainGrace = std::chrono::seconds(number<int>(option, value, 0, 3600));
    } else if (option == "--threads") {
        options.threads = number<std::size_t>(option, value, 1, 1024);
    } else if (option == "--idle-timeout") {
        options.idleTimeout = std::chrono::seconds(number<int>(option, value, 1));
    } else {
        throw std::invalid_argument("unknown option \"" + option + "\".");
    }
}

// What holds only of the options together; the default development account for --auto-approve.
void checkTogether(ServiceOptions& options) {
    for (std::size_t index = 0; index < options.users.size(); ++index) {
        for (std::size_t other = 0; other < index; ++other) {
            if (options.users[index].id == options.users[other].id) {
                throw std::invalid_argument("--user " + std::to_string(options.users[index].id) +
                                            " is given twice.");
            }
        }
    }
    if (options.certificate.has_value() != options.privateKey.has_value()) {
        throw std::invalid_argument("--certificate and --private-key go together.");
    }
    if (options.autoApprove && !boost::asio::ip::make_address(options.address).is_loopback()) {
        throw std::invalid_argument(
            "--auto-approve signs in without a password: it is refused unless --address is a loopback one.");
    }
    if (options.users.empty() && options.autoApprove) {
        options.users.push_back(User{1, "Conta de desenvolvimento", "dev@halvex.test"});
    }
}

}  // namespace

ServiceOptions ServiceOptions::parse(const std::vector<std::string>& given) {
    auto arguments = description().expand(given);
    ServiceOptions options;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const auto& option = arguments[index];
        if (option == "--auto-approve") {
            options.autoApprove = true;
            continue;
        }
        if (option == "--help" || option == "--version") {
            (option == "--help" ? options.help : options.version) = true;
            continue;
        }
        if (index + 1 == arguments.size()) {
            throw std::invalid_argument("unknown option or missing value: \"" + option + "\".");
        }
        take(options, option, arguments[++index]);
    }
    checkTogether(options);
    return options;
}

}  // namespace halvex::service
