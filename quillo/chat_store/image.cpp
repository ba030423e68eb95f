#include "quillo/chat_store/image.hpp"

#include <stb_image.h>
#include <stb_image_write.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/core/logger.hpp"

namespace quillo {

namespace {

// Larger files are not taken as attachments.
constexpr std::uintmax_t kMaximumFileSize = 64 * 1024 * 1024;

bool isPng(const std::string& bytes) { return bytes.starts_with("\x89PNG\r\n\x1a\n"); }

}  // namespace

std::optional<Image> Image::fromFile(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size > kMaximumFileSize) return std::nullopt;
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) return std::nullopt;
    return fromData(std::move(bytes));
}

std::optional<Image> Image::fromData(std::string bytes) {
    if (bytes.empty() || bytes.size() > INT_MAX) return std::nullopt;
    int width = 0, height = 0, channels = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &width,
                              &height, &channels, 0),
        stbi_image_free);
    if (!pixels) {
        // Bytes of a known format whose picture cannot be read, unlike
        // bytes that are no image at all, are worth a line.
        int ignored = 0;
        if (stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                                  &ignored, &ignored, &ignored)) {
            platform::printLine("Failed to get TIFF representation of the image");
        }
        return std::nullopt;
    }
    if (isPng(bytes)) return Image(std::move(bytes), width, height);
    std::string png;
    const auto append = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
    };
    if (!stbi_write_png_to_func(append, &png, width, height, channels, pixels.get(), width * channels)) {
        platform::printLine("Failed to convert image to PNG data");
        return std::nullopt;
    }
    return Image(std::move(png), width, height);
}

}  // namespace quillo
