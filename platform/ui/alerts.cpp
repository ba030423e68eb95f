#include "platform/ui/alerts.hpp"

#include <QAccessibleWidget>
#include <QLabel>
#include <QTextDocumentFragment>

namespace platform::ui {

namespace {

constexpr const char* kAlertProperty = "platformUiAlert";

class AccessibleAlert : public QAccessibleWidget {
public:
    explicit AccessibleAlert(QLabel* label) : QAccessibleWidget(label, QAccessible::AlertMessage) {}

    QString text(QAccessible::Text kind) const override {
        if (kind != QAccessible::Name) return QAccessibleWidget::text(kind);
        const auto* label = static_cast<const QLabel*>(widget());
        if (label->textFormat() == Qt::PlainText) return label->text();
        return QTextDocumentFragment::fromHtml(label->text()).toPlainText();
    }
};

QAccessibleInterface* makeAccessibleAlert(const QString& className, QObject* object) {
    if (className != QLatin1String("QLabel") || !object || !object->property(kAlertProperty).toBool()) return nullptr;
    return new AccessibleAlert(static_cast<QLabel*>(object));
}

}  // namespace

void markAsAlert(QLabel* label) {
    // Asked before Qt's own factory, which would make any label static text.
    static const bool installed = [] {
        QAccessible::installFactory(makeAccessibleAlert);
        return true;
    }();
    (void)installed;
    label->setProperty(kAlertProperty, true);
}

void announceAlert(QLabel* label) {
    if (!label->isVisible()) return;
    // Screen readers read an alert out when it becomes showing.
    QAccessibleEvent shown(label, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

}  // namespace platform::ui
