#pragma once
// An image as the chat keeps and sends it: PNG bytes that are known to
// decode. Files and data in the common formats (PNG, JPEG, GIF, BMP, ...)
// are read; anything not PNG is converted.
#include <filesystem>
#include <optional>
#include <string>

namespace quillo {

class Image {
public:
    // Nothing when the file cannot be read or is not an image.
    static std::optional<Image> fromFile(const std::filesystem::path& file);
    // Nothing when the bytes are not an image.
    static std::optional<Image> fromData(std::string bytes);

    const std::string& pngData() const { return png_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    Image(std::string png, int width, int height) : png_(std::move(png)), width_(width), height_(height) {}
    std::string png_;
    int width_;
    int height_;
};

}  // namespace quillo
