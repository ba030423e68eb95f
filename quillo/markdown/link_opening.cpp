#include "quillo/markdown/link_opening.hpp"

#include <QDesktopServices>
#include <QUrl>

#include "quillo/markdown/link_policy.hpp"

namespace quillo {

namespace {

std::function<void(const std::string&)>& opener() {
    static std::function<void(const std::string&)> instance;
    return instance;
}

}  // namespace

bool openLink(const std::string& url) {
    if (!LinkPolicy::mayOpen(url)) return false;
    if (opener()) {
        opener()(url);
        return true;
    }
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

void setLinkOpener(std::function<void(const std::string&)> replacement) {
    opener() = std::move(replacement);
}

}  // namespace quillo
