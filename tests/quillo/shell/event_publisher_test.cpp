#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/event_publisher.hpp"

namespace quillo {
namespace {

TEST(EventPublisherTest, SubscriberGetsOnlyLaterSendsSynchronouslyOnTheSendersThread) {
    EventPublisher bus;
    bus.textCopiedForComposer.send("before");
    std::vector<std::string> received;
    std::thread::id receiverThread;
    auto subscription = bus.textCopiedForComposer.sink([&](const std::string& text) {
        received.push_back(text);
        receiverThread = std::this_thread::get_id();
    });
    bus.textCopiedForComposer.send("after");
    EXPECT_EQ(received, std::vector<std::string>{"after"});
    EXPECT_EQ(receiverThread, std::this_thread::get_id());

    subscription.cancel();
    bus.textCopiedForComposer.send("cancelled");
    EXPECT_EQ(received.size(), 1u);
}

TEST(EventPublisherTest, EventsArriveInTheOrderSent) {
    DependencyInjector::registerService(std::make_shared<EventPublisher>());
    Injected<EventPublisher> eventPublisher;
    std::vector<std::string> order;
    platform::CancellableSet cancellables;
    eventPublisher->weaponWheelHotkeyDown.sink([&] { order.push_back("weaponWheelHotkeyDown"); }).store(cancellables);
    eventPublisher->chatWindowHotkeyDown.sink([&](platform::TimePoint) { order.push_back("chatWindowHotkeyDown"); })
        .store(cancellables);
    eventPublisher->weaponWheelHotkeyUp.sink([&] { order.push_back("weaponWheelHotkeyUp"); }).store(cancellables);
    eventPublisher->chatWindowHotkeyUp.sink([&](platform::TimePoint) { order.push_back("chatWindowHotkeyUp"); })
        .store(cancellables);
    eventPublisher->chatWindowHotkeyUp.sink([&](platform::TimePoint) { order.push_back("second chatWindowHotkeyUp"); })
        .store(cancellables);

    eventPublisher->weaponWheelHotkeyDown.send();
    eventPublisher->chatWindowHotkeyDown.send(platform::TimePoint{});
    eventPublisher->weaponWheelHotkeyUp.send();
    eventPublisher->chatWindowHotkeyUp.send(platform::TimePoint{});
    EXPECT_EQ(order, (std::vector<std::string>{"weaponWheelHotkeyDown", "chatWindowHotkeyDown", "weaponWheelHotkeyUp",
                                               "chatWindowHotkeyUp", "second chatWindowHotkeyUp"}));

    cancellables.cancelAll();
    eventPublisher->chatWindowHotkeyUp.send(platform::TimePoint{});
    EXPECT_EQ(order.size(), 5u);
}

TEST(EventPublisherTest, AppSwitchContextCarriesWhoBroughtTheWindowUp) {
    EventPublisher bus;
    std::vector<bool> initiatedByHotkey;
    auto subscription = bus.appWillBecomeActive.sink([&](const EventPublisher::AppSwitchContext& context) {
        EXPECT_EQ(context.previousApplication, nullptr);
        initiatedByHotkey.push_back(context.initiatedByToggleHotkey);
    });
    bus.appWillBecomeActive.send({.previousApplication = nullptr, .initiatedByToggleHotkey = true});
    bus.appWillBecomeActive.send({.previousApplication = nullptr, .initiatedByToggleHotkey = false});
    EXPECT_EQ(initiatedByHotkey, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace quillo
