#include "quillo/onboarding/setup_view_support.hpp"

#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QStringList>
#include <algorithm>
#include <QVBoxLayout>

#include "quillo/markdown/link_policy.hpp"
#include "quillo/onboarding/onboarding_style.hpp"

namespace quillo::onboarding {

QVBoxLayout* addTitledCard(QVBoxLayout* page, const QString& title, const QMargins& margins, QWidget* parent) {
    auto* heading = new TextLabel(title, serifFont("CMU Serif Roman", 28), titleColor, parent);
    heading->setAlignment(Qt::AlignCenter);
    page->addWidget(heading);
    page->addSpacing(12);
    auto* card = new RoundedPlate(cardStyle, parent);
    card->setFixedWidth(300);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(margins);
    page->addLayout(centredRow(card));
    return column;
}

QWidget* stepContent(QWidget* parent, QVBoxLayout*& layout) {
    auto* content = new QWidget(parent);
    layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    return content;
}

ErrorLabel::ErrorLabel(QWidget* parent)
    // Reds that read at 4.5:1 on the card in either appearance.
    : TextLabel({}, systemFont(12), [](bool dark) { return dark ? QColor(255, 140, 130) : QColor(190, 0, 0); }, parent) {
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Its width comes from the card, never from the words it holds.
    QSizePolicy policy = sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    setSizePolicy(policy);
}

void ErrorLabel::setMessage(const QString& message) {
    // A server's message shows its bidi controls written out.
    const QString shown = QString::fromStdString(LinkPolicy::showingBidiControls(message.toStdString()));
    if (shown == message_) return;
    message_ = shown;
    fit();
}

void ErrorLabel::resizeEvent(QResizeEvent* event) {
    TextLabel::resizeEvent(event);
    fit();
}

void ErrorLabel::fit() {
    // Before its first layout the label is as wide as the card's content.
    const int width = std::max(contentsRect().width(), 100);
    constexpr int kEnd = 250;
    QString text = message_;
    if (text.size() > kMostCharacters) {
        text = text.left(kMostCharacters - kEnd - 3) + QStringLiteral(" \u2026 ") + text.right(kEnd);
    }
    const QFontMetrics metrics(font());
    QStringList words = text.split(QLatin1Char(' '));
    for (QString& word : words) {
        if (metrics.horizontalAdvance(word) > width) word = metrics.elidedText(word, Qt::ElideMiddle, width);
    }
    text = words.join(QLatin1Char(' '));
    if (text != this->text()) setText(text);
}

ErrorLabel* makeErrorLabel(QWidget* parent) { return new ErrorLabel(parent); }

QProgressBar* makeSpinner(QWidget* parent) {
    auto* spinner = new QProgressBar(parent);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(32, 6);
    return spinner;
}

QLineEdit* makeSecretField(const QString& placeholder, const QString& name, bool bold, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(name);
    QFont font = systemFont(13, bold ? QFont::Bold : QFont::Normal);
    field->setFont(font);
    platform::ui::onRestyle(field, [field] {
        QColor outline = secondaryColor(isDark());
        field->setStyleSheet(QString("QLineEdit { background: transparent; border: 2px solid rgba(%1, %2, %3, %4); "
                                     "border-radius: 6px; padding: 8px; }")
                                 .arg(outline.red())
                                 .arg(outline.green())
                                 .arg(outline.blue())
                                 .arg(outline.alpha()));
    });
    return field;
}

void setOpacity(QWidget* widget, qreal opacity) {
    if (opacity >= 1.0) {
        widget->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(opacity);
    widget->setGraphicsEffect(effect);
}

qreal opacityOf(const QWidget* widget) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

}  // namespace quillo::onboarding
