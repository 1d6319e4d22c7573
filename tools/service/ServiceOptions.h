#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "app/base/ProgramHelp.h"
#include "tools/service/ServiceRecords.h"

namespace halvex::service {

struct ServiceOptions {
    // The address to listen on: loopback unless the service faces the network itself.
    std::string address = "127.0.0.1";
    unsigned short port = 8765;
    // Development accounts without a password, signed in by --auto-approve; the accounts of the internet
    // are those of the database.
    std::vector<User> users;
    bool autoApprove = false;
    // The proxies whose X-Forwarded-For and X-Real-IP name the client.
    std::vector<boost::asio::ip::address> trustedProxies;
    std::chrono::seconds tokenLifetime{3600};
    std::chrono::seconds inviteLifetime{1800};
    // A refresh token not used for this long stops working, with its family.
    std::chrono::seconds refreshLifetime = std::chrono::days(60);
    // Computers an account may have, and how long one that is not seen stays.
    std::size_t maxComputers = 20;
    std::chrono::seconds computerLifetime = std::chrono::days(90);
    // Where hosts and tokens are kept: a postgresql:// address or a SQLite file; in memory only when not
    // given.
    std::optional<std::string> database;
    // Connections to a PostgreSQL database, each running its calls one at a time.
    std::size_t databaseConnections = 4;
    // `--help` or `--version`: print and leave.
    bool help = false;
    bool version = false;
    // The base address that tokens, clients and redirects name; the listening address when not given.
    std::optional<std::string> issuer;
    // Client connections held at once; without it, what the descriptor limit leaves after a reserve for the
    // listener, the database and the log.
    std::optional<std::size_t> maxConnections;
    std::size_t maxConnectionsPerAddress = 256;
    // How long a connection may take to send a complete request.
    std::chrono::seconds idleTimeout{10};
    // How long the relays running when SIGTERM arrives may go on before the node ends them.
    std::chrono::seconds drainGrace{20};
    // Threads that serve the connections; without it, one for each core the process may run on. The
    // node's state and its database run on one more.
    std::optional<std::size_t> threads;
    // PEM files of the certificate chain and its key, for serving https and wss without a proxy.
    std::optional<std::filesystem::path> certificate;
    std::optional<std::filesystem::path> privateKey;

    // std::invalid_argument with a sentence naming the bad option. Also takes `--option=value`.
    static ServiceOptions parse(const std::vector<std::string>& arguments);
    static const ProgramHelp& description();
};

}  // namespace halvex::service
