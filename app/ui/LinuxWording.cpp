/*
 * Rewrites texts for display by replacing fixed phrases and then the single word "Mac", in a copy
 * that leaves the source text unchanged. Matches count only as whole words, which is checked on
 * UTF-8 bytes, without a locale. Also tells from the environment whether a display server is
 * named.
 */
#include "app/ui/LinuxWording.h"

#include <array>
#include <cstdlib>
#include <utility>

namespace halvex {

namespace {

// Whole phrases first; then every remaining word "Mac" (always with a masculine article, as "computador").
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> phrases{{
    {"Mostrar no Finder", "Mostrar na pasta"},
    {"Encerre o app e abra novamente pela pasta Aplicativos.",
     "Encerre o aplicativo e abra novamente pelo menu de aplicativos."},
    {"app do Mac", "aplicativo do computador"},
    {"Gravação de Tela e Áudio do Sistema", "Captura da tela"},
    {"Controle de teclado e mouse", "Controle do teclado e do mouse"},
    {"Controle do Dispositivo e Acesso a Dados", "Extensão XTEST do servidor X"},
    {"Acessibilidade", "Extensão XTEST do servidor X"},
}};

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Accented Latin letters are two bytes in UTF-8, led by 0xC3; punctuation such as "…" is led by another byte.
bool letterEndsAt(const std::string& text, std::size_t end) {
    if (end == 0) {
        return false;
    }
    if (isAsciiLetter(text[end - 1])) {
        return true;
    }
    // "é" is the bytes C3 A9, so its lead byte stands two before the end. "…" is E2 80 A6, where
    // that byte is 80, so a word right after it still counts as whole.
    return end >= 2 && static_cast<unsigned char>(text[end - 2]) == 0xC3;
}

bool letterStartsAt(const std::string& text, std::size_t at) {
    return at < text.size() && (isAsciiLetter(text[at]) || static_cast<unsigned char>(text[at]) == 0xC3);
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. With `wholeWord`, "Macintosh" stays as it is, while "do Mac." becomes "do
// computador.".
void replaceAll(std::string& text, std::string_view from, std::string_view to, bool wholeWord) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        auto end = at + from.size();
        if (wholeWord && (letterEndsAt(text, at) || letterStartsAt(text, end))) {
            at = end;
            continue;
        }
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

}  // namespace

std::string shownText(std::string_view text) {
    std::string shown(text);
    // The order matters: were "Mac" replaced first, "app do Mac" would no longer match its phrase
    // and "app" would remain.
    for (const auto& [from, to] : phrases) {
        replaceAll(shown, from, to, true);
    }
    replaceAll(shown, "Mac", "computador", true);
    return shown;
}

QString shown(std::string_view text) {
    return QString::fromStdString(shownText(text));
}

bool hasDisplayServer() {
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as not set.
        return value && *value;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace halvex
