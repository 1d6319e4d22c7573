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
    auto authorityKey = (folder_ / "authority-key.pem").string();
    try {
        openssl({"-x509", "-subj", "/CN=Halvex test authority", "-keyout", authorityKey, "-out",
                 authority().string()});
        openssl({"-x509", "-CA", authority().string(), "-CAkey", authorityKey, "-subj", "/CN=127.0.0.1",
                 "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-addext",
                 "basicConstraints=critical,CA:FALSE", "-keyout", privateKey().string(), "-out",
                 certificate().string()});
    } catch (...) {
        std::filesystem::remove_all(folder_);
        throw;
    }
}

TestAuthority::~TestAuthority() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

}  // namespace halvex::test
