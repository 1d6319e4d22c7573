// The local socket's requests: any line is either refused or read as arguments that the command line
// accepts or refuses with its own error; nothing else may escape.
#include "app/ui/CommandLine.h"
#include "app/ui/InstanceRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto arguments = halvex::InstanceRequest::decode({reinterpret_cast<const char*>(data), size});
    if (!arguments) {
        return 0;
    }
    try {
        halvex::CommandLine::parse(*arguments);
    } catch (const halvex::CommandLine::Error&) {
    }
    return 0;
}
