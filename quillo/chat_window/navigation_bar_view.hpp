#pragma once
// The bar at the top of the chat window: a 12-point inset, the thread tabs
// in a horizontal scroll area as wide as they need (then scrolling, with an
// arrow at each edge that cuts a tab), the plus button that opens a new
// thread, and empty space. When the active tab changes, the bar scrolls it
// into view if it is not fully visible.
#include <QAbstractButton>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/core/reactive.hpp"
#include "platform/core/uuid.hpp"
#include "quillo/chat_window/window_background.hpp"

class QHBoxLayout;
class QLabel;
class QScrollArea;

namespace quillo {

class NavigationBarViewModel;
class Thread;

// Where to put a tab that is not fully visible in the scroll area: its
// trailing edge on the area's trailing edge, or its leading edge on the
// area's leading edge. Nothing when it is fully visible.
enum class ScrollAnchor { leading, trailing };
std::optional<ScrollAnchor> scrollAnchorFor(const QRectF& tab, const QRectF& area);

// The tab's title as shown: "Untitled" for an empty title; a title longer
// than kMaxTabTitleLength characters is cut, with "…".
inline constexpr size_t kMaxTabTitleLength = 100;
QString tabTitle(const std::string& title);

class NavigationTabView : public QAbstractButton {
public:
    NavigationTabView(std::shared_ptr<Thread> thread, NavigationBarViewModel& model, QWidget* parent = nullptr);
    ~NavigationTabView() override;

    const std::shared_ptr<Thread>& thread() const { return thread_; }
    bool isHighlighted() const { return isHighlighted_; }
    bool isHovering() const { return isHovering_; }
    QLabel* titleLabel() const { return title_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::shared_ptr<Thread> thread_;
    QLabel* logo_ = nullptr;
    QLabel* title_ = nullptr;
    bool isHighlighted_ = false;
    bool isHovering_ = false;
    platform::CancellableSet subscriptions_;
};

// The bar's icon button: a symbol in a 25-point square with a faint
// highlight and, while the pointer rests on it, a tooltip of the shortcuts.
class NavigationBarActionButton : public QAbstractButton {
public:
    static const QString& tooltipText();

    NavigationBarActionButton(std::string symbol, bool disabled, std::function<void()> action,
                              QWidget* parent = nullptr);
    ~NavigationBarActionButton() override;

    bool isHovering() const { return isHovering_; }
    // The tooltip bubble while it shows, else nothing.
    QWidget* tooltip() const { return tooltip_; }
    QSize sizeHint() const override { return {35, 25}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::string symbol_;
    bool isHovering_ = false;
    QPointer<QWidget> tooltip_;
};

// An arrow over an edge of the tabs that cuts a tab: more tabs lie that
// way, and a click scrolls them in. It hides the cut tab under it.
class NavigationScrollArrow : public WindowBackground {
public:
    NavigationScrollArrow(Qt::Edge edge, std::function<void()> action, QWidget* parent = nullptr);
    static constexpr int kWidth = 18;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Qt::Edge edge_;
    std::function<void()> action_;
};

class NavigationBarView : public QWidget {
public:
    explicit NavigationBarView(NavigationBarViewModel& model, QWidget* parent = nullptr);
    ~NavigationBarView() override;

    std::vector<NavigationTabView*> tabs() const;
    NavigationBarActionButton* plusButton() const { return plus_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // Shown while tabs are cut at that edge.
    NavigationScrollArrow* leadingArrow() const { return leadingArrow_; }
    NavigationScrollArrow* trailingArrow() const { return trailingArrow_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild(const std::vector<std::shared_ptr<Thread>>& threads);
    void fitScrollArea();
    void placeArrows();
    void scrollBy(int pixels);
    void scrollToActive(const std::shared_ptr<Thread>& thread);

    NavigationBarViewModel& model_;
    QScrollArea* scroll_ = nullptr;
    QWidget* row_ = nullptr;
    QHBoxLayout* rowLayout_ = nullptr;
    NavigationBarActionButton* plus_ = nullptr;
    NavigationScrollArrow* leadingArrow_ = nullptr;
    NavigationScrollArrow* trailingArrow_ = nullptr;
    std::map<platform::Uuid, NavigationTabView*> tabs_;
    std::optional<platform::Uuid> lastActive_;
    platform::CancellableSet subscriptions_;
};

}  // namespace quillo
