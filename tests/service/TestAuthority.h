#pragma once

#include <filesystem>
#include <string>
#include <utility>

namespace halvex::test {

// A certificate authority made with openssl for one test, and a server certificate it signed for 127.0.0.1
// and localhost. The files live in a private folder removed at destruction.
class TestAuthority {
  public:
    // std::runtime_error when openssl fails.
    TestAuthority();
    ~TestAuthority();
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    // The authority's certificate: what clients trust, through SSL_CERT_FILE.
    std::filesystem::path authority() const { return folder_ / "authority.pem"; }
    // The server's certificate and its private key, PEM.
    std::filesystem::path certificate() const { return folder_ / "certificate.pem"; }
    std::filesystem::path privateKey() const { return folder_ / "private-key.pem"; }
    // Another server certificate of this authority and its key, for the names of `subjectAltName`
    // ("DNS:…,IP:…"), in files named after `name`.
    std::pair<std::filesystem::path, std::filesystem::path> issue(const std::string& name,
                                                                  const std::string& subjectAltName) const;

  private:
    std::filesystem::path folder_;
};

}  // namespace halvex::test
