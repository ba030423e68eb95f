#include "quillo/app/kate_default_tools.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QSaveFile>
#include <iostream>

namespace quillo {

namespace {
constexpr const char* kPlugin = "ktexteditor/externaltoolsplugin";
constexpr const char* kDefaults = ":/kconfig/externaltools-config/";
}  // namespace

int writeKateDefaultTools(int argc, char** argv) {
    QCoreApplication core(argc, argv);
    const QDir target(QCoreApplication::arguments().value(2));
    if (target.path().isEmpty() || !QDir().mkpath(target.path())) {
        std::cerr << "quillo: no folder to write Kate's tools into\n";
        return 1;
    }
    QLibrary plugin;
    for (const QString& folder : QCoreApplication::libraryPaths()) {
        plugin.setFileName(folder + "/" + kPlugin);
        if (plugin.load()) break;
    }
    if (!plugin.isLoaded()) {
        std::cerr << "quillo: Kate's External Tools plugin is not installed\n";
        return 1;
    }
    const QDir defaults(kDefaults);
    const QStringList names = defaults.entryList(QDir::Files);
    if (names.isEmpty()) {
        std::cerr << "quillo: Kate's plugin holds no built-in tools\n";
        return 1;
    }
    for (const QString& name : names) {
        if (target.exists(name)) continue;
        QFile source(defaults.filePath(name));
        QSaveFile copy(target.filePath(name));
        if (!source.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly) ||
            copy.write(source.readAll()) < 0 || !copy.commit()) {
            std::cerr << "quillo: writing Kate's tool " << name.toStdString() << " failed\n";
            return 1;
        }
    }
    return 0;
}

}  // namespace quillo
