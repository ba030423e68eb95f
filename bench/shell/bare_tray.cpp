// The yardstick of the start-up benchmark: a Qt program that loads and
// initialises the libraries quillo starts with, then shows a tray icon.
#include <KSyntaxHighlighting/Repository>
#include <curl/curl.h>
#include <libsecret/secret.h>
#include <sqlite3.h>

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    KSyntaxHighlighting::Repository repository;
    GError* error = nullptr;
    SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (error) g_error_free(error);
    QTemporaryDir folder;
    sqlite3* database = nullptr;
    sqlite3_open((folder.path() + "/bench.sqlite").toUtf8().constData(), &database);
    sqlite3_exec(database, "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS t(x)", nullptr, nullptr, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    QPainter(&pixmap).fillRect(4, 4, 14, 14, Qt::darkYellow);
    QMenu menu;
    menu.addAction("Quit", &app, &QApplication::quit);
    auto* tray = new QSystemTrayIcon(QIcon(pixmap));
    tray->setContextMenu(&menu);
    tray->show();
    int status = app.exec();
    delete tray;
    sqlite3_close(database);
    if (secrets) g_object_unref(secrets);
    return status;
}
