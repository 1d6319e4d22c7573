#include "app/ui/CommandLine.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace halvex {

namespace {

constexpr std::array<std::pair<std::string_view, CommandLine::Command>, 10> commands{{
    {"--status", CommandLine::Command::status},
    {"--invite", CommandLine::Command::invite},
    {"--revoke-invite", CommandLine::Command::revokeInvite},
    {"--start", CommandLine::Command::start},
    {"--stop", CommandLine::Command::stop},
    {"--end-session", CommandLine::Command::endSession},
    {"--send-file", CommandLine::Command::sendFile},
    {"--accept-file", CommandLine::Command::acceptFile},
    {"--refuse-file", CommandLine::Command::refuseFile},
    {"--cancel-file", CommandLine::Command::cancelFile},
}};

}  // namespace

const ProgramHelp& CommandLine::description() {
    static const ProgramHelp text{
        "halvex-remote",
        "Torna este computador utilizável pelo iPad, pela internet.",
        {
            {"--service", "URL",
             "endereço do serviço de contas (senão a configuração servicoHalvex, senão "
             "http://127.0.0.1:8765)"},
            {"--headless", "", "sem janela nem bandeja; cada mudança sai como uma linha \"chave: texto\""},
            {"--sign-in", "", "abre a entrada pelo navegador ao iniciar, se nenhuma conta estiver conectada"},
            {"--browser", "COMANDO",
             "programa que abre o endereço de entrada, recebido como último argumento"},
            {"--verbose", "", "registra também as linhas de depuração"},
            {"--open-url", "URL", "entrega o endereço de retorno da entrada ao Halvex Remote em execução"},
            {"--status", "", "mostra o estado do Halvex Remote em execução"},
            {"--invite", "", "gera um convite e mostra código, senha e hora em que expira"},
            {"--revoke-invite", "", "revoga o convite"},
            {"--start", "", "disponibiliza este computador pela internet"},
            {"--stop", "", "para de disponibilizar este computador"},
            {"--end-session", "", "encerra a sessão do iPad conectado e mostra o estado depois dela"},
            {"--send-file", "ARQUIVO", "envia o arquivo ao iPad conectado"},
            {"--accept-file", "", "aceita o arquivo oferecido pelo iPad"},
            {"--refuse-file", "", "recusa o arquivo oferecido pelo iPad"},
            {"--cancel-file", "", "cancela a transferência em andamento"},
            {"--help", "", "mostra esta ajuda e sai"},
            {"--version", "", "mostra a versão e sai"},
        },
        {
            {0, "feito (um comando: o Halvex Remote em execução agiu)"},
            {1, "o comando não pôde agir, o Halvex Remote não está em execução ou falhou"},
            {2, "opção inválida"},
        },
    };
    return text;
}

CommandLine CommandLine::parse(const std::vector<std::string>& given) {
    auto arguments = description().expand(given);
    CommandLine line;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const auto& option = arguments[index];
        auto value = [&]() -> std::string {
            if (index + 1 >= arguments.size() || arguments[index + 1].empty()) {
                throw Error("A opção " + option + " precisa de um valor.");
            }
            return arguments[++index];
        };
        if (option == "--service") {
            line.service = value();
        } else if (option == "--help") {
            line.help = true;
        } else if (option == "--version") {
            line.version = true;
        } else if (option == "--verbose") {
            line.verbose = true;
        } else if (option == "--headless") {
            line.headless = true;
        } else if (option == "--sign-in") {
            line.signIn = true;
        } else if (option == "--browser") {
            line.browser = value();
        } else if (option == "--open-url") {
            line.openURL = value();
        } else if (auto found = std::find_if(commands.begin(), commands.end(),
                                             [&](const auto& entry) { return entry.first == option; });
                   found != commands.end()) {
            if (line.command) {
                throw Error("Use apenas um comando por vez.");
            }
            line.command = found->second;
            if (found->second == Command::sendFile) {
                line.path = value();
            }
        } else {
            throw Error("Opção desconhecida: " + option);
        }
    }
    if (line.openURL && line.command) {
        throw Error("Use apenas um comando por vez.");
    }
    return line;
}

}  // namespace halvex
