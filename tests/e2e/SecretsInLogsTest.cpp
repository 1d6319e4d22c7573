// A whole day's use of the host (sign-in, owner session with a file, a guest through an invitation) leaves
// a history in its log and none of its secrets: no token, key, proof or password in what the host wrote.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <chrono>
#include <fstream>
#include <regex>
#include <set>

#include "E2eSystem.h"
#include "app/base/Base64.h"
#include "support/WaitUntil.h"

namespace halvex::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every string of at least 8 bytes inside `value`.
void collectStrings(const boost::json::value& value, std::set<std::string>& into) {
    if (value.is_string() && value.as_string().size() >= 8) {
        into.emplace(value.as_string());
    } else if (value.is_object()) {
        for (const auto& [key, item] : value.as_object()) {
            collectStrings(item, into);
        }
    } else if (value.is_array()) {
        for (const auto& item : value.as_array()) {
            collectStrings(item, into);
        }
    }
}

// What the host keeps in its keychain: the grant's tokens, the identity's key and certificate, passwords.
std::set<std::string> keychainSecrets(const fs::path& file) {
    std::set<std::string> secrets;
    auto document = boost::json::parse(fileText(file));
    for (const auto& item : document.at("items").as_array()) {
        std::string encoded(item.at("data").as_string());
        secrets.insert(encoded);
        auto data = Base64::decode(encoded);
        if (!data) {
            continue;
        }
        std::string text(data->begin(), data->end());
        boost::system::error_code error;
        auto parsed = boost::json::parse(text, error);
        if (error) {
            secrets.insert(text);
        } else {
            collectStrings(parsed, secrets);
        }
    }
    return secrets;
}

TEST(SecretsInLogsTest, AWholeDayLeavesAHistoryAndNoSecretInTheHostsLogs) {
    E2eSystem system;
    auto home = system.root / "home";

    // The owner sends a file and takes one; its viewer leaves once it has the host's.
    auto file = system.root / "notas.txt";
    std::ofstream(file) << "notas da reuniao\n";
    auto reply = system.root / "resposta.txt";
    std::ofstream(reply) << "resposta\n";
    auto ownerLog = system.root / "owner.log";
    auto owner = system.startViewer(
        {"--send-file", file.string(), "--accept-files", (system.root / "inbox").string(), "--timeout", "60"},
        ownerLog);
    ASSERT_TRUE(system.hostPrinted("file-offer: notas.txt 17")) << fileText(ownerLog);
    auto accept = system.host({"--accept-file"});
    EXPECT_EQ(accept.status, 0) << accept.output;
    ASSERT_TRUE(waitUntil([&] { return fs::exists(home / "Downloads/Halvex Remote/notas.txt"); }, 30s));
    auto send = system.host({"--send-file", reply.string()});
    EXPECT_EQ(send.status, 0) << send.output;
    EXPECT_EQ(owner->wait(30s), 0) << fileText(ownerLog);

    // A guest, whose session the host ends.
    auto invite = system.host({"--invite"});
    std::smatch match;
    ASSERT_TRUE(std::regex_search(invite.output, match,
                                  std::regex("^invite: ([A-Z2-7]+) ([A-Z2-7]+) ", std::regex::multiline)))
        << invite.output;
    std::string password = match[2];
    auto guestLog = system.root / "guest.log";
    auto guest = system.startViewer({"--kind", "guest", "--invite", match[1], "--password", password,
                                     "--frames", "1000000", "--timeout", "60"},
                                    guestLog);
    auto log = home / ".local/state/halvex-remote/halvex-remote.log";
    ASSERT_TRUE(waitUntil(
        [&] { return fileText(log).find("Sessão iniciada: convidado.") != std::string::npos; }, 30s))
        << fileText(guestLog);
    auto ended = system.host({"--end-session"});
    EXPECT_EQ(ended.status, 0) << ended.output;
    EXPECT_NE(ended.output.find("status: Disponível pela internet\n"), std::string::npos) << ended.output;
    EXPECT_EQ(guest->wait(30s), 6) << fileText(guestLog);

    ASSERT_TRUE(waitUntil(
        [&] { return fileText(log).find("Sessão encerrada: convidado") != std::string::npos; }, 30s))
        << fileText(log);
    auto history = fileText(log);
    for (const auto* line :
         {"info [general] Conta conectada: demo@halvex.test.", "Sessão iniciada: iPad do dono.",
          "Arquivo recebido: ", "Arquivo enviado: resposta.txt.", "Sessão encerrada: iPad do dono, ",
          "Sessão iniciada: convidado."}) {
        EXPECT_NE(history.find(line), std::string::npos) << line << "\n" << history;
    }

    auto secrets = keychainSecrets(home / ".local/share/halvex-remote/keychain.json");
    ASSERT_GE(secrets.size(), 3u) << "the grant's tokens and the identity at least";
    secrets.insert(password);
    // Everything the host wrote: its log file, its standard output, and the answers of its commands but the
    // one whose job is to hand out the password.
    std::string written = history + fileText(system.root / "host.log");
    for (const auto& entry : fs::directory_iterator(system.root)) {
        auto name = entry.path().filename().string();
        if (name.starts_with("command-") && fileText(entry.path()) != invite.output) {
            written += fileText(entry.path());
        }
    }
    for (const auto& secret : secrets) {
        EXPECT_EQ(written.find(secret), std::string::npos)
            << "a secret of " << secret.size() << " bytes is in the logs";
    }
}

}  // namespace
}  // namespace halvex::test
