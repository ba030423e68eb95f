#include "platform/core/shared_library.hpp"

#include <dlfcn.h>

namespace platform {

SharedLibrary::SharedLibrary(const char* file) : handle_(dlopen(file, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) error_ = dlerror();
}

void* SharedLibrary::symbol(const char* name) {
    if (!handle_) return nullptr;
    void* found = dlsym(handle_, name);
    if (!found) error_ = std::string("no ") + name + " in the library";
    return found;
}

}  // namespace platform
