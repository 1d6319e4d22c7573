#include <cstdio>

int main() {
    std::puts("halvex-remote: a aplicação ainda não está disponível nesta versão.");
    return 2;
}
