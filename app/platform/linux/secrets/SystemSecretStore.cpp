#include "app/platform/SystemSecretStore.h"

#include "app/base/Log.h"
#include "app/platform/linux/secrets/FileSecretStore.h"
#include "app/platform/linux/secrets/SecretServiceStore.h"

namespace halvex {

std::shared_ptr<SecretStore> systemSecretStore() {
    std::string reason;
    if (SecretServiceStore::available(&reason)) {
        return std::make_shared<SecretServiceStore>();
    }
    auto path = FileSecretStore::defaultPath();
    Log::info(LogCategory::general, "Nenhum Secret Service desbloqueado respondeu na sessão (" + reason +
                                        "); as chaves ficam em " + path.string() +
                                        ", protegidas apenas pelas permissões do arquivo.");
    return std::make_shared<FileSecretStore>(std::move(path));
}

}  // namespace halvex
