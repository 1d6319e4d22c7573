#include "tools/service/ServiceMetrics.h"

#include <algorithm>

namespace halvex::service {

namespace {

void metric(std::string& page, const char* name, const char* type, const char* help, std::uint64_t value) {
    page += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n" + name + " " +
            std::to_string(value) + "\n";
}

}  // namespace

void ServiceMetrics::observe(double seconds) {
    auto bucket =
        std::lower_bound(latencyBounds.begin(), latencyBounds.end(), seconds) - latencyBounds.begin();
    ++latencyBuckets[static_cast<std::size_t>(bucket)];
    latencySum += seconds;
}

std::string ServiceMetrics::page(const Gauges& gauges, const std::optional<Database>& database) const {
    std::string page;
    if (database) {
        metric(page, "halvex_service_database_listening", "gauge",
               "1 while this node LISTENs for the other nodes' signals.", database->listening ? 1 : 0);
        metric(page, "halvex_service_database_ready", "gauge",
               "1 while PostgreSQL answers and holds what this node holds; 0 while it answers 503.",
               database->ready ? 1 : 0);
        metric(page, "halvex_service_database_connections_total", "counter",
               "Connections made to PostgreSQL for statements (the first, then each reconnection).",
               database->connections);
        metric(page, "halvex_service_database_errors_total", "counter",
               "Statements and connection attempts that failed.", database->failures);
    }
    metric(page, "halvex_service_connections", "gauge", "Open client connections.", gauges.connections);
    metric(page, "halvex_service_presence_sockets", "gauge", "Hosts online on this node.", gauges.presence);
    metric(page, "halvex_service_sessions", "gauge", "Sessions asked for or being relayed.", gauges.sessions);
    metric(page, "halvex_service_refused_connections_total", "counter",
           "Connections answered 503 for the connection limits or a lack of descriptors.",
           refusedConnections.load());
    metric(page, "halvex_service_relayed_bytes_total", "counter", "Bytes relayed between hosts and tablets.",
           relayedBytes.load());
    threadsPart(page, gauges.threads);
    page +=
        "# HELP halvex_service_requests_total Plain HTTP requests answered, by status.\n"
        "# TYPE halvex_service_requests_total counter\n";
    for (const auto& [status, count] : requestsByStatus) {
        page += "halvex_service_requests_total{status=\"" + std::to_string(status) + "\"} " +
                std::to_string(count) + "\n";
    }
    latencyPart(page);
    page +=
        "# HELP halvex_service_swept_total Expired records removed by the sweep.\n"
        "# TYPE halvex_service_swept_total counter\n"
        "halvex_service_swept_total{kind=\"code\"} " +
        std::to_string(sweptCodes) + "\nhalvex_service_swept_total{kind=\"access_token\"} " +
        std::to_string(sweptAccessTokens) + "\nhalvex_service_swept_total{kind=\"sign_in_page\"} " +
        std::to_string(sweptSignInPages) + "\n";
    return page;
}

void ServiceMetrics::threadsPart(std::string& page, const std::vector<Thread>& threads) {
    page +=
        "# HELP halvex_service_thread_busy_seconds_total CPU time each thread used: the connection threads "
        "by number, the state's as \"state\".\n"
        "# TYPE halvex_service_thread_busy_seconds_total counter\n";
    for (const auto& thread : threads) {
        page += "halvex_service_thread_busy_seconds_total{thread=\"" + thread.name + "\"} " +
                std::to_string(thread.busySeconds) + "\n";
    }
    page +=
        "# HELP halvex_service_thread_connections Open client connections served by each connection "
        "thread.\n"
        "# TYPE halvex_service_thread_connections gauge\n";
    for (const auto& thread : threads) {
        if (thread.connections) {
            page += "halvex_service_thread_connections{thread=\"" + thread.name + "\"} " +
                    std::to_string(*thread.connections) + "\n";
        }
    }
}

void ServiceMetrics::latencyPart(std::string& page) const {
    page +=
        "# HELP halvex_service_request_seconds Time from a plain request's last byte to its answer.\n"
        "# TYPE halvex_service_request_seconds histogram\n";
    std::uint64_t counted = 0;
    for (std::size_t bucket = 0; bucket < latencyBuckets.size(); ++bucket) {
        counted += latencyBuckets[bucket];
        auto bound =
            bucket < latencyBounds.size() ? std::to_string(latencyBounds[bucket]) : std::string("+Inf");
        if (bucket < latencyBounds.size()) {
            bound.erase(bound.find_last_not_of('0') + 1);
        }
        page +=
            "halvex_service_request_seconds_bucket{le=\"" + bound + "\"} " + std::to_string(counted) + "\n";
    }
    page += "halvex_service_request_seconds_sum " + std::to_string(latencySum) +
            "\nhalvex_service_request_seconds_count " + std::to_string(counted) + "\n";
}

}  // namespace halvex::service
