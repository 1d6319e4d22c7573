#include "app/platform/linux/secrets/FileSecretStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/base/Base64.h"
#include "app/base/Json.h"
#include "app/base/Log.h"
#include "app/platform/SecretStoreStatus.h"

namespace halvex {

namespace {

constexpr mode_t othersMask = S_IRWXG | S_IRWXO;

boost::json::value document(const auto& items) {
    boost::json::array list;
    for (const auto& item : items) {
        boost::json::object attributes;
        for (const auto& [name, value] : item.attributes) {
            attributes[name] = value;
        }
        list.push_back(
            boost::json::object{{"attributes", std::move(attributes)}, {"data", Base64::encode(item.data)}});
    }
    return boost::json::object{{"items", std::move(list)}};
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        auto written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Makes the rename itself durable; the store is already whole either way.
void syncFolder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

FileSecretStore::FileSecretStore(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path FileSecretStore::defaultPath() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    if (data && *data == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home ? home : "") / ".local" / "share";
    }
    return base / "halvex-remote" / "keychain.json";
}

int FileSecretStore::update(const Attributes& query, ByteView data) {
    Items items;
    if (int status = load(items); status != SecretStoreStatus::success) {
        return status;
    }
    auto it =
        std::find_if(items.begin(), items.end(), [&](const Item& item) { return item.attributes == query; });
    if (it == items.end()) {
        return SecretStoreStatus::itemNotFound;
    }
    it->data.assign(data.begin(), data.end());
    return save(items);
}

int FileSecretStore::add(const Attributes& query, ByteView data) {
    Items items;
    if (int status = load(items); status != SecretStoreStatus::success) {
        return status;
    }
    if (std::any_of(items.begin(), items.end(), [&](const Item& item) { return item.attributes == query; })) {
        return SecretStoreStatus::duplicateItem;
    }
    items.push_back(Item{query, Bytes(data.begin(), data.end())});
    return save(items);
}

SecretStore::Lookup FileSecretStore::copy(const Attributes& query) {
    Items items;
    if (int status = load(items); status != SecretStoreStatus::success) {
        return {status, std::nullopt};
    }
    for (auto& item : items) {
        if (item.attributes == query) {
            return {SecretStoreStatus::success, std::move(item.data)};
        }
    }
    return {SecretStoreStatus::itemNotFound, std::nullopt};
}

int FileSecretStore::remove(const Attributes& query) {
    Items items;
    if (int status = load(items); status != SecretStoreStatus::success) {
        return status;
    }
    auto removed = std::erase_if(items, [&](const Item& item) { return item.attributes == query; });
    return removed == 0 ? SecretStoreStatus::itemNotFound : save(items);
}

int FileSecretStore::load(Items& items) const {
    struct stat info {};
    auto folder = file_.parent_path();
    if (::stat(folder.c_str(), &info) == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        Log::error(LogCategory::general, "A pasta de chaves " + folder.string() +
                                             " pode ser alterada por outros usuários e não será usada; "
                                             "restrinja-a ao dono (chmod 700).");
        return SecretStoreStatus::fileStoreFolderExposed;
    }
    if (::stat(file_.c_str(), &info) != 0) {
        return errno == ENOENT ? SecretStoreStatus::success : SecretStoreStatus::fileStoreUnavailable;
    }
    if ((info.st_mode & othersMask) != 0) {
        Log::error(LogCategory::general, "O arquivo de chaves " + file_.string() +
                                             " pode ser acessado por outros usuários e não será usado; "
                                             "restrinja-o ao dono (chmod 600).");
        return SecretStoreStatus::fileStoreExposed;
    }
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
        return SecretStoreStatus::fileStoreUnavailable;
    }
    try {
        auto parsed = json::parse(text.str());
        const auto& store = json::object(parsed, "the store");
        const auto& list = json::required(store, "items");
        if (!list.is_array()) {
            throw JsonError("Expected an array for key \"items\".");
        }
        for (const auto& entry : list.get_array()) {
            const auto& object = json::object(entry, "an item");
            Item item;
            for (const auto& [name, value] :
                 json::objectValue(json::required(object, "attributes"), "attributes")) {
                item.attributes.emplace(name, json::stringValue(value, name));
            }
            auto data = Base64::decode(json::requiredString(object, "data"));
            if (!data) {
                throw JsonError("Expected Base64 data for key \"data\".");
            }
            item.data = std::move(*data);
            items.push_back(std::move(item));
        }
    } catch (const JsonError&) {
        Log::error(LogCategory::general,
                   "O arquivo de chaves " + file_.string() + " está danificado e foi deixado como estava.");
        return SecretStoreStatus::fileStoreDamaged;
    }
    return SecretStoreStatus::success;
}

int FileSecretStore::save(const Items& items) const {
    auto folder = file_.parent_path();
    std::error_code ignored;
    std::filesystem::create_directories(folder.parent_path(), ignored);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return SecretStoreStatus::fileStoreUnavailable;
    }
    auto temporary = (folder / (file_.filename().string() + ".XXXXXX")).string();
    // mkstemp creates the file with mode 0600 whatever the umask.
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return SecretStoreStatus::fileStoreUnavailable;
    }
    bool written = writeAll(fd, json::serialize(document(items))) && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), file_.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return SecretStoreStatus::fileStoreUnavailable;
    }
    syncFolder(folder);
    return SecretStoreStatus::success;
}

}  // namespace halvex
