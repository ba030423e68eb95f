#pragma once
// quillo/shell: the application's kernel, which every subsystem may use: the
// service registry, the event bus, hot keys, shared view pieces and colours,
// and the interfaces of windows the application wires in.
//
// The application's service registry. Each shared service is created once at
// launch and registered under the plain name of its type; consumers reach it
// through an Injected member, which looks it up afresh on every read.
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <vector>

namespace quillo {

class DependencyInjector {
public:
    DependencyInjector() = delete;

    // Stores the instance under the key of T, replacing an earlier entry.
    // A replaced instance stays alive: services live until the process ends
    // and earlier lookups may still hold it.
    template <class T>
    static void registerService(std::shared_ptr<T> instance) {
        store(keyOf(typeid(T)), std::type_index(typeid(T)), std::shared_ptr<void>(std::move(instance)));
    }

    // The registered instance of T. A missing entry, or one that holds
    // another type under the same name, ends the process.
    template <class T>
    static T& resolve() {
        return *static_cast<T*>(lookup(keyOf(typeid(T)), std::type_index(typeid(T))));
    }

    // The plain name of a type, without namespaces: "EventPublisher".
    static std::string keyOf(const std::type_info& type);

    // The event bus and the hot keys, which grab their keys from every
    // program: first at launch, before anything slow, so that a chat key
    // pressed while the application starts never reaches the editor.
    static void registerKeyServices();
    // Creates and registers every service of the application, in order
    // (the key services first, unless already there); once, on the main
    // thread, at launch.
    static void registerServices();

    // The keys registered so far, in the order of their first registration.
    static std::vector<std::string> registeredKeys();

private:
    static void store(const std::string& key, std::type_index type, std::shared_ptr<void> instance);
    static void* lookup(const std::string& key, std::type_index type);
};

// A member through which a consumer reaches a service; it holds nothing and
// resolves on every use.
template <class T>
class Injected {
public:
    T& get() const { return DependencyInjector::resolve<T>(); }
    T& operator*() const { return get(); }
    T* operator->() const { return &get(); }
};

// Ends the process for a programming error, with the message on standard
// error.
[[noreturn]] void fatalError(std::string_view message);

}  // namespace quillo
