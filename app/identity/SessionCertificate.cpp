#include "app/identity/SessionCertificate.h"

#include "app/identity/DER.h"
#include "app/identity/IdentityError.h"
#include "app/identity/P256Key.h"

namespace halvex {

namespace {

namespace tag {
constexpr std::uint8_t boolean = 0x01;
constexpr std::uint8_t integer = 0x02;
constexpr std::uint8_t bitString = 0x03;
constexpr std::uint8_t octetString = 0x04;
constexpr std::uint8_t objectIdentifier = 0x06;
constexpr std::uint8_t utf8String = 0x0C;
constexpr std::uint8_t set = 0x31;
constexpr std::uint8_t explicit0 = 0xA0;
constexpr std::uint8_t explicit3 = 0xA3;
}  // namespace tag

const Bytes ecdsaWithSha256{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
const Bytes commonName{0x55, 0x04, 0x03};
const Bytes ecPublicKey{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
const Bytes prime256v1{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const Bytes keyUsage{0x55, 0x1D, 0x0F};
const Bytes extendedKeyUsage{0x55, 0x1D, 0x25};
const Bytes serverAuth{0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01};
// Seven unused bits; the one bit left is digitalSignature.
const Bytes digitalSignatureOnly{0x07, 0x80};
constexpr std::string_view subjectName = "Halvex Remote";

Bytes oid(const Bytes& content) {
    return DER::encode(tag::objectIdentifier, content);
}

Bytes serialNumber() {
    auto uuid = identityUuid();
    Bytes content{0x01};
    content.insert(content.end(), uuid.begin(), uuid.end());
    return DER::encode(tag::integer, content);
}

}  // namespace

Bytes SessionCertificate::make(EVP_PKEY* key, ByteView publicKey, std::chrono::system_clock::time_point now) {
    auto algorithm = DER::sequence({oid(ecdsaWithSha256)});
    auto name = DER::encode(
        tag::set, DER::sequence({oid(commonName), DER::encode(tag::utf8String, asBytes(subjectName))}));
    auto issuer = DER::sequence({name});
    auto keyUsageExtension =
        DER::sequence({oid(keyUsage), DER::encode(tag::boolean, Bytes{0xFF}),
                       DER::encode(tag::octetString, DER::encode(tag::bitString, digitalSignatureOnly))});
    auto extendedKeyUsageExtension = DER::sequence(
        {oid(extendedKeyUsage), DER::encode(tag::octetString, DER::sequence({oid(serverAuth)}))});
    auto tbsCertificate = DER::sequence({
        DER::encode(tag::explicit0, DER::encode(tag::integer, Bytes{0x02})),
        serialNumber(),
        algorithm,
        issuer,
        DER::sequence({DER::time(now - backdating), DER::time(now + lifetime)}),
        issuer,
        DER::sequence({DER::sequence({oid(ecPublicKey), oid(prime256v1)}), DER::bitString(publicKey)}),
        DER::encode(tag::explicit3, DER::sequence({keyUsageExtension, extendedKeyUsageExtension})),
    });
    auto signature = P256Key::sign(key, tbsCertificate);
    if (!signature) {
        throw RemoteError::unavailable("Não foi possível assinar o certificado da sessão.");
    }
    return DER::sequence({tbsCertificate, algorithm, DER::bitString(*signature)});
}

}  // namespace halvex
