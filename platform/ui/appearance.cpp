#include "platform/ui/appearance.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QEvent>
#include <QPalette>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace platform::ui {

namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceNamespace = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";

// The portal's value: 1 prefers dark, 2 prefers light, 0 has no preference.
std::optional<Appearance> schemeFromPortal(QVariant value) {
    while (value.userType() == qMetaTypeId<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    bool ok = false;
    uint scheme = value.toUInt(&ok);
    if (!ok) return std::nullopt;
    if (scheme == 1) return Appearance::dark;
    if (scheme == 2) return Appearance::light;
    return std::nullopt;
}

Appearance appearanceOfPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128 ? Appearance::dark : Appearance::light;
}

// The colour rules and hooks of one widget, a child of it, so they go with
// it.
class Restyler : public QObject {
public:
    explicit Restyler(QWidget* widget) : QObject(widget), widget_(widget) { all().push_back(this); }
    ~Restyler() override { all().erase(std::find(all().begin(), all().end(), this)); }

    static Restyler& of(QWidget* widget) {
        for (auto* child : widget->children()) {
            if (auto* found = dynamic_cast<Restyler*>(child)) return *found;
        }
        return *new Restyler(widget);
    }
    static std::vector<Restyler*>& all() {
        // Never destroyed: widgets may go while static objects do.
        static auto* restylers = new std::vector<Restyler*>;
        return *restylers;
    }

    void setRule(QPalette::ColorRole role, ColorRule rule) {
        auto same = std::find_if(rules_.begin(), rules_.end(), [role](const auto& r) { return r.first == role; });
        if (same != rules_.end()) {
            same->second = std::move(rule);
        } else {
            rules_.emplace_back(role, std::move(rule));
        }
        applyRules();
    }
    void addHook(std::function<void()> hook) { hooks_.push_back(std::move(hook)); }

    void restyle() {
        applyRules();
        // Each runs from a copy: a hook may add another to this widget.
        for (size_t i = 0; i < hooks_.size(); ++i) {
            const auto hook = hooks_[i];
            hook();
        }
    }

private:
    void applyRules() {
        if (rules_.empty()) return;
        const bool dark = isDarkAppearance();
        QPalette palette = widget_->palette();
        for (const auto& [role, rule] : rules_) palette.setColor(role, rule(dark));
        widget_->setPalette(palette);
    }

    QWidget* widget_;
    std::vector<std::pair<QPalette::ColorRole, ColorRule>> rules_;
    std::vector<std::function<void()>> hooks_;
};

// Every widget's rules and hooks, then a repaint of every widget. A hook may
// rebuild content and so delete other widgets with their restylers.
void restyleEveryWidget() {
    std::vector<QPointer<QObject>> restylers;
    for (auto* restyler : Restyler::all()) restylers.emplace_back(restyler);
    for (const auto& restyler : restylers) {
        if (restyler) static_cast<Restyler*>(restyler.data())->restyle();
    }
    for (auto* widget : QApplication::allWidgets()) widget->update();
}


}  // namespace

// Receives the portal's signal and the application's palette changes.
class AppearanceSource::Watcher : public QObject {
    Q_OBJECT
public:
    explicit Watcher(AppearanceSource& source) : source_(source) {}

    bool eventFilter(QObject* object, QEvent* event) override {
        if (object == qApp && event->type() == QEvent::ApplicationPaletteChange && !settingPalette) {
            systemPalette = QGuiApplication::palette();
            source_.update();
        }
        return false;
    }

    QPalette systemPalette;
    bool settingPalette = false;

public slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
        if (group == kAppearanceNamespace && key == kColorSchemeKey) source_.onPortalChanged(schemeFromPortal(value.variant()));
    }

private:
    AppearanceSource& source_;
};

std::string_view toString(Appearance appearance) { return appearance == Appearance::dark ? "dark" : "light"; }

std::optional<Appearance> appearanceFromString(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "dark") return Appearance::dark;
    if (lower == "light") return Appearance::light;
    return std::nullopt;
}

AppearanceSource& AppearanceSource::shared() {
    // Never destroyed: views may read it while static objects go.
    static AppearanceSource* source = new AppearanceSource;
    // The first update runs once the source is made: it restyles widgets
    // whose colour rules read the source again, which the construction of
    // a static cannot take.
    if (!source->started_.exchange(true)) {
        source->watchPalette();
        source->watchPortal();
        source->update();
    }
    return *source;
}

AppearanceSource::AppearanceSource() {
    if (const char* value = std::getenv("QUILLO_APPEARANCE")) override_ = appearanceFromString(value);
    watcher_ = new Watcher(*this);
    watcher_->systemPalette = QGuiApplication::palette();
}

void AppearanceSource::watchPalette() {
    if (qApp) qApp->installEventFilter(watcher_);
}

// Reads the setting only from a portal that already runs: starting one on
// demand would hold up the start of the application.
void AppearanceSource::watchPortal() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return;
    bus.connect(kPortalService, kPortalPath, kSettingsInterface, "SettingChanged", watcher_,
                SLOT(settingChanged(QString, QString, QDBusVariant)));
    if (!bus.interface()->isServiceRegistered(kPortalService)) return;
    auto call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, "Read");
    call << QString(kAppearanceNamespace) << QString(kColorSchemeKey);
    auto reply = bus.call(call, QDBus::Block, 1000);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        portal_ = schemeFromPortal(reply.arguments().first());
    }
}

void AppearanceSource::onPortalChanged(std::optional<Appearance> scheme) {
    portal_ = scheme;
    update();
}

void AppearanceSource::setOverride(std::optional<Appearance> appearance) {
    override_ = appearance;
    update();
}

void AppearanceSource::update() {
    Appearance system = appearanceOfPalette(watcher_->systemPalette);
    Appearance next = system;
    origin_ = Origin::palette;
    if (override_) {
        next = *override_;
        origin_ = Origin::override;
    } else if (portal_) {
        next = *portal_;
        origin_ = Origin::portal;
    }
    // Stock widgets draw with the palette: give them one that matches.
    if (qApp) {
        bool wantOwn = next != system;
        if (wantOwn || ownPalette_) {
            watcher_->settingPalette = true;
            QApplication::setPalette(wantOwn ? palette(next) : watcher_->systemPalette);
            watcher_->settingPalette = false;
            ownPalette_ = wantOwn;
        }
    }
    if (next == appearance_.value()) return;
    appearance_.send(next);
    if (qApp) restyleEveryWidget();
}

QPalette AppearanceSource::palette(Appearance appearance) {
    if (appearance == Appearance::light) {
        QPalette p(QColor(0xEC, 0xEC, 0xEC));
        p.setColor(QPalette::Base, Qt::white);
        p.setColor(QPalette::Text, Qt::black);
        p.setColor(QPalette::WindowText, Qt::black);
        p.setColor(QPalette::ButtonText, Qt::black);
        p.setColor(QPalette::Highlight, QColor(0x2F, 0x7C, 0xF6));
        p.setColor(QPalette::HighlightedText, Qt::white);
        p.setColor(QPalette::Link, QColor(0x1A, 0x5F, 0xD0));
        return p;
    }
    QPalette p(QColor(0x32, 0x32, 0x32), QColor(0x28, 0x28, 0x28));
    p.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
    p.setColor(QPalette::AlternateBase, QColor(0x2A, 0x2A, 0x2A));
    p.setColor(QPalette::Text, QColor(0xE6, 0xE6, 0xE6));
    p.setColor(QPalette::WindowText, QColor(0xE6, 0xE6, 0xE6));
    p.setColor(QPalette::ButtonText, QColor(0xE6, 0xE6, 0xE6));
    p.setColor(QPalette::ToolTipBase, QColor(0x3A, 0x3A, 0x3A));
    p.setColor(QPalette::ToolTipText, QColor(0xE6, 0xE6, 0xE6));
    p.setColor(QPalette::PlaceholderText, QColor(0x8C, 0x8C, 0x8C));
    p.setColor(QPalette::Highlight, QColor(0x2F, 0x7C, 0xF6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x58, 0xA6, 0xFF));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    return p;
}

Appearance currentAppearance() { return AppearanceSource::shared().current(); }
bool isDarkAppearance() { return AppearanceSource::shared().isDark(); }


void setColorRule(QWidget* widget, QPalette::ColorRole role, ColorRule rule) {
    Restyler::of(widget).setRule(role, std::move(rule));
}

void onRestyle(QWidget* widget, std::function<void()> hook) {
    hook();
    Restyler::of(widget).addHook(std::move(hook));
}

}  // namespace platform::ui

#include "appearance.moc"
