#include "app/ui/HalvexRemoteMac.h"

int main(int argc, char** argv) {
    return halvex::HalvexRemoteMac::main(argc, argv);
}
