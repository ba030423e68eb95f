#include "platform/ui/status_notifier_item.hpp"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QImage>
#include <QTimer>
#include <QtEndian>
#include <map>
#include <vector>

#include "platform/ui/status_item.hpp"

namespace platform::ui {
namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
// Where a watcher given only our connection's name looks for the item.
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/StatusNotifierMenu");

struct IconPixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;  // 32 bits a pixel, in network byte order
};
using IconPixmaps = QList<IconPixmap>;

struct ToolTip {
    QString iconName;
    IconPixmaps icon;
    QString title;
    QString text;
};

// One item of the menu and, as deep as asked, its children.
struct MenuLayout {
    int id = 0;
    QVariantMap properties;
    QList<MenuLayout> children;
};

struct MenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using MenuItemPropertiesList = QList<MenuItemProperties>;

struct MenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using MenuEvents = QList<MenuEvent>;

}  // namespace
}  // namespace platform::ui

Q_DECLARE_METATYPE(platform::ui::IconPixmap)
Q_DECLARE_METATYPE(platform::ui::ToolTip)
Q_DECLARE_METATYPE(platform::ui::MenuLayout)
Q_DECLARE_METATYPE(platform::ui::MenuItemProperties)
Q_DECLARE_METATYPE(platform::ui::MenuEvent)

namespace platform::ui {
namespace {

QDBusArgument& operator<<(QDBusArgument& out, const IconPixmap& pixmap) {
    out.beginStructure();
    out << pixmap.width << pixmap.height << pixmap.argb;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, IconPixmap& pixmap) {
    in.beginStructure();
    in >> pixmap.width >> pixmap.height >> pixmap.argb;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const ToolTip& tip) {
    out.beginStructure();
    out << tip.iconName << tip.icon << tip.title << tip.text;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, ToolTip& tip) {
    in.beginStructure();
    in >> tip.iconName >> tip.icon >> tip.title >> tip.text;
    in.endStructure();
    return in;
}

// (ia{sv}av): the children are variants holding the same structure.
QDBusArgument& operator<<(QDBusArgument& out, const MenuLayout& layout) {
    out.beginStructure();
    out << layout.id << layout.properties;
    out.beginArray(qMetaTypeId<QDBusVariant>());
    for (const auto& child : layout.children) out << QDBusVariant(QVariant::fromValue(child));
    out.endArray();
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, MenuLayout& layout) {
    in.beginStructure();
    in >> layout.id >> layout.properties;
    in.beginArray();
    while (!in.atEnd()) {
        QDBusVariant child;
        in >> child;
        layout.children.append(qdbus_cast<MenuLayout>(child.variant()));
    }
    in.endArray();
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const MenuItemProperties& item) {
    out.beginStructure();
    out << item.id << item.properties;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, MenuItemProperties& item) {
    in.beginStructure();
    in >> item.id >> item.properties;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const MenuEvent& event) {
    out.beginStructure();
    out << event.id << event.eventId << event.data << event.timestamp;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, MenuEvent& event) {
    in.beginStructure();
    in >> event.id >> event.eventId >> event.data >> event.timestamp;
    in.endStructure();
    return in;
}

// The lists also under the names the objects' signatures give them.
void registerTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<IconPixmap>();
        qDBusRegisterMetaType<IconPixmaps>();
        qRegisterMetaType<IconPixmaps>("platform::ui::IconPixmaps");
        qDBusRegisterMetaType<ToolTip>();
        qDBusRegisterMetaType<MenuLayout>();
        qDBusRegisterMetaType<MenuItemProperties>();
        qDBusRegisterMetaType<MenuItemPropertiesList>();
        qRegisterMetaType<MenuItemPropertiesList>("platform::ui::MenuItemPropertiesList");
        qDBusRegisterMetaType<MenuEvent>();
        qDBusRegisterMetaType<MenuEvents>();
        qRegisterMetaType<MenuEvents>("platform::ui::MenuEvents");
        return true;
    }();
    (void)registered;
}

IconPixmaps pixmapsOf(const QIcon& icon) {
    IconPixmaps pixmaps;
    for (int side : {16, 22, 24, 32, 48}) {
        const QImage image = icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull()) continue;
        IconPixmap pixmap{image.width(), image.height(), QByteArray(image.width() * image.height() * 4, '\0')};
        auto* out = reinterpret_cast<quint32*>(pixmap.argb.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) *out++ = qToBigEndian(line[x]);
        }
        pixmaps.append(pixmap);
    }
    return pixmaps;
}

// The menu model's items numbered depth first, the root 0: the model's
// shape never changes, so a number stays with its item.
struct MenuNumbering {
    std::vector<std::shared_ptr<MenuItem>> items{nullptr};
    std::map<int, std::vector<int>> children;

    explicit MenuNumbering(const Menu& menu) { number(0, menu); }

    void number(int parent, const Menu& menu) {
        for (const auto& item : menu.items()) {
            const int id = static_cast<int>(items.size());
            items.push_back(item);
            children[parent].push_back(id);
            if (item->submenu()) number(id, *item->submenu());
        }
    }
};

QVariantMap propertiesOf(const MenuItem* item) {
    if (!item) return {{QStringLiteral("children-display"), QStringLiteral("submenu")}};
    if (item->isSeparator()) return {{QStringLiteral("type"), QStringLiteral("separator")}};
    // An underscore marks the access key: a title's own is doubled.
    QVariantMap properties{{QStringLiteral("label"), QString::fromStdString(item->title()).replace('_', "__")},
                           {QStringLiteral("enabled"), item->isEnabled()}};
    if (item->isCheckable()) {
        properties[QStringLiteral("toggle-type")] = QStringLiteral("checkmark");
        properties[QStringLiteral("toggle-state")] = item->isChecked() ? 1 : 0;
    }
    if (item->submenu()) properties[QStringLiteral("children-display")] = QStringLiteral("submenu");
    return properties;
}

}  // namespace

// The menu, as com.canonical.dbusmenu.
class StatusNotifierMenuObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    explicit StatusNotifierMenuObject(std::shared_ptr<Menu> menu) : menu_(std::move(menu)), numbering_(*menu_) {}

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    void changed() { emit LayoutUpdated(++revision_, 0); }

public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList&, platform::ui::MenuLayout& layout) {
        layout = layoutOf(parentId, recursionDepth);
        return revision_;
    }

    platform::ui::MenuItemPropertiesList GetGroupProperties(const QList<int>& ids, const QStringList&) {
        MenuItemPropertiesList found;
        for (int id : ids) {
            if (known(id)) found.append({id, propertiesOf(numbering_.items[id].get())});
        }
        return found;
    }

    QDBusVariant GetProperty(int id, const QString& name) {
        return QDBusVariant(known(id) ? propertiesOf(numbering_.items[id].get()).value(name) : QVariant());
    }

    void Event(int id, const QString& eventId, const QDBusVariant&, uint) {
        if (eventId != QLatin1String("clicked") || !known(id) || !numbering_.items[id]) return;
        // After the answer has gone: the action may open a window.
        QTimer::singleShot(0, this, [item = std::weak_ptr<MenuItem>(numbering_.items[id])] {
            if (auto chosen = item.lock()) chosen->trigger();
        });
    }

    QList<int> EventGroup(const platform::ui::MenuEvents& events) {
        QList<int> unknown;
        for (const auto& event : events) {
            if (!known(event.id)) unknown.append(event.id);
            Event(event.id, event.eventId, event.data, event.timestamp);
        }
        return unknown;
    }

    // The menu is always current: nothing to update before it shows.
    bool AboutToShow(int) { return false; }
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& unknown) {
        for (int id : ids) {
            if (!known(id)) unknown.append(id);
        }
        return {};
    }

signals:
    void LayoutUpdated(uint revision, int parent);

private:
    bool known(int id) const { return id >= 0 && id < static_cast<int>(numbering_.items.size()); }

    MenuLayout layoutOf(int id, int depth) const {
        MenuLayout layout{id, propertiesOf(known(id) ? numbering_.items[id].get() : nullptr), {}};
        if (depth == 0) return layout;
        if (auto children = numbering_.children.find(id); children != numbering_.children.end()) {
            for (int child : children->second) layout.children.append(layoutOf(child, depth - 1));
        }
        return layout;
    }

    std::shared_ptr<Menu> menu_;
    MenuNumbering numbering_;
    uint revision_ = 1;
};

// The icon, as org.kde.StatusNotifierItem.
class StatusNotifierItemObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ empty)
    Q_PROPERTY(QString IconName READ empty)
    Q_PROPERTY(platform::ui::IconPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(platform::ui::IconPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(platform::ui::IconPixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(platform::ui::ToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    StatusNotifierItemObject(const QIcon& icon, QString title, std::function<void()> clicked)
        : pixmaps_(pixmapsOf(icon)), title_(std::move(title)), clicked_(std::move(clicked)) {}

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QCoreApplication::applicationName(); }
    QString title() const { return title_; }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString empty() const { return {}; }
    IconPixmaps iconPixmap() const { return pixmaps_; }
    IconPixmaps noPixmaps() const { return {}; }
    ToolTip toolTip() const { return {{}, {}, title_, {}}; }
    bool itemIsMenu() const { return true; }
    QDBusObjectPath menu() const { return QDBusObjectPath(kMenuPath); }

public slots:
    void Activate(int, int) { click(); }
    void ContextMenu(int, int) { click(); }
    void SecondaryActivate(int, int) {}
    void Scroll(int, const QString&) {}

private:
    void click() {
        QTimer::singleShot(0, this, [this] {
            if (clicked_) clicked_();
        });
    }

    IconPixmaps pixmaps_;
    QString title_;
    std::function<void()> clicked_;
};

// The two objects on the bus and the watch on the watcher.
class StatusNotifierItem::Objects : public QObject {
    Q_OBJECT
public:
    Objects(const QIcon& icon, const QString& title, std::shared_ptr<Menu> menu, std::function<void()> clicked,
            std::function<void(bool)> shownChanged)
        : bus_(QDBusConnection::sessionBus()),
          item_(icon, title, std::move(clicked)),
          menu_(std::move(menu)),
          shownChanged_(std::move(shownChanged)),
          watcher_(kWatcherService, bus_, QDBusServiceWatcher::WatchForOwnerChange) {
        registerTypes();
        connect(&watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& newOwner) {
                    if (newOwner.isEmpty()) {
                        registered_ = false;
                        setShown(false);
                    } else {
                        offer();
                    }
                });
        // From any sender: naming the watcher would have Qt look up its
        // owner with a call that waits.
        bus_.connect(QString(), kWatcherPath, kWatcherService, QStringLiteral("StatusNotifierHostRegistered"), this,
                     SLOT(hostRegistered()));
        // A watcher may be there already, waiting for a host.
        offer();
    }

    ~Objects() override {
        if (exported_) {
            bus_.unregisterObject(kItemPath);
            bus_.unregisterObject(kMenuPath);
        }
    }

    void menuChanged() { menu_.changed(); }
    bool isShown() const { return shown_; }

public slots:
    // A watcher may take its name before it answers on it, and so refuse
    // the first offer: it answers by the time a host registers with it.
    void hostRegistered() {
        if (registered_) {
            setShown(true);
        } else {
            offer();
        }
    }

private:
    // Unless Qt's own icon went to the bus (it holds a name of ours there
    // and answers the watcher itself), the item is registered.
    void offer() {
        const QString qtItemName =
            QStringLiteral("org.kde.StatusNotifierItem-%1-").arg(QCoreApplication::applicationPid());
        answered(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                QStringLiteral("/org/freedesktop/DBus"),
                                                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames")),
                 [this, qtItemName](const QDBusMessage& reply) {
                     for (const auto& name : reply.arguments().value(0).toStringList()) {
                         if (name.startsWith(qtItemName)) return;
                     }
                     registerWithWatcher();
                 });
    }

    void registerWithWatcher() {
        if (!exported_) {
            exported_ = bus_.registerObject(kItemPath, &item_, QDBusConnection::ExportAllContents) &&
                        bus_.registerObject(kMenuPath, &menu_, QDBusConnection::ExportAllContents);
            if (!exported_) return;
        }
        auto call = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherService,
                                                   QStringLiteral("RegisterStatusNotifierItem"));
        call << bus_.baseService();
        answered(call, [this](const QDBusMessage&) {
            registered_ = true;
            auto ask = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
            ask << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
            answered(ask, [this](const QDBusMessage& reply) {
                if (qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant().toBool()) setShown(true);
            });
        });
    }

    // Sends the call; `then` runs on this thread with a reply that is not an
    // error, once it comes.
    void answered(const QDBusMessage& call, std::function<void(const QDBusMessage&)> then) {
        auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this,
                [then = std::move(then)](QDBusPendingCallWatcher* done) {
                    done->deleteLater();
                    if (!done->isError()) then(done->reply());
                });
    }

    void setShown(bool shown) {
        if (shown_ == shown) return;
        shown_ = shown;
        if (shownChanged_) shownChanged_(shown);
    }

    QDBusConnection bus_;
    StatusNotifierItemObject item_;
    StatusNotifierMenuObject menu_;
    std::function<void(bool)> shownChanged_;
    QDBusServiceWatcher watcher_;
    bool exported_ = false;
    bool registered_ = false;
    bool shown_ = false;
};

StatusNotifierItem::StatusNotifierItem(const QIcon& icon, const QString& title, std::shared_ptr<Menu> menu,
                                       std::function<void()> clicked, std::function<void(bool)> shownChanged)
    : objects_(std::make_unique<Objects>(icon, title, std::move(menu), std::move(clicked), std::move(shownChanged))) {}

StatusNotifierItem::~StatusNotifierItem() = default;

void StatusNotifierItem::menuChanged() { objects_->menuChanged(); }

bool StatusNotifierItem::isShown() const { return objects_->isShown(); }

}  // namespace platform::ui

#include "status_notifier_item.moc"
