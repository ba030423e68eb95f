// The yardstick of the chat program bench: a bare Qt window. Return asks the
// bench's stream server (the port is the first argument) for an answer,
// read on the main thread, which shows how many bytes came; Ctrl+Return
// closes the connection. Every key it gets is printed ("key <text>"), so
// it also plays the editor that a key not grabbed reaches. With "--grab" it
// grabs Super+G on the X server first thing, as a program can at the
// earliest.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QSocketNotifier>
#include <cstdio>
#include <cstring>
#include <string>

// Last: Xlib defines names as macros (Bool, Status) that Qt's headers use.
#include <X11/Xlib.h>

namespace {

class BareChat : public QLabel {
public:
    explicit BareChat(int port) : port_(port) {
        setText("bare chat");
        resize(500, 400);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        std::printf("key %s\n", event->text().toUtf8().constData());
        std::fflush(stdout);
        if (event->key() != Qt::Key_Return) return;
        if (event->modifiers() & Qt::ControlModifier) {
            stop();
        } else {
            ask();
        }
    }

private:
    void ask() {
        stop();
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port_));
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return stop();
        const std::string body = R"({"stream":true})";
        const std::string request = "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return stop();
        received_ = 0;
        reader_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        QObject::connect(reader_, &QSocketNotifier::activated, this, [this] {
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return stop();
            received_ += size_t(n);
            setText(QString::number(received_) + " bytes");
        });
    }
    void stop() {
        delete reader_;
        reader_ = nullptr;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    int port_;
    int fd_ = -1;
    size_t received_ = 0;
    QSocketNotifier* reader_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc > 2 && std::strcmp(argv[2], "--grab") == 0) {
        Display* display = XOpenDisplay(nullptr);
        XGrabKey(display, XKeysymToKeycode(display, 'g'), Mod4Mask, DefaultRootWindow(display), True, GrabModeAsync,
                 GrabModeAsync);
        XSync(display, False);
    }
    BareChat window(argc > 1 ? std::atoi(argv[1]) : 0);
    window.setWindowTitle("bare chat");
    window.show();
    return app.exec();
}
