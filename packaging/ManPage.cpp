// Prints the manual page of halvex-remote, made from the text of its --help.
#include <cstdio>

#include "app/ui/CommandLine.h"

int main() {
    std::fputs(halvex::CommandLine::description().manPage().c_str(), stdout);
    return 0;
}
