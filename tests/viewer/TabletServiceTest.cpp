// What the viewer tells of the service's refusals: one Portuguese reason for each, for the window, and
// the service's own answer (status and error code) for standard error.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <functional>

#include "support/TestHttpServer.h"
#include "tools/viewer/ServiceRefusal.h"
#include "tools/viewer/TabletService.h"

namespace halvex::viewer {
namespace {

namespace asio = boost::asio;
using test::TestHttpServer;

// The server in this test answers without looking at the request, so no case depends on this
// value; it fills the argument of the calls that name a computer.
constexpr auto mac = "6F1F5C1E-2A4B-4C1D-9E8F-0123456789AB";

// Each case starts a server with one fixed answer, makes one call against it and expects a
// ServiceRefusal that carries both texts. Bodies that do not decode come with status 200, so a
// success status alone must not let a call return normally.
TEST(TabletService, EachRefusalHasItsReasonAndTheServicesAnswerBeside) {
    using Call = std::function<asio::awaitable<void>(const TabletService&)>;
    // Coroutines that yield nothing let one table hold all the calls, whatever each of them
    // returns. The lambdas capture nothing, so a suspended call refers only to the service passed
    // in, which outlives the run below.
    const Call list = [](const TabletService& service) -> asio::awaitable<void> {
        co_await service.macs("token");
    };
    const Call owner = [](const TabletService& service) -> asio::awaitable<void> {
        co_await service.ownerSession("token", mac, "owner");
    };
    const Call guest = [](const TabletService& service) -> asio::awaitable<void> {
        co_await service.guestSession("ABCD EFGH 2345");
    };
    const Call removal = [](const TabletService& service) -> asio::awaitable<void> {
        co_await service.removeMac("token", mac);
    };
    const struct {
        const char* name;
        Call call;
        unsigned status;
        std::string body;
        // The reason is compared whole, while the detail need only occur somewhere in what(), so
        // several rows give just the status and the code.
        std::string reason;
        std::string detail;
    } cases[] = {
        {"token refused", list, 401, R"({"error":"invalid_token"})",
         "o serviço não aceita mais o login desta conta; entre novamente",
         "the list of computers was refused with HTTP 401 (invalid_token)."},
        {"service down", list, 503, R"({"error":"storage_unavailable"})",
         "o serviço está indisponível no momento", "HTTP 503 (storage_unavailable)"},
        {"list that does not decode", list, 200, R"({"macs":[{"id":1}]})",
         "o serviço respondeu de um jeito que este aplicativo não entende", "the service answered the list"},
        {"computer removed", owner, 404, R"({"error":"unknown_mac"})",
         "o computador não está mais nesta conta",
         "the session request was refused with HTTP 404 (unknown_mac)."},
        {"computer offline", owner, 409, R"({"error":"mac_offline"})",
         "o computador não está disponível agora", "HTTP 409 (mac_offline)"},
        {"ticket that does not decode", owner, 200, R"({"session":"x","fingerprint":"ab"})",
         "o serviço respondeu de um jeito que este aplicativo não entende",
         "the service answered the session"},
        {"unknown invitation", guest, 404, R"({"error":"unknown_invite"})",
         "o código do convite não vale; confira o código ou peça um convite novo",
         "HTTP 404 (unknown_invite)"},
        {"guessing too fast", guest, 429, R"({"error":"slow_down"})",
         "houve pedidos demais; espere um pouco e tente de novo", "HTTP 429 (slow_down)"},
        {"removal refused without a code", removal, 500, "not json", "o serviço está indisponível no momento",
         "the removal of the computer was refused with HTTP 500 (no error code)."},
    };
    // Shared by all cases and declared outside the loop, so it outlives each server and service
    // built on its executor.
    asio::io_context io;
    for (const auto& c : cases) {
        TestHttpServer server(io.get_executor(), [&](const TestHttpServer::Request&) {
            return TestHttpServer::json(c.status, c.body);
        });
        TabletService service(io.get_executor(), server.url());
        try {
            // An exception thrown by the call comes out here, so the failure on the next line is
            // recorded only when the call returned normally. An exception of another type is not
            // caught below and fails the test.
            test::runUntilDone(io, c.call(service));
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const ServiceRefusal& refusal) {
            EXPECT_EQ(refusal.reason(), c.reason) << c.name;
            EXPECT_NE(std::string(refusal.what()).find(c.detail), std::string::npos)
                << c.name << ": " << refusal.what();
        }
    }
}

}  // namespace
}  // namespace halvex::viewer
