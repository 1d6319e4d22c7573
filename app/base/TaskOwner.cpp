#include "app/base/TaskOwner.h"

#include <algorithm>

namespace halvex {

Task TaskOwner::spawn(boost::asio::awaitable<void> body, std::string name) {
    std::erase_if(tasks_, [](const Task& task) { return task.finished(); });
    auto task = Task::spawn(main_, std::move(body), std::move(name));
    tasks_.push_back(task);
    return task;
}

void TaskOwner::cancelAll() {
    auto owned = std::move(tasks_);
    tasks_.clear();
    for (auto& task : owned) {
        task.cancel();
    }
}

}  // namespace halvex
