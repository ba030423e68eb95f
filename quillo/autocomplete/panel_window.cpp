// The floating panel window: made once an editor runs, laid against the
// editor's scroll view, shown while the editor is frontmost.
#include "quillo/autocomplete/panel_window.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/core/main_queue.hpp"
#include "quillo/autocomplete/autocomplete_log_text.hpp"
#include "quillo/autocomplete/autocomplete_panel_view.hpp"
#include "quillo/autocomplete/autocomplete_window_manager.hpp"
#include "quillo/xcode/ax_element.hpp"

namespace quillo {

using namespace autocomplete_log;

QRect panelFrame(QRect editor, QSize content, QRect available) {
    QRect frame(QPoint(0, 0), content);
    frame.moveBottomRight(QPoint(editor.right() - panelRightInset, editor.bottom() - panelBottomInset));
    if (!available.isValid()) return frame;
    frame.moveLeft(std::max(available.left(), std::min(frame.left(), available.right() + 1 - frame.width())));
    frame.moveTop(std::max(available.top(), std::min(frame.top(), available.bottom() + 1 - frame.height())));
    return frame;
}

PanelWindow::PanelWindow(AutocompletePanelViewModel& viewModel) {
    // One size for every content: a window the window manager resizes
    // shows its whole rectangle for a moment, black without a compositing
    // manager, on the editor beneath until it repaints.
    setFixedSize(AutocompletePanelView::maxWidth, AutocompletePanelView::maxHeight + panelBadgeRoom);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new AutocompletePanelView(viewModel, this);
    layout->addWidget(view_);
    setShapeSource([view = QPointer<AutocompletePanelView>(view_)] { return view ? view->drawnShape() : QRegion(); });
}

void PanelWindow::placeAgainst(QRect editorScrollView) {
    editor_ = editorScrollView;
    place();
}

QRect PanelWindow::availableAreaFor(QRect editor) {
    QScreen* best = QGuiApplication::primaryScreen();
    int most = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect shared = screen->geometry() & editor;
        if (shared.width() * shared.height() > most) {
            most = shared.width() * shared.height();
            best = screen;
        }
    }
    return best ? best->availableGeometry() : QRect();
}

void PanelWindow::place() {
    if (!editor_) return;
    // What is drawn lies in the window's bottom-right corner; the window
    // itself may reach past the screen above or to the left.
    const QRect content = panelFrame(*editor_, view_->sizeHint(), availableAreaFor(*editor_));
    QRect frame(QPoint(0, 0), size());
    frame.moveBottomRight(content.bottomRight());
    if (frame == geometry()) return;
    withdrawShape();
    move(frame.topLeft());
}

bool PanelWindow::event(QEvent* event) {
    const bool handled = CustomPanelWindow::event(event);
    // New content: a box pushed against the screen's top or left edge
    // moves before the frame that draws it.
    if (event->type() == QEvent::LayoutRequest) place();
    return handled;
}

bool PanelWindow::boxIsOnScreen() const {
    const QWidget* box = view_->box();
    if (!box || box->isHidden()) return false;
    const QRect rect(box->mapToGlobal(QPoint(0, 0)), box->size());
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->geometry().contains(rect)) return true;
    }
    return false;
}

void AutocompleteWindowManager::createWindow() {
    platform::printLine("Codeium createWindow");
    if (!runningXcodeApp_->runningApp() || !runningXcodeApp_->axApp()) return;
    if (window_) return;
    if (!QApplication::instance()) return;
    window_ = new PanelWindow(*panelViewModel_);
    hasWindow_ = true;
    window_->setFramePainted([this] { armTabIfPredictionShown(); });
}

bool AutocompleteWindowManager::predictionIsOnScreen() const {
    return window_ && window_->isVisible() && window_->paintedSinceShown() && window_->view()->linesPainted() &&
           window_->boxIsOnScreen();
}

void AutocompleteWindowManager::armTabIfPredictionShown() {
    if (!runningXcodeApp_->isActive() || !currentPrediction() || autocompleteEnabled_ == false) return;
    // A box that left the screen, or a prediction asked for another editor
    // or file, gives Tab back to the editor.
    hotkeyManager_->tabHotkey().setPaused(!predictionIsOnScreen() || !currentPredictionIsFollowed());
}

void AutocompleteWindowManager::updatePanelVisibility() {
    // An editor that has quit is not frontmost, whatever it last reported;
    // one that does not answer shows nothing until it does. With completion
    // turned off nothing shows.
    bool shouldShowPanel = runningXcodeApp_->isActive() && runningXcodeApp_->runningApp() &&
                           runningXcodeApp_->answers() && autocompleteEnabled_.value_or(true);
    logger().info("updatePanelVisibility shouldShowPanel=%{public}s activeFileURL=%{public}s",
                  std::string(shouldShowPanel ? "true" : "false"), optionalURL(runningXcodeApp_->activeFileURL()));
    if (shouldShowPanel) {
        updateFrame(!window_ || window_->isVisible());
        if (window_) {
            window_->show();
            window_->raise();
        }
    } else {
        if (window_) window_->hide();
        hotkeyManager_->tabHotkey().setPaused(true);
    }
}

void AutocompleteWindowManager::performPanelUpdate(std::function<void()> update) {
    if (!hasWindow_) return;
    platform::MainQueue::async([this, update = std::move(update)] {
        update();
        platform::MainQueue::asyncAfter(platform::seconds(0.1), [this] { updatePanelVisibility(); });
    });
}

void AutocompleteWindowManager::updateFrame(bool /*animate: the frame is set at once*/) {
    platform::printLine("Codeium updateFrame enter");
    if (!window_) {
        platform::printLine("Codeium updateFrame no window");
        return;
    }
    auto editor = runningXcodeApp_->axEditor();
    if (!editor) {
        platform::printLine("Codeium updateFrame no axEditor");
        return;
    }
    auto parent = orNothing([&] { return getElementAttribute(*editor, "AXParent"); });
    auto origin = parent ? position(*parent) : std::nullopt;
    auto extent = parent ? size(*parent) : std::nullopt;
    if (!origin || !extent) {
        platform::printLine("Codeium updateFrame no parent");
        return;
    }
    QRect editorFrame(static_cast<int>(origin->x), static_cast<int>(origin->y), static_cast<int>(extent->width),
                      static_cast<int>(extent->height));
    QRect screenFrame = PanelWindow::availableAreaFor(editorFrame);
    if (!screenFrame.isValid()) {
        platform::printLine("Codeium main screen nil");
        return;
    }
    auto line = [screenFrame, editorFrame](const char* head, const QRect& window) {
        return std::string(head) + rectText(screenFrame) + " screenMaxY=" + number(screenFrame.y() + screenFrame.height()) +
               " minY=" + number(screenFrame.y()) + " editorScrollViewFrame=" + rectText(editorFrame) +
               " editorMaxY=" + number(editorFrame.y() + editorFrame.height()) + " minY=" + number(editorFrame.y()) +
               " window=" + rectText(window);
    };
    platform::printLine(line("Codeium updateFrame before screen=", window_->geometry()));
    window_->placeAgainst(editorFrame);
    platform::printLine(line("Codeium updateFrame after screen=", window_->geometry()));
}

}  // namespace quillo
