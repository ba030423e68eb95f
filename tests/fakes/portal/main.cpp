// fake_portal <color-scheme>: serves org.freedesktop.portal.Settings on the
// session bus with one setting, org.freedesktop.appearance color-scheme
// (0 no preference, 1 dark, 2 light). Each line "<n>" on standard input
// changes it and emits SettingChanged. Prints "ready" once it holds the name.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QSocketNotifier>
#include <cstdio>
#include <iostream>
#include <string>

class Settings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    explicit Settings(uint scheme) : scheme_(scheme) {}

    void change(uint scheme) {
        scheme_ = scheme;
        emit SettingChanged("org.freedesktop.appearance", "color-scheme", QDBusVariant(scheme_));
    }

public slots:
    QDBusVariant Read(const QString& group, const QString& key) {
        if (group == "org.freedesktop.appearance" && key == "color-scheme") {
            return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme_)));
        }
        return QDBusVariant(QString());
    }

signals:
    void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    uint scheme_;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Settings settings(argc > 1 ? std::stoul(argv[1]) : 0);
    auto bus = QDBusConnection::sessionBus();
    if (!bus.registerObject("/org/freedesktop/portal/desktop", &settings,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
        !bus.registerService("org.freedesktop.portal.Desktop")) {
        std::fprintf(stderr, "fake_portal: cannot take the portal's name\n");
        return 1;
    }
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string line;
        if (!std::getline(std::cin, line)) {
            app.quit();
            return;
        }
        settings.change(std::stoul(line));
        std::printf("changed\n");
        std::fflush(stdout);
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "main.moc"
