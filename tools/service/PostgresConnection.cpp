#include "tools/service/PostgresConnection.h"

#include <libpq-fe.h>

#include <algorithm>
#include <stdexcept>

namespace halvex::service {

namespace {

// After a failed connection, the next attempt waits this long, doubling up to the longest.
constexpr auto firstBackOff = std::chrono::milliseconds(250);
constexpr auto longestBackOff = std::chrono::seconds(2);

// libpq's messages end in a newline and may hold several lines: one line for the log.
std::string oneLine(const char* message) {
    std::string line(message ? message : "");
    for (auto& c : line) {
        if (c == '\n' || c == '\r' || c == '\t') {
            c = ' ';
        }
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

}  // namespace

PostgresConnection::Result::~Result() {
    PQclear(result_);
}

bool PostgresConnection::Result::succeeded() const {
    auto status = PQresultStatus(result_);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

int PostgresConnection::Result::rows() const {
    return PQntuples(result_);
}

std::string PostgresConnection::Result::text(int row, int column) const {
    return PQgetvalue(result_, row, column);
}

bool PostgresConnection::Result::null(int row, int column) const {
    return PQgetisnull(result_, row, column) != 0;
}

std::int64_t PostgresConnection::Result::number(int row, int column) const {
    return std::stoll(text(row, column));
}

std::size_t PostgresConnection::Result::changed() const {
    return static_cast<std::size_t>(std::atol(PQcmdTuples(result_)));
}

PostgresConnection::PostgresConnection(std::string address, Counters& counters)
    : address_(std::move(address)), counters_(counters) {}

PostgresConnection::~PostgresConnection() {
    PQfinish(connection_);
}

pg_conn* PostgresConnection::open(const std::string& address, const std::string& name) {
    // A database that does not answer fails the attempt instead of holding the store's thread; the
    // address may name its own time-out, which comes later and wins.
    const char* keywords[] = {"connect_timeout", "dbname", "fallback_application_name", nullptr};
    const char* values[] = {"5", address.c_str(), name.c_str(), nullptr};
    auto* connection = PQconnectdbParams(keywords, values, 1);
    if (PQstatus(connection) != CONNECTION_OK) {
        // The address may hold a password: name the failure, not the address.
        auto failure = oneLine(PQerrorMessage(connection));
        PQfinish(connection);
        throw std::runtime_error("the PostgreSQL database cannot be reached: " + failure);
    }
    // NOTICEs (an index that exists already, a truncated identifier) say nothing an operator needs.
    PQsetNoticeProcessor(
        connection, [](void*, const char*) {}, nullptr);
    return connection;
}

void PostgresConnection::connect() {
    auto now = std::chrono::steady_clock::now();
    if (now < retryAt_) {
        throw std::runtime_error("the PostgreSQL database cannot be reached; trying again shortly");
    }
    PQfinish(connection_);
    connection_ = nullptr;
    // Prepared statements belong to the session that prepared them.
    prepared_.clear();
    try {
        connection_ = open(address_, "halvex-service");
    } catch (...) {
        ++counters_.failures;
        backOff_ = backOff_ == std::chrono::milliseconds(0)
                       ? firstBackOff
                       : std::min<std::chrono::milliseconds>(backOff_ * 2, longestBackOff);
        retryAt_ = now + backOff_;
        throw;
    }
    backOff_ = std::chrono::milliseconds(0);
    ++counters_.connections;
}

PostgresConnection::Result PostgresConnection::execute(const char* sql,
                                                       const std::vector<const char*>& values) {
    auto found = prepared_.find(sql);
    if (found == prepared_.end()) {
        auto name = "halvex_" + std::to_string(prepared_.size());
        Result made(PQprepare(connection_, name.c_str(), sql, 0, nullptr));
        if (!made.succeeded()) {
            return made;
        }
        found = prepared_.emplace(sql, std::move(name)).first;
    }
    return Result(PQexecPrepared(connection_, found->second.c_str(), static_cast<int>(values.size()),
                                 values.data(), nullptr, nullptr, 0));
}

PostgresConnection::Result PostgresConnection::run(const char* sql,
                                                   const std::vector<std::string>& parameters) {
    std::vector<const char*> values;
    for (const auto& parameter : parameters) {
        values.push_back(parameter.c_str());
    }
    auto checked = [&](Result result) {
        if (!result.succeeded()) {
            ++counters_.failures;
            throw std::runtime_error("the PostgreSQL database refused a statement: " +
                                     oneLine(PQerrorMessage(connection_)));
        }
        return result;
    };
    if (!connection_) {
        connect();
    }
    auto result = execute(sql, values);
    // A connection lost between requests is made again once; within a transaction the work is lost anyway.
    if (!result.succeeded() && PQstatus(connection_) == CONNECTION_BAD && !inTransaction_) {
        connect();
        return checked(execute(sql, values));
    }
    return checked(std::move(result));
}

void PostgresConnection::runScript(const char* sql, const std::string& failure) {
    Result applied(PQexec(connection_, sql));
    if (!applied.succeeded()) {
        throw std::runtime_error(failure + ": " + oneLine(PQerrorMessage(connection_)));
    }
}

void PostgresConnection::rollBack() {
    if (connection_) {
        PQclear(PQexec(connection_, "ROLLBACK"));
    }
}

}  // namespace halvex::service
