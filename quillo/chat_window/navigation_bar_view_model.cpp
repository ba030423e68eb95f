#include "quillo/chat_window/navigation_bar_view_model.hpp"

#include <algorithm>

#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "quillo/chat_window/chat_view_model.hpp"

namespace quillo {

namespace {

std::string describe(const std::optional<size_t>& index) {
    return index ? "Optional(" + std::to_string(*index) + ")" : "nil";
}

}  // namespace

NavigationBarViewModel::NavigationBarViewModel(ChatViewModel& chatViewModel)
    : activeThread(this, std::make_shared<Thread>()), chatViewModel_(chatViewModel) {
    initOpenTabs();
    auto& bus = eventPublisher_.get();
    bus.leftBracketHotkeyPressed.sink([this] { later([this] { switchToPrevTab(); }); }).store(cancellables_);
    bus.rightBracketHotkeyPressed.sink([this] { later([this] { switchToNextTab(); }); }).store(cancellables_);
    chatViewModel_.thread
        .sink([this](const std::shared_ptr<Thread>& thread) {
            if (!thread || thread->id == activeThread.get()->id) return;
            later([this, thread] { activeThread.set(thread); });
        })
        .store(cancellables_);
    threadManager_->sortedThreads
        .sink([this](const std::vector<platform::Uuid>& ids) { later([this, ids] { sortedThreadIds.set(ids); }); })
        .store(cancellables_);
    threadManager_->newThreadCreated.sink([this](const platform::Uuid&) { later([this] { refreshOpenTabs(); }); })
        .store(cancellables_);
}

NavigationBarViewModel::~NavigationBarViewModel() { cancellables_.cancelAll(); }

void NavigationBarViewModel::later(std::function<void()> work) {
    std::weak_ptr<bool> alive = alive_;
    platform::MainQueue::async([alive, work = std::move(work)] {
        if (alive.lock()) work();
    });
}

void NavigationBarViewModel::initOpenTabs() {
    platform::printLine("NavigationBarViewModel initOpenTabs activeThread=" +
                        chatViewModel_.thread.get()->id.uuidString() +
                        " sortedThreadIds.count=" + std::to_string(threadManager_->sortedThreads.get().size()));
    later([this] {
        activeThread.set(chatViewModel_.thread.get());
        sortedThreadIds.set(threadManager_->sortedThreads.get());
        refreshOpenTabs();
    });
}

void NavigationBarViewModel::refreshOpenTabs() {
    const auto threads = threadStore_->threads.get();
    std::vector<std::shared_ptr<Thread>> tabs;
    for (const auto& id : threadManager_->sortedThreads.get()) {
        auto found = threads.find(id);
        // The store lists a thread only once it holds it; should that ever
        // fail, the tab is left out rather than the application ended.
        if (found == threads.end() || !found->second) {
            platform::printLine("openTabs mostRecentThreadIds map thread=" + id.uuidString());
            continue;
        }
        tabs.push_back(found->second);
    }
    openTabs.set(tabs);
    if (!tabs.empty()) activeThread.set(tabs.back());
}

std::optional<size_t> NavigationBarViewModel::tabIndexOfActive() const {
    auto tabs = openTabs.get();
    auto id = activeThread.get()->id;
    auto found = std::find_if(tabs.begin(), tabs.end(), [&](const auto& tab) { return tab->id == id; });
    if (found == tabs.end()) return std::nullopt;
    return static_cast<size_t>(found - tabs.begin());
}

std::optional<size_t> NavigationBarViewModel::globalIndexOf(const platform::Uuid& id) const {
    auto ids = sortedThreadIds.get();
    auto found = std::find(ids.begin(), ids.end(), id);
    if (found == ids.end()) return std::nullopt;
    return static_cast<size_t>(found - ids.begin());
}

void NavigationBarViewModel::switchToPrevTab() {
    activityMonitor_->markActivity();
    auto i = tabIndexOfActive();
    if (!i) return;
    auto g = globalIndexOf(activeThread.get()->id);
    if (!g || *g == 0) return;
    if (*i == 0) return;
    auto previous = openTabs.get()[*i - 1];
    activeThread.set(previous);
    auto current = chatViewModel_.thread.get();
    if (current->id != previous->id) {
        platform::printLine("NavigationBarViewModel switchToPrevTab switching thread. currThread=" +
                            current->id.uuidString() + " prevThread=" + previous->id.uuidString() +
                            " sortedThreadIdsCount=" + std::to_string(sortedThreadIds.get().size()));
        chatViewModel_.thread.set(previous);
    }
}

void NavigationBarViewModel::switchToNextTab() {
    activityMonitor_->markActivity();
    auto i = tabIndexOfActive();
    if (!i) return;
    auto g = globalIndexOf(activeThread.get()->id);
    if (!g) return;
    size_t count = sortedThreadIds.get().size();
    if (*g + 1 == count) {
        platform::printLine(
            "NavigationBarViewModel switchToNextTab active thread already the newest one. aborting. "
            "activeThreadGlobalIndex=" +
            std::to_string(*g) + " sortedThreadIdsCount=" + std::to_string(count));
        return;
    }
    auto tabs = openTabs.get();
    if (*i + 1 == tabs.size()) return;
    auto next = tabs[*i + 1];
    activeThread.set(next);
    auto current = chatViewModel_.thread.get();
    if (current->id != next->id) {
        platform::printLine("NavigationBarViewModel switchToNextTab switching thread. currThread=" +
                            current->id.uuidString() + " nextThread=" + next->id.uuidString() +
                            " sortedThreadIdsCount=" + std::to_string(count) +
                            " nextThreadGlobalIndex=" + describe(globalIndexOf(next->id)));
        chatViewModel_.thread.set(next);
    }
}

void NavigationBarViewModel::newTab() {
    activityMonitor_->markActivity();
    later([this] { chatViewModel_.thread.set(threadManager_->createNewThread()); });
}

void NavigationBarViewModel::selectTab(const std::shared_ptr<Thread>& thread) {
    activityMonitor_->markActivity();
    if (thread->id == activeThread.get()->id) return;
    later([this, thread] {
        activeThread.set(thread);
        chatViewModel_.thread.set(thread);
    });
}

}  // namespace quillo
