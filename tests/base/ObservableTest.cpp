#include "app/base/Observable.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "app/base/OwnedObservable.h"

namespace halvex {
namespace {

TEST(ObservableTest, NotifiesChangesOnly) {
    Observable<std::string> status{"Parado"};
    std::vector<std::string> seen;
    auto subscription = status.subscribe([&](const std::string& value) { seen.push_back(value); });
    status = "Disponível";
    status = "Disponível";
    status.set("Parado");
    EXPECT_EQ(seen, (std::vector<std::string>{"Parado", "Disponível", "Parado"}));
}

TEST(ObservableTest, SkippingTheCurrentValueAndUnsubscribing) {
    Observable<int> count{1};
    std::vector<int> seen;
    {
        auto subscription = count.subscribe([&](int value) { seen.push_back(value); }, true);
        count = 2;
    }
    count = 3;
    EXPECT_EQ(seen, (std::vector<int>{2}));
    EXPECT_EQ(count.get(), 3);
}

// Changes its status; nobody else can.
class Owner {
  public:
    OwnedObservable<std::string, Owner> status{"Parado"};
    void start() { status = "Disponível"; }
};

TEST(ObservableTest, AnOwnedObservableIsChangedByItsOwnerOnlyAndHeardByAnyone) {
    static_assert(!std::is_assignable_v<decltype(Owner::status)&, std::string>);
    Owner owner;
    std::vector<std::string> seen;
    auto subscription = owner.status.subscribe([&](const std::string& value) { seen.push_back(value); });
    owner.start();
    owner.start();
    EXPECT_EQ(seen, (std::vector<std::string>{"Parado", "Disponível"}));
    EXPECT_EQ(*owner.status, "Disponível");
}

}  // namespace
}  // namespace halvex
