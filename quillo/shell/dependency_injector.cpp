#include "quillo/shell/dependency_injector.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace quillo {

namespace {

struct Entry {
    std::type_index type;
    std::shared_ptr<void> instance;
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, Entry> entries;
    std::vector<std::string> order;
    std::vector<std::shared_ptr<void>> replaced;
};

// Never destroyed: services outlive every static destructor, and background
// threads may still look them up while the process ends.
Registry& registry() {
    static Registry* instance = new Registry();
    return *instance;
}

// Drops every namespace qualification outside template arguments.
std::string withoutQualification(const std::string& name) {
    int depth = 0;
    size_t segmentStart = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c == '<') ++depth;
        if (c == '>') --depth;
        if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
            segmentStart = i + 2;
            ++i;
        }
    }
    return name.substr(segmentStart);
}

}  // namespace

std::string DependencyInjector::keyOf(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    return withoutQualification(name);
}

void DependencyInjector::store(const std::string& key, std::type_index type, std::shared_ptr<void> instance) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(key);
    if (it == r.entries.end()) {
        r.entries.emplace(key, Entry{type, std::move(instance)});
        r.order.push_back(key);
        return;
    }
    r.replaced.push_back(std::move(it->second.instance));
    it->second = Entry{type, std::move(instance)};
}

std::vector<std::string> DependencyInjector::registeredKeys() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.order;
}

void* DependencyInjector::lookup(const std::string& key, std::type_index type) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(key);
    if (it == r.entries.end() || it->second.type != type) {
        fatalError("No registered service found for " + key);
    }
    return it->second.instance.get();
}

void fatalError(std::string_view message) {
    std::fprintf(stderr, "Fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace quillo
