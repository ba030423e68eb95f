#include "platform/ui/desktop_icons.hpp"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>

#include "platform/core/error.hpp"
#include "platform/core/user_folders.hpp"

namespace platform::ui {

namespace {

constexpr const char* kDomain = "platform.ui.icons";

void writeWhole(const std::filesystem::path& file, const QByteArray& bytes) {
    std::error_code e;
    std::filesystem::create_directories(file.parent_path(), e);
    QSaveFile out(QString::fromStdString(file.string()));
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        throw Error(kDomain, 1, "Cannot write " + file.string());
    }
}

}  // namespace

void installHicolorIcon(const QString& svgFile, const std::filesystem::path& root, const std::string& name) {
    QFile source(svgFile);
    if (!source.open(QIODevice::ReadOnly)) throw Error(kDomain, 2, "Cannot read " + svgFile.toStdString());
    const QByteArray svg = source.readAll();
    const auto scalable = root / "scalable" / "apps" / (name + ".svg");
    QFile installed(QString::fromStdString(scalable.string()));
    if (installed.open(QIODevice::ReadOnly) && installed.readAll() == svg) return;

    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) throw Error(kDomain, 3, "Not an SVG image: " + svgFile.toStdString());
    for (int size : kHicolorSizes) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            renderer.render(&painter);
        }
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        writeWhole(root / folder / "apps" / (name + ".png"), png);
    }
    // Last: it marks the set as whole.
    writeWhole(scalable, svg);
}

std::filesystem::path userHicolorFolder() {
    auto data = platform::dataHome();
    if (!data) throw Error(kDomain, 3, "No home folder to install icons in");
    return *data / "icons" / "hicolor";
}

}  // namespace platform::ui
