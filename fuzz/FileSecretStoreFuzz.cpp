// The file keychain's store as it may be found on disk: whatever it holds, the store answers with one of
// its statuses, and a store it refused is left exactly as it was.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/base/Log.h"
#include "app/platform/KeychainStatus.h"
#include "app/platform/linux/secrets/FileSecretStore.h"

namespace {

std::filesystem::path storeFile() {
    // The initializer of this static runs once per process, so the folder, its owner-only mode and
    // the log sink are set up at the first input and reused by later ones. The process id in the
    // folder name keeps parallel fuzz processes from overwriting each other's store.
    static const std::filesystem::path file = [] {
        auto base = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                        : std::filesystem::temp_directory_path();
        auto folder = base / ("halvex-fuzz-store-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder / "halvex-remote");
        std::filesystem::permissions(folder / "halvex-remote", std::filesystem::perms::owner_all);
        // Discards log messages, which would otherwise be produced again for input after input.
        halvex::Log::setSink([](halvex::LogCategory, halvex::LogLevel, std::string_view) {});
        return folder / "halvex-remote" / "keychain.json";
    }();
    return file;
}

std::string contents(const std::filesystem::path& file) {
    std::ifstream input(file, std::ios::binary);
    std::ostringstream text;
    text << input.rdbuf();
    return text.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using halvex::KeychainStatus;
    auto file = storeFile();
    std::string stored(reinterpret_cast<const char*>(data), size);
    {
        // The inner scope closes the stream, which flushes the bytes to the file before the store
        // reads them.
        std::ofstream output(file, std::ios::binary | std::ios::trunc);
        output << stored;
    }
    // Sets the mode explicitly, so that it does not depend on the umask of the process.
    std::filesystem::permissions(file,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    halvex::FileSecretStore store(file);
    halvex::SecretStore::Attributes query{{"service", "com.halvexremote.mac"}, {"account", "k"}};
    auto found = store.copy(query);
    if (found.status != KeychainStatus::success && found.status != KeychainStatus::itemNotFound &&
        found.status != KeychainStatus::fileStoreDamaged) {
        std::abort();
    }
    if (found.status == KeychainStatus::fileStoreDamaged) {
        // A damaged store must refuse writes as well as reads. The add runs first and the file is
        // compared afterwards, so a refusal that still touched the bytes aborts.
        if (store.add(query, halvex::asBytes("x")) != KeychainStatus::fileStoreDamaged ||
            contents(file) != stored) {
            std::abort();
        }
        return 0;
    }
    // A store it could read takes a change and reads it back.
    auto status = found.status == KeychainStatus::success ? store.update(query, halvex::asBytes("new"))
                                                          : store.add(query, halvex::asBytes("new"));
    // The input may already hold the queried item, hence update or add above; either way the value
    // read back must be exactly the three bytes written.
    auto again = store.copy(query);
    if (status != KeychainStatus::success || again.status != KeychainStatus::success ||
        again.data != halvex::Bytes{'n', 'e', 'w'}) {
        std::abort();
    }
    return 0;
}
