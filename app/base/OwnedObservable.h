#pragma once

#include <functional>
#include <utility>

#include "app/base/Observable.h"

namespace halvex {

// An Observable that only `Owner` changes: everyone else reads it and subscribes. `Tests`, when given,
// may change it too, to put the owner into states a test of what shows them cannot otherwise reach.
template <typename T, typename Owner, typename Tests = void>
class OwnedObservable {
  public:
    OwnedObservable(const OwnedObservable&) = delete;
    OwnedObservable& operator=(const OwnedObservable&) = delete;

    const T& get() const { return value_.get(); }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_.operator->(); }

    // `observer` is called with every new value; with `skipCurrent` false it is also called once now.
    [[nodiscard]] Subscription subscribe(std::function<void(const T&)> observer, bool skipCurrent = false) {
        return value_.subscribe(std::move(observer), skipCurrent);
    }

  private:
    friend Owner;
    friend Tests;

    OwnedObservable() = default;
    explicit OwnedObservable(T initial) : value_(std::move(initial)) {}

    void set(T value) { value_.set(std::move(value)); }
    OwnedObservable& operator=(T value) {
        value_.set(std::move(value));
        return *this;
    }

    Observable<T> value_;
};

}  // namespace halvex
