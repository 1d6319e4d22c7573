/*
 * Runs a real nginx on loopback in front of test nodes, using the site file named by
 * HALVEX_NGINX_SITE after adapting it to the test. The constructor makes a private folder, writes
 * nginx.conf there with the text from siteFor, starts the process and blocks until the port
 * accepts connections. The destructor stops the process and deletes the folder. siteFor edits the
 * site by matching single lines, so its result depends on how that file is laid out.
 */
#include "NginxFront.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "support/WaitUntil.h"

namespace halvex::test {

namespace fs = std::filesystem;

namespace {

constexpr auto perlModule = "/usr/lib/nginx/modules/ngx_http_perl_module.so";

}  // namespace

// The address leaves the port at 0, so bind lets the kernel pick an unused one and getsockname
// reads it back. Nothing reserves the port once the socket is closed.
unsigned short NginxFront::freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

namespace {

// A completed TCP connect is enough and no bytes are sent, so the probe works the same for plain
// HTTP and TLS.
bool answers(unsigned short port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

fs::path privateFolder() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array; afterwards
    // it holds the real path.
    char pattern[] = "/tmp/halvex-nginx-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("no temporary folder for nginx");
    }
    return pattern;
}

// With max_fails=1 one failed attempt takes the node out of rotation for 30 seconds. A backup
// server gets requests only while the primary ones are unavailable.
std::string serverLine(unsigned short node, bool backup = false) {
    return "    server 127.0.0.1:" + std::to_string(node) + " max_fails=1 fail_timeout=30s" +
           (backup ? " backup" : "") + ";\n";
}

// The deployed site in front of the setup's nodes, listening on its port.
std::string siteFor(const NginxFront::Setup& setup) {
    std::ifstream file(HALVEX_NGINX_SITE);
    std::stringstream text;
    text << file.rdbuf();
    std::string every;
    for (auto node : setup.nodes) {
        every += serverLine(node);
    }
    bool tls = !setup.certificate.empty();
    std::string site;
    // Crossing needs at least two nodes; at() throws std::out_of_range with fewer. Here the first
    // node is primary and the second is backup, the reverse of what halvex_nodes gets below.
    if (setup.crossed) {
        site += "upstream halvex_presence {\n" + serverLine(setup.nodes.at(0)) +
                serverLine(setup.nodes.at(1), true) + "}\n";
    }
    std::istringstream lines(text.str());
    std::string upstream;
    bool placed = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("upstream ")) {
            // Takes the word after the nine characters of "upstream ", so "upstream halvex_nodes
            // {" gives "halvex_nodes". Clearing the flag lets each upstream block receive its own
            // server list.
            upstream = line.substr(9, line.find(' ', 9) - 9);
            placed = false;
        }
        // The first matching server line of a block becomes the whole node list and later ones are
        // dropped, so a block with two lines can serve three nodes. The whole line must match: one
        // with extra parameters is kept as it is.
        if (std::regex_match(line, std::regex(R"(\s*server 127\.0\.0\.1:\d+;)"))) {
            if (!placed) {
                site += setup.crossed && upstream == "halvex_nodes"
                            ? serverLine(setup.nodes.at(1)) + serverLine(setup.nodes.at(0), true)
                            : every;
                placed = true;
            }
            continue;
        }
        if (line.find("listen [::]") != std::string::npos ||
            (!tls && line.find("ssl_") != std::string::npos)) {
            continue;
        }
        auto listen = line.find("listen 443");
        if (listen != std::string::npos && tls) {
            line.replace(listen + 7, 3, "127.0.0.1:" + std::to_string(setup.port));
        } else if (listen != std::string::npos) {
            line = "    listen 127.0.0.1:" + std::to_string(setup.port) + ";";
        }
        if (line.find("access_log /var/log/nginx/") != std::string::npos) {
            line = "    access_log " +
                   (setup.accessLog.empty() ? std::string("off") : setup.accessLog.string() + " halvex") +
                   ";";
        }
        // The space at the end of the search text keeps ssl_certificate_key lines from matching
        // here.
        if (line.find("ssl_certificate ") != std::string::npos) {
            line = "    ssl_certificate " + setup.certificate.string() + ";";
        }
        if (line.find("ssl_certificate_key ") != std::string::npos) {
            line = "    ssl_certificate_key " + setup.privateKey.string() + ";";
        }
        // Compares the whole line, indentation included, and inserts the presence location just
        // before it, inside the same server block. nginx prefers the longest matching prefix, so
        // presence requests do not fall through to "/".
        if (setup.crossed && line == "    location / {") {
            site +=
                "    location /halvex-remote/v1/presence/ {\n"
                "        proxy_pass http://halvex_presence;\n"
                "    }\n";
        }
        site += line + "\n";
    }
    return site;
}

}  // namespace

bool NginxFront::available() {
    return ChildProcess::available("nginx") && fs::exists(perlModule);
}

NginxFront::NginxFront(const Setup& setup) : folder_(privateFolder()) {
    // Root's nginx hands its workers to an unprivileged user, who must reach the prefix.
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    auto prefix = folder_.string();
    {
        // The enclosing scope closes the stream, which flushes the file before nginx reads it.
        std::ofstream config(folder_ / "nginx.conf");
        // "daemon off" keeps the master as the direct child, so process_ watches the master
        // itself. The descriptor limit leaves two per connection, for client and node, plus 64:
        // 512 connections give 1088.
        config << "load_module " << perlModule << ";\n"
               << "daemon off;\n"
               << (::geteuid() == 0 ? "user nobody nogroup;\n" : "") << "worker_processes " << setup.workers
               << ";\n"
               << "worker_rlimit_nofile " << 2 * setup.workerConnections + 64 << ";\n"
               << "pid " << prefix << "/nginx.pid;\n"
               << "error_log " << prefix << "/error.log info;\n"
               << "events { worker_connections " << setup.workerConnections << "; }\n"
               << "http {\n"
               << "access_log off;\n";
        // Keeps nginx's scratch folders inside the prefix, because the built-in locations may not
        // be writable for the user running the tests.
        for (auto temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            config << temp << "_temp_path " << prefix << "/" << temp << ";\n";
        }
        config << siteFor(setup) << "}\n";
    }
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"nginx", "-p", prefix, "-c", (folder_ / "nginx.conf").string()});
    // The wait also ends when nginx exits, so a rejected configuration fails at once and not after
    // ten seconds. The second running() check tells that case from a successful start.
    if (!waitUntil([&] { return answers(setup.port) || !process_->running(); }, std::chrono::seconds(10)) ||
        !process_->running()) {
        std::ifstream log(folder_ / "error.log");
        std::stringstream text;
        text << log.rdbuf();
        throw std::runtime_error("nginx did not start: " + text.str());
    }
    url_ =
        (setup.certificate.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(setup.port);
}

NginxFront::~NginxFront() {
    // The process has to end before its folder is removed. The error_code overload reports a
    // failed removal without throwing from the destructor.
    process_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

}  // namespace halvex::test
