/*
 * Creates, exports, imports and signs with P-256 keys through OpenSSL. The private form is the
 * uncompressed public point followed by the private scalar, so one byte string can rebuild the
 * whole pair: `privateRepresentation` writes it and `fromPrivateRepresentation` reads it back.
 * Failures of OpenSSL calls come back as null or none rather than as exceptions.
 */
#include "app/identity/P256Key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>

namespace halvex {

namespace {

constexpr std::size_t coordinateSize = 32;
constexpr char curveName[] = "prime256v1";

// The free function is part of the type, so a pointer cannot be paired with the wrong one at run
// time. `Bignum` uses `BN_clear_free`, which wipes the private scalar before its memory is
// released.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};

using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

// Takes over the caller's reference; a null key stays an empty pointer.
std::shared_ptr<EVP_PKEY> owned(EVP_PKEY* key) {
    return key ? std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free) : nullptr;
}

}  // namespace

std::shared_ptr<EVP_PKEY> P256Key::generate() {
    return owned(EVP_EC_gen(curveName));
}

std::optional<Bytes> P256Key::publicRepresentation(EVP_PKEY* key) {
    Bytes point(publicSize);
    std::size_t length = 0;
    // An uncompressed point is 0x04 followed by X and Y, 32 bytes each. Compressed points start
    // with 0x02 or 0x03 and are refused, since the stored layout relies on the fixed size.
    if (!key ||
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length) !=
            1 ||
        length != publicSize || point[0] != 0x04) {
        return std::nullopt;
    }
    return point;
}

std::optional<Bytes> P256Key::privateRepresentation(EVP_PKEY* key) {
    auto point = publicRepresentation(key);
    BIGNUM* raw = nullptr;
    if (!point || EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) {
        return std::nullopt;
    }
    // OpenSSL allocated this number for the caller, so it is owned from here on.
    Bignum scalar(raw);
    Bytes bytes = std::move(*point);
    bytes.resize(privateSize);
    // Padding keeps the scalar at 32 bytes: one whose top byte is zero would otherwise take 31 and
    // break the fixed layout.
    if (BN_bn2binpad(scalar.get(), bytes.data() + publicSize, coordinateSize) != coordinateSize) {
        return std::nullopt;
    }
    return bytes;
}

std::shared_ptr<EVP_PKEY> P256Key::fromPrivateRepresentation(ByteView bytes) {
    // The size is tested first, so an empty view is never indexed.
    if (bytes.size() != privateSize || bytes[0] != 0x04) {
        return nullptr;
    }
    Bignum scalar(BN_bin2bn(bytes.data() + publicSize, coordinateSize, nullptr));
    ParamBuilder builder(OSSL_PARAM_BLD_new());
    if (!scalar || !builder ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curveName, 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, bytes.data(), publicSize) !=
            1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1) {
        return nullptr;
    }
    // Until this call the builder only refers to the pushed values, so `scalar` and `bytes` must
    // still be alive here.
    Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        return nullptr;
    }
    auto key = owned(raw);
    // The import takes the point on trust; a point that is not d·G would sign what it cannot verify.
    KeyContext check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_pairwise_check(check.get()) != 1) {
        return nullptr;
    }
    return key;
}

std::optional<Bytes> P256Key::sign(EVP_PKEY* key, ByteView message) {
    DigestContext context(EVP_MD_CTX_new());
    std::size_t length = 0;
    // The first `EVP_DigestSign` has no output buffer and only reports the largest size the
    // signature can take.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, message.data(), message.size()) != 1) {
        return std::nullopt;
    }
    Bytes signature(length);
    if (EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) != 1) {
        return std::nullopt;
    }
    // An ECDSA signature in DER varies in length: with 72 bytes reserved, 70 may be written.
    // Without the cut, unused zero bytes would trail the signature.
    signature.resize(length);
    return signature;
}

}  // namespace halvex
