/*
 * Sends a file of 300 MB from host to tablet and then from tablet to host, and compares the
 * SHA-256 of what was written with that of what was saved. The source is hashed while it is
 * generated and the result is read back in blocks, so neither is held in memory whole. In each
 * direction the sender picks, the receiver accepts once the request has arrived, and the sender's
 * message marks the end.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <memory>

#include "ExchangePair.h"

namespace halvex::test {
namespace {

using Digest = std::vector<unsigned char>;

// Serves for one digest: the context is set up only in the constructor, so nothing may be added
// after finish().
class Sha256 {
  public:
    Sha256() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
    }
    void update(const char* data, std::size_t size) { EVP_DigestUpdate(context_.get(), data, size); }
    Digest finish() {
        Digest digest(EVP_MAX_MD_SIZE);
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
        digest.resize(length);
        return digest;
    }

  private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

// Writes `size` pseudo-random bytes and returns their digest.
Digest writeRandom(const std::filesystem::path& file, std::int64_t size, std::uint64_t seed) {
    std::ofstream output(file, std::ios::binary);
    Sha256 sha;
    // 131072 words of 8 bytes, a block of 1 MiB.
    std::vector<std::uint64_t> block(1 << 17);
    for (std::int64_t written = 0; written < size;) {
        for (auto& word : block) {
            // A xorshift step: a seed of zero would stay zero and fill the file with zeros.
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            word = seed;
        }
        // The last block is cut to fit: 286 full blocks leave 119609 bytes of 300012345.
        auto count = std::min<std::int64_t>(size - written, static_cast<std::int64_t>(block.size() * 8));
        auto* bytes = reinterpret_cast<const char*>(block.data());
        output.write(bytes, count);
        sha.update(bytes, static_cast<std::size_t>(count));
        written += count;
    }
    return sha.finish();
}

Digest digestOf(const std::filesystem::path& file) {
    std::ifstream input(file, std::ios::binary);
    Sha256 sha;
    std::vector<char> buffer(1 << 20);
    // The last, partial read sets the fail state but still delivers bytes, which gcount() reveals.
    while (input.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || input.gcount() > 0) {
        sha.update(buffer.data(), static_cast<std::size_t>(input.gcount()));
    }
    return sha.finish();
}

TEST(LargeTransferTest, ThreeHundredMegabytesBothWaysArriveIntact) {
    ExchangePair pair;
    constexpr std::int64_t size = 300 * 1000 * 1000 + 12345;
    for (auto [from, to] : {std::pair{&pair.host, &pair.tablet}, std::pair{&pair.tablet, &pair.host}}) {
        auto source = pair.sources / "grande.bin";
        auto digest =
            writeRandom(source, size, from == &pair.host ? 0x9E3779B97F4A7C15u : 0xD1B54A32D192ED03u);
        pair.onMain([&] { from->exchange->pick(source); });
        pair.awaitRequest(*to);
        pair.onMain([&] { to->exchange->accept(); });
        ASSERT_TRUE(pair.waitFor([&] { return *from->exchange->message == "Arquivo entregue."; },
                                 std::chrono::minutes(5)));
        auto saved = to->folder() / "grande.bin";
        EXPECT_EQ(std::filesystem::file_size(saved), static_cast<std::uintmax_t>(size));
        EXPECT_EQ(digestOf(saved), digest);
        std::filesystem::remove(saved);
        std::filesystem::remove(source);
    }
}

}  // namespace
}  // namespace halvex::test
