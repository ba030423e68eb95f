#pragma once
// The radial quick-action menu's state: four quadrants bound to actions, its
// window, view model and manager. Only the types exist; nothing creates them
// yet, and the hot key's weaponWheel events have no receiver.
#include <QIcon>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/reactive.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/event_publisher.hpp"

namespace quillo {

class Shortcuts;

enum class Quadrant { first, second, third, fourth };

enum class Action { screenshot };

struct LoopedSquareQuadrantConfig {
    std::optional<Action> action;
    QIcon image;
    std::string label;
};

class LoopedSquareConfigurationProtocol {
public:
    virtual ~LoopedSquareConfigurationProtocol() = default;
};

struct LoopedSquareConfiguration : LoopedSquareConfigurationProtocol {
    std::map<Quadrant, LoopedSquareQuadrantConfig> quadrantConfig;
};

class WeaponWheelViewModel : public platform::ObservableObject {
public:
    WeaponWheelViewModel(double squareSize, std::shared_ptr<LoopedSquareConfigurationProtocol> config)
        : squareSize(squareSize), config(std::move(config)) {}

    const double squareSize;
    platform::Published<std::optional<Quadrant>> selectedQuadrant{this, std::nullopt};
    platform::Published<QPoint> mouseLocationInWindow{this, QPoint()};
    QPointer<QWidget> window;
    platform::Published<QPoint> squarePosition{this, QPoint()};
    std::shared_ptr<LoopedSquareConfigurationProtocol> config;
};

class WeaponWheelWindow : public QWidget {
public:
    WeaponWheelWindow() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint) {}
    bool canBecomeKey() const { return true; }
};

class WeaponWheelManager {
public:
    WeaponWheelManager(std::unique_ptr<WeaponWheelWindow> window, LoopedSquareConfiguration configuration,
                       std::shared_ptr<WeaponWheelViewModel> viewModel)
        : window(std::move(window)),
          loopedSquareConfiguration(std::move(configuration)),
          weaponWheelViewModel(std::move(viewModel)) {}

    const std::unique_ptr<WeaponWheelWindow> window;
    const LoopedSquareConfiguration loopedSquareConfiguration;
    platform::CancellableSet cancellables;
    std::unique_ptr<QObject> mouseEventMonitor;
    std::shared_ptr<WeaponWheelViewModel> weaponWheelViewModel;
    std::unique_ptr<QTimer> weaponWheelTimer;
    std::optional<std::chrono::steady_clock::time_point> hotkeyDownTime;
    bool isActive = false;

private:
    Injected<EventPublisher> _eventPublisher;
    Injected<Shortcuts> _shortcuts;
};

}  // namespace quillo
