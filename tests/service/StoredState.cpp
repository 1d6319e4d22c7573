#include "StoredState.h"

#include <fcntl.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "support/ChildProcess.h"

namespace halvex::test {

namespace {

const std::filesystem::path postgresBin = "/usr/lib/postgresql/15/bin";

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a PostgreSQL client program prints; std::runtime_error when it fails.
std::string output(const std::string& program, std::vector<std::string> arguments) {
    char pattern[] = "/tmp/halvex-stored-XXXXXX";
    int fd = ::mkstemp(pattern);
    if (fd < 0) {
        throw std::runtime_error("no file for the output of " + program);
    }
    arguments.insert(arguments.begin(), (postgresBin / program).string());
    ChildProcess client(arguments, {}, fd);
    ::close(fd);
    auto status = client.wait(std::chrono::seconds(30));
    auto text = fileText(pattern);
    ::unlink(pattern);
    if (status != 0) {
        throw std::runtime_error(program + " failed: " + text);
    }
    return text;
}

// Runs `sql` on the SQLite file; the first column of its first row, if any.
long long sqlite(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + file.string());
    }
    sqlite3_stmt* statement = nullptr;
    long long value = 0;
    int step = SQLITE_ERROR;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        step = sqlite3_step(statement);
        if (step == SQLITE_ROW) {
            value = sqlite3_column_int64(statement, 0);
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (step != SQLITE_ROW && step != SQLITE_DONE) {
        throw std::runtime_error("SQLite refused: " + sql);
    }
    return value;
}

}  // namespace

StoredState::StoredState(std::filesystem::path file) : file_(std::move(file)) {
    if (const char* database = std::getenv("HALVEX_SERVICE_DATABASE")) {
        postgres_ = database;
    }
}

std::string StoredState::database() const {
    return postgres_.empty() ? file_.string() : postgres_;
}

std::string StoredState::text() const {
    return postgres_.empty() ? fileText(file_) : output("pg_dump", {"--data-only", "--dbname", postgres_});
}

long long StoredState::number(const std::string& sql) const {
    if (postgres_.empty()) {
        return sqlite(file_, sql);
    }
    return std::stoll(
        output("psql", {"-X", "-q", "-t", "-A", "-v", "ON_ERROR_STOP=1", "-d", postgres_, "-c", sql}));
}

long long StoredState::schemaVersion() const {
    return number(postgres_.empty() ? "PRAGMA user_version" : "SELECT version FROM schema_version");
}

void StoredState::setSchemaVersion(int version) const {
    number(postgres_.empty()
               ? "PRAGMA user_version = " + std::to_string(version)
               : "UPDATE schema_version SET version = " + std::to_string(version) + " RETURNING 0");
}

}  // namespace halvex::test
