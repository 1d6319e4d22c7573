#pragma once

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <concepts>
#include <functional>
#include <utility>

namespace halvex {

using Subscription = boost::signals2::scoped_connection;

// A value with change notifications. Changed on the main thread only; observers run synchronously
// on that thread after the value is stored.
template <typename T>
class Observable {
  public:
    Observable() = default;
    explicit Observable(T initial) : value_(std::move(initial)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& get() const { return value_; }
    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }

    // Stores the value; observers hear of it only when it differs from the previous one.
    void set(T value) {
        if constexpr (std::equality_comparable<T>) {
            if (value == value_) {
                return;
            }
        }
        value_ = std::move(value);
        changed_(value_);
    }

    Observable& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    // `observer` is called with every new value; with `skipCurrent` false it is also called once now.
    [[nodiscard]] Subscription subscribe(std::function<void(const T&)> observer, bool skipCurrent = false) {
        if (!skipCurrent) {
            observer(value_);
        }
        return Subscription(changed_.connect(std::move(observer)));
    }

  private:
    T value_{};
    boost::signals2::signal<void(const T&)> changed_;
};

}  // namespace halvex
