/*
 * Replaces screen capture, display wake and input with objects that record what they are asked to
 * do. Flags on FakeCaptures decide whether a start waits, fails or succeeds, and the records show
 * the result. Capture and Input hold references to their owners, so FakeCaptures and FakeInputs
 * must outlive them.
 */
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/base/RemoteError.h"
#include "app/host/SessionCapture.h"
#include "app/host/SessionInput.h"
#include "app/platform/DisplayWake.h"
#include "app/platform/ShareableDisplay.h"

namespace halvex::test {

// Every capture the host made, in order; `holdStart` keeps starts waiting until it is cleared,
// `startFails` makes them fail.
struct FakeCaptures {
    // Shared between a capture and the list, so the record can still be read once the capture is
    // gone.
    struct Made {
        ShareableDisplay display;
        std::function<void(std::exception_ptr)> onFailure;
        bool started = false;
        bool stopped = false;
    };

    class Capture final : public SessionCapture {
      public:
        // Does not add the record to the owner's list; whoever creates the capture must, or
        // running() will miss it.
        Capture(FakeCaptures& owner, std::shared_ptr<Made> made, boost::asio::any_io_executor io)
            : owner_(owner), made_(std::move(made)), io_(std::move(io)) {}

        CaptureDimensions dimensions() const override {
            return CaptureDimensions::forDisplay(made_->display.frame.width, made_->display.frame.height);
        }
        // Like the real stream's start, a held start cannot be cancelled: it completes once released.
        boost::asio::awaitable<void> start() override {
            if (owner_.holdStart) {
                co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
                    [this](auto handler) {
                        // The handler can only be moved, while std::function needs a copyable
                        // callable, hence the shared pointer. Posting resumes the coroutine on its
                        // executor and not inside releaseStarts(). The handler is moved out, so
                        // each release may run only once.
                        auto held = std::make_shared<decltype(handler)>(std::move(handler));
                        owner_.heldStarts.push_back(
                            [held, io = io_] { boost::asio::post(io, std::move(*held)); });
                    },
                    boost::asio::use_awaitable);
            }
            // Read after the wait, so a held start can still be made to fail before its release.
            if (owner_.startFails) {
                throw RemoteError::unavailable("Não foi possível capturar a tela.");
            }
            made_->started = true;
        }
        boost::asio::awaitable<void> stop() override {
            made_->stopped = true;
            co_return;
        }

      private:
        FakeCaptures& owner_;
        std::shared_ptr<Made> made_;
        boost::asio::any_io_executor io_;
    };

    // Completes every held start.
    void releaseStarts() {
        holdStart = false;
        // The list is emptied before the releases run, so none is called twice and a start held
        // meanwhile cannot disturb the loop.
        for (auto& release : std::exchange(heldStarts, {})) {
            release();
        }
    }

    std::vector<std::shared_ptr<Made>> made;
    std::vector<std::function<void()>> heldStarts;
    bool holdStart = false;
    bool startFails = false;

    int running() const {
        int count = 0;
        for (const auto& capture : made) {
            // A capture stopped while its start was held ends up with both flags set and does not
            // count.
            count += capture->started && !capture->stopped ? 1 : 0;
        }
        return count;
    }
};

// Counts the wake requests.
struct FakeDisplayWake : DisplayWake {
    int requests = 0;
    int declareUserActivity() override {
        ++requests;
        return 0;
    }
};

// Keeps every control the host passed to input, and the bounds the injector was made for.
struct FakeInputs {
    class Input final : public SessionInput {
      public:
        explicit Input(FakeInputs& owner) : owner_(owner) {}
        void handle(const Control& control) override { owner_.handled.push_back(control); }
        void release() override { ++owner_.releases; }

      private:
        FakeInputs& owner_;
    };

    std::vector<Rect> made;
    std::vector<Control> handled;
    int releases = 0;
};

}  // namespace halvex::test
