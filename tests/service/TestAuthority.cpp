#include "TestAuthority.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "support/ChildProcess.h"

namespace halvex::test {

namespace {

void openssl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"openssl", "req", "-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:P-256", "-nodes", "-days", "2"});
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ChildProcess program(arguments, {}, null);
    ::close(null);
    if (program.wait(std::chrono::seconds(30)) != 0) {
        throw std::runtime_error("openssl did not make the test certificates");
    }
}

}  // namespace

TestAuthority::TestAuthority() {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvex-authority-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("no folder for the test certificates");
    }
    folder_ = pattern;
    try {
        openssl({"-x509", "-subj", "/CN=Halvex test authority", "-keyout",
                 (folder_ / "authority-key.pem").string(), "-out", authority().string()});
        issue("", "IP:127.0.0.1,DNS:localhost");
    } catch (...) {
        std::filesystem::remove_all(folder_);
        throw;
    }
}

std::pair<std::filesystem::path, std::filesystem::path> TestAuthority::issue(
    const std::string& name, const std::string& subjectAltName) const {
    auto prefix = name.empty() ? "" : name + "-";
    std::pair files{folder_ / (prefix + "certificate.pem"), folder_ / (prefix + "private-key.pem")};
    openssl({"-x509", "-CA", authority().string(), "-CAkey", (folder_ / "authority-key.pem").string(),
             "-subj", "/CN=" + (name.empty() ? "127.0.0.1" : name), "-addext",
             "subjectAltName=" + subjectAltName, "-addext", "basicConstraints=critical,CA:FALSE", "-keyout",
             files.second.string(), "-out", files.first.string()});
    return files;
}

TestAuthority::~TestAuthority() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

}  // namespace halvex::test
