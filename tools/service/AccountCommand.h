#pragma once

#include <string>
#include <vector>

namespace halvex::service {

// `halvex-service account ACTION …`: the operator adds, changes, lists and removes the accounts kept in the
// service's database, SQLite file or PostgreSQL, while the service runs or not. `arguments` follow
// "account"; the exit status is returned: 0 done, 1 the action could not be done, 2 wrong arguments.
int accountCommand(const std::vector<std::string>& arguments);

}  // namespace halvex::service
