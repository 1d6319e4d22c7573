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
    char pattern[] = "/tmp/halvex-nginx-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("no temporary folder for nginx");
    }
    return pattern;
}

// The deployed site on `port`, without TLS, in front of `nodes`.
std::string siteFor(const std::vector<unsigned short>& nodes, unsigned short port) {
    std::ifstream file(HALVEX_NGINX_SITE);
    std::stringstream text;
    text << file.rdbuf();
    std::string servers;
    for (auto node : nodes) {
        servers += "    server 127.0.0.1:" + std::to_string(node) + " max_fails=1 fail_timeout=30s;\n";
    }
    std::string site;
    std::istringstream lines(text.str());
    bool placed = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("upstream ")) {
            placed = false;
        }
        if (std::regex_match(line, std::regex(R"(\s*server 127\.0\.0\.1:\d+;)"))) {
            if (!placed) {
                site += servers;
                placed = true;
            }
            continue;
        }
        if (line.find("listen [::]") != std::string::npos || line.find("ssl_") != std::string::npos) {
            continue;
        }
        if (line.find("listen 443") != std::string::npos) {
            line = "    listen 127.0.0.1:" + std::to_string(port) + ";";
        }
        site += line + "\n";
    }
    return site;
}

}  // namespace

bool NginxFront::available() {
    return ChildProcess::available("nginx") && fs::exists(perlModule);
}

NginxFront::NginxFront(const std::vector<unsigned short>& nodes, unsigned short port)
    : folder_(privateFolder()) {
    // Root's nginx hands its workers to an unprivileged user, who must reach the prefix.
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    auto prefix = folder_.string();
    {
        std::ofstream config(folder_ / "nginx.conf");
        config << "load_module " << perlModule << ";\n"
               << "daemon off;\n"
               << (::geteuid() == 0 ? "user nobody nogroup;\n" : "") << "worker_processes 1;\n"
               << "pid " << prefix << "/nginx.pid;\n"
               << "error_log " << prefix << "/error.log info;\n"
               << "events { worker_connections 512; }\n"
               << "http {\n"
               << "access_log off;\n";
        for (auto temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            config << temp << "_temp_path " << prefix << "/" << temp << ";\n";
        }
        config << siteFor(nodes, port) << "}\n";
    }
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"nginx", "-p", prefix, "-c", (folder_ / "nginx.conf").string()});
    if (!waitUntil([&] { return answers(port) || !process_->running(); }, std::chrono::seconds(10)) ||
        !process_->running()) {
        std::ifstream log(folder_ / "error.log");
        std::stringstream text;
        text << log.rdbuf();
        throw std::runtime_error("nginx did not start: " + text.str());
    }
    url_ = "http://127.0.0.1:" + std::to_string(port);
}

NginxFront::~NginxFront() {
    process_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

}  // namespace halvex::test
