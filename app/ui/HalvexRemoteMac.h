#pragma once

namespace halvex {

// The application: reads the command line, hands it to the running instance when there is one, and
// otherwise becomes the instance with its delegate, its tray item and window (or headless output).
class HalvexRemoteMac {
  public:
    static int main(int argc, char** argv);
};

}  // namespace halvex
