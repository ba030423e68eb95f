// Renders the application icon into a hicolor theme folder at build time:
//   quillo_render_icons <icon.svg> <theme folder> <icon name>
#include <QGuiApplication>
#include <iostream>

#include "platform/core/error.hpp"
#include "platform/ui/desktop_icons.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: quillo_render_icons <icon.svg> <theme folder> <icon name>\n";
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    try {
        platform::ui::installHicolorIcon(QString::fromLocal8Bit(argv[1]), argv[2], argv[3]);
    } catch (const platform::Error& e) {
        std::cerr << "quillo_render_icons: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
