#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct pg_conn;
struct pg_result;

namespace halvex::service {

// One connection of a PostgreSQL store, used by one thread at a time. It is made again after it was lost,
// backing off while the database does not answer, and prepares each statement it runs once, so that a hot
// statement is parsed and planned once per connection instead of at every call.
class PostgresConnection {
  public:
    // Connections made and statements or connections that failed, over every connection of a store.
    struct Counters {
        std::atomic<std::uint64_t> connections{0};
        std::atomic<std::uint64_t> failures{0};
    };

    class Result {
      public:
        explicit Result(pg_result* result) : result_(result) {}
        Result(Result&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
        Result(const Result&) = delete;
        ~Result();

        bool succeeded() const;
        int rows() const;
        std::string text(int row, int column) const;
        bool null(int row, int column) const;
        std::int64_t number(int row, int column) const;
        std::size_t changed() const;

      private:
        pg_result* result_;
    };

    PostgresConnection(std::string address, Counters& counters);
    ~PostgresConnection();
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    // Runs one statement with its parameters as text; reconnects once when the connection was lost between
    // statements. std::runtime_error, on one line, when it fails.
    Result run(const char* sql, const std::vector<std::string>& parameters = {});
    // Several statements of the program's own, without parameters, in the transaction that is open.
    void runScript(const char* sql, const std::string& failure);
    // `work`'s result, its statements in one transaction: rolled back when it throws.
    template <typename Work>
    auto transaction(Work work) {
        run("BEGIN");
        inTransaction_ = true;
        try {
            auto result = work();
            run("COMMIT");
            inTransaction_ = false;
            return result;
        } catch (...) {
            inTransaction_ = false;
            rollBack();
            throw;
        }
    }

    // A connection of its own to `address`, named `name` in pg_stat_activity; std::runtime_error when it
    // cannot be made.
    static pg_conn* open(const std::string& address, const std::string& name);

  private:
    void connect();
    void rollBack();
    // The statement's result, prepared first when this connection has not run it yet.
    Result execute(const char* sql, const std::vector<const char*>& values);

    std::string address_;
    Counters& counters_;
    pg_conn* connection_ = nullptr;
    std::chrono::steady_clock::time_point retryAt_;
    std::chrono::milliseconds backOff_{0};
    bool inTransaction_ = false;
    // The statements this connection has prepared, by their text, and the names they were given.
    std::unordered_map<std::string, std::string> prepared_;
};

}  // namespace halvex::service
