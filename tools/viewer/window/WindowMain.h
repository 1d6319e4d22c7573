#pragma once

#include <string>
#include <vector>

namespace halvex::viewer {

// `halvex-viewer --window …`: the viewer's desktop application; the process's exit status.
int runWindow(const std::vector<std::string>& arguments);
// `halvex-viewer --open-url ADDRESS`: hands the sign-in's callback to the running window.
int openUrl(const std::string& address);

}  // namespace halvex::viewer
