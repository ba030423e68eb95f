// The paste yardstick of the chat program bench: a bare Qt window holding a
// plain QTextEdit, which Ctrl+V fills from the X clipboard as Qt does it. With
// "--own <file>" it instead owns the clipboard with the file's text, for the
// programs under measure to paste from, and prints "ready" once it does.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QTextEdit>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "--own") == 0) {
        QFile file(argv[2]);
        if (!file.open(QIODevice::ReadOnly)) return 1;
        QApplication::clipboard()->setText(QString::fromUtf8(file.readAll()));
        std::printf("ready\n");
        std::fflush(stdout);
        return app.exec();
    }
    QTextEdit window;
    window.setAcceptRichText(false);
    window.setWindowTitle("bare paste");
    window.resize(500, 400);
    window.show();
    return app.exec();
}
