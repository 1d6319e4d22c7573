#pragma once

#include <filesystem>
#include <string>

namespace halvex::test {

// What a service keeps, read behind its back: the SQLite file a test gives it, or, when
// HALVEX_SERVICE_DATABASE names one, the PostgreSQL database that ServiceProcess puts in its place.
class StoredState {
  public:
    explicit StoredState(std::filesystem::path file);

    // The --database value of a service that keeps its state here.
    std::string database() const;
    bool postgres() const { return !postgres_.empty(); }
    // Every stored value as text: the file's bytes, or the database's rows as pg_dump prints them.
    std::string text() const;
    // The first column of the first row that `sql` selects.
    long long number(const std::string& sql) const;
    long long schemaVersion() const;
    void setSchemaVersion(int version) const;

  private:
    std::filesystem::path file_;
    std::string postgres_;
};

}  // namespace halvex::test
