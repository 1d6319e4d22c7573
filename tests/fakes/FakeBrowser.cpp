/*
 * Stores each address and its answer at the same index; a refused open stores neither and drops
 * the answer uncalled.
 */
#include "fakes/FakeBrowser.h"

namespace halvex::test {

bool FakeBrowser::open(const std::string& address, Answer answer) {
    if (!available) {
        return false;
    }
    addresses.push_back(address);
    answers.push_back(std::move(answer));
    return true;
}

}  // namespace halvex::test
