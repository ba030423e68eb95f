#pragma once
// Subjects, published properties and cancellables with the ordering rules the
// system relies on:
//  - a CurrentValueSubject or Published property hands a new subscriber its
//    current value at once;
//  - Published: the owner's objectWillChange fires first, then subscribers
//    get the new value, and only then does the property hold it (so a handler
//    that reads the property still sees the old value);
//  - subscribe, cancel and send are safe from any thread; a handler may cancel
//    its own (or another) subscription while a send is in progress, and a
//    cancelled subscription gets nothing from later sends;
//  - sinkOnMain() delivers through the main queue.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/core/main_queue.hpp"

namespace platform {

class AnyCancellable;

// Owns a set of subscriptions; cancels them when destroyed.
class CancellableSet {
public:
    CancellableSet() = default;
    CancellableSet(const CancellableSet&) = delete;
    CancellableSet& operator=(const CancellableSet&) = delete;
    ~CancellableSet() { cancelAll(); }

    void insert(AnyCancellable cancellable);
    void cancelAll();
    size_t size() const;

private:
    mutable std::mutex mutex_;
    std::vector<AnyCancellable> items_;
};

// Cancels its subscription when destroyed; cancel() may be called any number
// of times.
class AnyCancellable {
public:
    AnyCancellable() = default;
    explicit AnyCancellable(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    AnyCancellable(AnyCancellable&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    AnyCancellable& operator=(AnyCancellable&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    AnyCancellable(const AnyCancellable&) = delete;
    AnyCancellable& operator=(const AnyCancellable&) = delete;
    ~AnyCancellable() { cancel(); }

    void cancel() {
        if (auto c = std::exchange(cancel_, nullptr)) c();
    }
    void store(CancellableSet& set) && { set.insert(std::move(*this)); }

private:
    std::function<void()> cancel_;
};

inline void CancellableSet::insert(AnyCancellable cancellable) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(cancellable));
}

inline void CancellableSet::cancelAll() {
    std::vector<AnyCancellable> items;
    {
        std::lock_guard lock(mutex_);
        items.swap(items_);
    }
    items.clear();  // cancels outside the lock: a handler may touch the set
}

inline size_t CancellableSet::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

namespace detail {

template <class T>
struct HandlerOf {
    using type = std::function<void(const T&)>;
};
template <>
struct HandlerOf<void> {
    using type = std::function<void()>;
};

// The subscriber list, copied on write so that a send reads it without
// holding a lock while handlers run.
template <class T>
class SubscriberList : public std::enable_shared_from_this<SubscriberList<T>> {
public:
    using Handler = typename HandlerOf<T>::type;
    struct Subscription {
        Handler handler;
        std::atomic<bool> active{true};
    };
    using List = std::vector<std::shared_ptr<Subscription>>;

    std::shared_ptr<Subscription> add(Handler handler) {
        auto sub = std::make_shared<Subscription>();
        sub->handler = std::move(handler);
        std::lock_guard lock(mutex_);
        auto next = std::make_shared<List>(*list_);
        next->push_back(sub);
        list_ = std::move(next);
        return sub;
    }

    AnyCancellable cancellableFor(const std::shared_ptr<Subscription>& sub) {
        std::weak_ptr<SubscriberList> weakList = this->shared_from_this();
        std::weak_ptr<Subscription> weakSub = sub;
        return AnyCancellable([weakList, weakSub] {
            auto s = weakSub.lock();
            if (!s) return;
            s->active.store(false);
            if (auto list = weakList.lock()) list->remove(s.get());
        });
    }

    void remove(Subscription* sub) {
        std::lock_guard lock(mutex_);
        auto next = std::make_shared<List>();
        next->reserve(list_->size());
        for (auto& s : *list_) {
            if (s.get() != sub) next->push_back(s);
        }
        list_ = std::move(next);
    }

    std::shared_ptr<const List> snapshot() const {
        std::lock_guard lock(mutex_);
        return list_;
    }

    size_t count() const { return snapshot()->size(); }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const List> list_ = std::make_shared<List>();
};

// Wraps a handler so each value is delivered through the main queue; a
// subscription cancelled before the block runs delivers nothing.
template <class T>
typename HandlerOf<T>::type onMain(typename HandlerOf<T>::type handler,
                                   std::shared_ptr<std::atomic<bool>> alive) {
    auto shared = std::make_shared<typename HandlerOf<T>::type>(std::move(handler));
    if constexpr (std::is_void_v<T>) {
        return [shared, alive] {
            MainQueue::async([shared, alive] {
                if (alive->load()) (*shared)();
            });
        };
    } else {
        return [shared, alive](const T& value) {
            MainQueue::async([shared, alive, value] {
                if (alive->load()) (*shared)(value);
            });
        };
    }
}

// Subscribes through the main queue: each value is delivered by a block on
// the main queue, and a subscription cancelled before its block runs
// delivers nothing.
template <class T, class Source>
AnyCancellable sinkOnMain(const Source& source, typename HandlerOf<T>::type handler) {
    auto alive = std::make_shared<std::atomic<bool>>(true);
    auto inner = std::make_shared<AnyCancellable>(source.sink(onMain<T>(std::move(handler), alive)));
    return AnyCancellable([alive, inner] {
        alive->store(false);
        inner->cancel();
    });
}

}  // namespace detail

// A subject without a current value: subscribers get only later sends.
template <class T = void>
class PassthroughSubject {
public:
    using Handler = typename detail::HandlerOf<T>::type;

    AnyCancellable sink(Handler handler) const {
        auto sub = list_->add(std::move(handler));
        return list_->cancellableFor(sub);
    }

    AnyCancellable sinkOnMain(Handler handler) const { return detail::sinkOnMain<T>(*this, std::move(handler)); }

    template <class U = T>
        requires(!std::is_void_v<U>)
    void send(const U& value) const {
        deliver(subscribers(), value);
    }

    void send() const
        requires std::is_void_v<T>
    {
        auto list = list_->snapshot();
        for (auto& s : *list) {
            if (s->active.load(std::memory_order_acquire)) s->handler();
        }
    }

    size_t subscriberCount() const { return list_->count(); }

    // The subscribers present now, to be reached later by deliver(): a
    // subject that holds a value takes them together with its value.
    using Recipients = std::shared_ptr<const typename detail::SubscriberList<T>::List>;
    Recipients subscribers() const { return list_->snapshot(); }
    template <class U = T>
        requires(!std::is_void_v<U>)
    static void deliver(const Recipients& recipients, const U& value) {
        for (auto& s : *recipients) {
            if (s->active.load(std::memory_order_acquire)) s->handler(value);
        }
    }

private:
    std::shared_ptr<detail::SubscriberList<T>> list_ = std::make_shared<detail::SubscriberList<T>>();
};

// A subject that holds a value; the value changes before it is sent.
template <class T>
class CurrentValueSubject {
public:
    using Handler = std::function<void(const T&)>;

    explicit CurrentValueSubject(T initial = T{}) : value_(std::move(initial)) {}

    T value() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    void send(const T& value) {
        typename PassthroughSubject<T>::Recipients recipients;
        {
            std::lock_guard lock(mutex_);
            value_ = value;
            recipients = subject_.subscribers();
        }
        PassthroughSubject<T>::deliver(recipients, value);
    }

    // The current value is handed over and the subscription made under the
    // lock that a send takes to change the value, so a send on another
    // thread is neither lost nor delivered before the current value.
    AnyCancellable sink(Handler handler) const {
        std::lock_guard lock(mutex_);
        handler(value_);
        return subject_.sink(std::move(handler));
    }

    AnyCancellable sinkOnMain(Handler handler) const { return detail::sinkOnMain<T>(*this, std::move(handler)); }

private:
    // Recursive: a handler may read or send while it gets the current value.
    mutable std::recursive_mutex mutex_;
    T value_;
    PassthroughSubject<T> subject_;
};

// Base of observable objects: objectWillChange fires before any of the
// object's published properties changes.
class ObservableObject {
public:
    virtual ~ObservableObject() = default;
    PassthroughSubject<> objectWillChange;
};

// A published property.
template <class T>
class Published {
public:
    using Handler = std::function<void(const T&)>;

    explicit Published(T initial = T{}, ObservableObject* owner = nullptr)
        : value_(std::move(initial)), owner_(owner) {}
    Published(ObservableObject* owner, T initial) : Published(std::move(initial), owner) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    T operator()() const { return get(); }
    // Answers f(value) with the current value read in place, not copied
    // (a large value read often).
    template <class F>
    decltype(auto) read(F&& f) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(std::as_const(value_));
    }

    void set(T value) {
        if (owner_) owner_->objectWillChange.send();
        typename PassthroughSubject<T>::Recipients recipients;
        {
            std::lock_guard lock(mutex_);
            sending_ = &value;
            recipients = subject_.subscribers();
        }
        PassthroughSubject<T>::deliver(recipients, value);
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
        // A later set on another thread may be sending its own.
        if (sending_ == &value) sending_ = nullptr;
    }
    Published& operator=(T value) {
        set(std::move(value));
        return *this;
    }
    // Changes the value where it lies, then sends it: a small change to a
    // large value (a key typed into a long text) copies nothing. Unlike
    // set(), a handler that reads the property sees the new value; only for
    // a property written on one thread, as nothing guards the value sent.
    template <class F>
    void modify(F&& change) {
        if (owner_) owner_->objectWillChange.send();
        typename PassthroughSubject<T>::Recipients recipients;
        {
            std::lock_guard lock(mutex_);
            std::forward<F>(change)(value_);
            recipients = subject_.subscribers();
        }
        PassthroughSubject<T>::deliver(recipients, value_);
    }

    // The subscriber gets the current value at once, then every new value.
    // A value being sent counts as current, and is taken together with the
    // subscription, as in CurrentValueSubject.
    AnyCancellable sink(Handler handler) const {
        std::lock_guard lock(mutex_);
        handler(sending_ ? *sending_ : value_);
        return subject_.sink(std::move(handler));
    }

    AnyCancellable sinkOnMain(Handler handler) const { return detail::sinkOnMain<T>(*this, std::move(handler)); }

    // Later values only (the current one is skipped).
    AnyCancellable sinkChanges(Handler handler) const { return subject_.sink(std::move(handler)); }

private:
    mutable std::recursive_mutex mutex_;
    T value_;
    // The newest value while a set delivers it, ahead of value_: the
    // setter's own, not a copy, so a large value (a long answer's text) is
    // neither copied at each set nor held twice.
    const T* sending_ = nullptr;
    ObservableObject* owner_;
    PassthroughSubject<T> subject_;
};

}  // namespace platform
