#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace halvex::test {

// A stand-in for the desktop's screen-cast and remote-desktop portals on a bus of the test's own: it owns
// the portal's name, answers each request through its Request object's Response, hands out restore tokens,
// and records every call with its arguments. Serves from a thread of its own.
class PortalFake {
  public:
    struct Call {
        std::string method;
        // The call's arguments, as GVariant text.
        std::string arguments;
    };

    explicit PortalFake(const std::string& busAddress);
    ~PortalFake();
    PortalFake(const PortalFake&) = delete;
    PortalFake& operator=(const PortalFake&) = delete;

    // Answers `method`'s request with `code` (1 the user refused, 2 otherwise ended).
    void refuse(const std::string& method, std::uint32_t code);
    // Whether Start answers with a restore token.
    void issueTokens(bool issue);
    void setCursorModes(std::uint32_t modes);
    // The calls so far, waiting up to 5 s for at least `count` of them.
    std::vector<Call> calls(std::size_t count = 0);
    // The calls of `method` so far.
    std::vector<Call> callsOf(const std::string& method);

  private:
    static void onMethod(GDBusConnection* bus, const char* sender, const char* path, const char* interface,
                         const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                         gpointer self);
    static GVariant* onProperty(GDBusConnection* bus, const char* sender, const char* path,
                                const char* interface, const char* property, GError** error, gpointer self);
    void answer(const char* sender, const char* method, GVariant* parameters,
                GDBusMethodInvocation* invocation);
    void serve();

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable called_;
    std::vector<Call> calls_;
    std::map<std::string, std::uint32_t> refusals_;
    bool issueTokens_ = true;
    std::uint32_t cursorModes_ = 1 | 2 | 4;
    unsigned tokens_ = 0;
    std::vector<unsigned> registrations_;
};

}  // namespace halvex::test
