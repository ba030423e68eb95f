// The floating panel window: made once an editor runs, laid against the
// editor's scroll view, shown while the editor is frontmost.
#include "quillo/autocomplete/panel_window.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/core/main_queue.hpp"
#include "quillo/autocomplete/autocomplete_log_text.hpp"
#include "quillo/autocomplete/autocomplete_panel_view.hpp"
#include "quillo/autocomplete/autocomplete_window_manager.hpp"
#include "quillo/xcode/ax_element.hpp"

namespace quillo {

using namespace autocomplete_log;

QRect panelFrame(QRect editor, int windowWidth) {
    int right = editor.x() + editor.width();
    return QRect(static_cast<int>(right - windowWidth - panelRightInset), editor.y(), windowWidth, editor.height());
}

void AutocompleteWindowManager::createWindow() {
    platform::printLine("Codeium createWindow");
    if (!runningXcodeApp_->runningApp() || !runningXcodeApp_->axApp()) return;
    if (window_) return;
    if (!QApplication::instance()) return;
    window_ = new platform::ui::CustomPanelWindow();
    hasWindow_ = true;
    window_->setGeometry(0, 0, static_cast<int>(panelMaxWidth), static_cast<int>(panelMaxHeight));
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new AutocompletePanelView(*panelViewModel_, window_);
    layout->addWidget(view_);
    window_->setShapeSource([view = view_] { return view ? view->drawnShape() : QRegion(); });
    window_->setFramePainted([this] { armTabIfPredictionShown(); });
}

bool AutocompleteWindowManager::predictionIsOnScreen() const {
    return window_ && window_->isVisible() && window_->paintedSinceShown() && view_ && view_->linesPainted();
}

void AutocompleteWindowManager::armTabIfPredictionShown() {
    if (!predictionIsOnScreen() || !runningXcodeApp_->isActive() || !currentPrediction()) return;
    hotkeyManager_->tabHotkey().setPaused(false);
}

void AutocompleteWindowManager::updatePanelVisibility() {
    // An editor that has quit is not frontmost, whatever it last reported.
    bool shouldShowPanel = runningXcodeApp_->isActive() && runningXcodeApp_->runningApp();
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
    auto* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        platform::printLine("Codeium main screen nil");
        return;
    }
    QRect editorFrame(static_cast<int>(origin->x), static_cast<int>(origin->y), static_cast<int>(extent->width),
                      static_cast<int>(extent->height));
    QRect screenFrame = screen->geometry();
    // By value: the second line is printed later, from the main queue.
    auto line = [screenFrame, editorFrame](const char* head, const QRect& window) {
        return std::string(head) + rectText(screenFrame) + " screenMaxY=" + number(screenFrame.y() + screenFrame.height()) +
               " minY=" + number(screenFrame.y()) + " editorScrollViewFrame=" + rectText(editorFrame) +
               " editorMaxY=" + number(editorFrame.y() + editorFrame.height()) + " minY=" + number(editorFrame.y()) +
               " window=" + rectText(window);
    };
    platform::printLine(line("Codeium updateFrame before screen=", window_->geometry()));
    QRect frame = panelFrame(editorFrame, window_->width());
    platform::MainQueue::async([this, frame, line] {
        if (!window_) return;
        window_->setGeometry(frame);
        platform::printLine(line("Codeium updateFrame after screen=", window_->geometry()));
    });
}

}  // namespace quillo
