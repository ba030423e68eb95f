#include "quillo/onboarding/onboarding_style.hpp"

#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "platform/ui/appearance.hpp"
#include "platform/workspace/workspace.hpp"
#include "quillo/shell/shared_view_values.hpp"
#include "quillo/shell/view_colors.hpp"

namespace quillo::onboarding {

namespace {

QPainterPath roundedPath(const QRectF& rect, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

}  // namespace

QColor grey(int n, qreal opacity) {
    QColor color(n, n, n);
    color.setAlphaF(opacity);
    return color;
}

QColor baseTextColor(bool dark) { return viewColor(ViewColor::setupText, dark); }

QColor secondaryColor(bool dark) { return viewColor(ViewColor::secondaryText, dark); }

QColor titleColor(bool dark) { return viewColor(ViewColor::primaryText, dark); }

QFont serifFont(const char* family, int pixelSize) {
    QFont font;
    if (QFontDatabase().families().contains(family)) {
        font.setFamily(family);
    } else {
        font.setFamilies({"DejaVu Serif", "Liberation Serif", "serif"});
        font.setStyleHint(QFont::Serif);
    }
    font.setPixelSize(pixelSize);
    return font;
}

QFont systemFont(qreal pixelSize, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(weight);
    return font;
}

TextLabel::TextLabel(const QString& text, const QFont& font, ColorRule color, QWidget* parent)
    : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setFont(font);
    setWordWrap(true);
    setColorRule(std::move(color));
}

void TextLabel::setColorRule(ColorRule color) {
    platform::ui::setColorRule(this, QPalette::WindowText, color);
    platform::ui::setColorRule(this, QPalette::Text, std::move(color));
}

RoundedPlate::RoundedPlate(std::function<Style(bool dark)> style, QWidget* parent)
    : QWidget(parent), style_(std::move(style)) {}

void RoundedPlate::paintEvent(QPaintEvent*) {
    Style style = style_(isDark());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    qreal half = style.strokeWidth / 2;
    QPainterPath path = roundedPath(QRectF(rect()).adjusted(half, half, -half, -half), style.radius);
    painter.fillPath(path, style.fill);
    if (style.strokeWidth > 0) painter.strokePath(path, QPen(style.stroke, style.strokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
}

PlateButton::PlateButton(const QString& text, std::function<Style(bool dark)> style, QWidget* parent)
    : QAbstractButton(parent), style_(std::move(style)) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFont(systemFont(13));
    QSizePolicy policy(QSizePolicy::Maximum, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize PlateButton::sizeHint() const {
    Style style = currentStyle();
    QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
    return {text.width() + 2 * style.horizontalPadding, text.height() + 2 * style.verticalPadding};
}

int PlateButton::heightForWidth(int width) const {
    Style style = currentStyle();
    QRect text = fontMetrics().boundingRect(QRect(0, 0, std::max(1, width - 2 * style.horizontalPadding), 10000),
                                            int(Qt::TextWordWrap) | int(Qt::AlignCenter), this->text());
    return text.height() + 2 * style.verticalPadding;
}

void PlateButton::paintEvent(QPaintEvent*) {
    Style style = currentStyle();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF plate(rect());
    painter.fillPath(roundedPath(plate, style.radius), style.fill);
    if (style.rimWidth > 0) {
        QLinearGradient gradient(plate.topLeft(), plate.bottomLeft());
        gradient.setColorAt(0, grey(79));
        gradient.setColorAt(1, grey(79, 0.3));
        qreal inset = style.rimInset + style.rimWidth / 2;
        painter.strokePath(roundedPath(plate.adjusted(inset, inset, -inset, -inset), style.radius),
                           QPen(QBrush(gradient), style.rimWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    }
    painter.setPen(style.text);
    painter.drawText(rect().adjusted(style.horizontalPadding, 0, -style.horizontalPadding, 0),
                     Qt::AlignCenter | Qt::TextWordWrap, text());
}

std::function<PlateButton::Style(bool dark)> contrastPlate(qreal rimWidth) {
    return [rimWidth](bool dark) {
        PlateButton::Style style;
        style.fill = viewColor(ViewColor::plateButton, dark);
        style.text = viewColor(ViewColor::plateButtonText, dark);
        style.rimWidth = dark ? rimWidth : 0;
        return style;
    };
}

RoundedPlate::Style cardStyle(bool dark) {
    RoundedPlate::Style style;
    style.fill = viewColor(ViewColor::setupCard, dark);
    return style;
}

QHBoxLayout* centredRow(QWidget* widget) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(widget);
    row->addStretch();
    return row;
}

void openURL(const std::string& url) { platform::workspace::Workspace::shared().open(url); }

const std::string& billingPageURL() { return apiBillingPageURL(); }

const std::string& signInPageURL() { return completionServiceSignInURL(); }

}  // namespace quillo::onboarding
