#pragma once
// A library loaded when a rare task first needs it (transfers, update
// signatures, download checksums, colouring code), so the programs start
// without it and the libraries it brings. Loading reads the disk: never on
// the main thread, but for the highlighting module, loaded there with the
// first highlighter, whose repository reads its themes from the disk too.
#include <string>

namespace platform {

class SharedLibrary {
public:
    // The library by its file name ("libcrypto.so.3"), kept for the rest of
    // the process; why not, when it cannot be loaded.
    explicit SharedLibrary(const char* file);
    bool isLoaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }

    // The function named, or false (and error() says why).
    template <typename Function>
    bool find(const char* name, Function& function) {
        function = reinterpret_cast<Function>(symbol(name));
        return function != nullptr;
    }

private:
    void* symbol(const char* name);
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace platform
