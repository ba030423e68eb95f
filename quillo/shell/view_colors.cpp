#include "quillo/shell/view_colors.hpp"

namespace quillo {

namespace {

QColor grey(int n) { return QColor(n, n, n); }

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(alpha);
    return color;
}

struct Shades {
    QColor light;
    QColor dark;
};

Shades shadesOf(ViewColor role) {
    using C = Config::Constants;
    const QColor secondaryLight(0, 0, 0, 153);
    switch (role) {
        case ViewColor::primaryText: return {Qt::black, Qt::white};
        case ViewColor::secondaryText: return {secondaryLight, QColor(255, 255, 255, 140)};
        case ViewColor::panelSecondaryText: return {QColor(0, 0, 0, 200), QColor(255, 255, 255, 200)};
        case ViewColor::setupText: return {grey(28), grey(235)};
        case ViewColor::setupRowText: return {grey(28), Qt::white};
        case ViewColor::userName: return {QColor(29, 29, 31), QColor(229, 229, 234)};
        // The assistant's purple, deeper on light and lighter on dark so the
        // name reads on either.
        case ViewColor::assistantName: return {QColor(100, 40, 180), QColor(191, 140, 255)};
        case ViewColor::interruptionText: return {QColor(99, 99, 102), QColor(174, 174, 178)};
        case ViewColor::link: return {QColor(0, 104, 218), QColor(64, 156, 255)};
        case ViewColor::tooltipText: return {Qt::white, QColor(235, 235, 245, 153)};
        // Each shade keeps 4.5:1 on the chat's backgrounds of its appearance.
        case ViewColor::asideYellow: return {QColor(130, 95, 0), QColor(255, 214, 10)};
        case ViewColor::asideOrange: return {QColor(160, 80, 0), QColor(255, 159, 10)};
        case ViewColor::asideRed: return {QColor(200, 30, 30), QColor(255, 105, 97)};
        case ViewColor::asideBlue: return {QColor(0, 95, 210), QColor(64, 156, 255)};
        case ViewColor::asidePurple: return {QColor(130, 60, 200), QColor(205, 125, 250)};
        case ViewColor::asideGray: return {QColor(100, 100, 104), QColor(160, 160, 165)};
        case ViewColor::asideGreen: return {QColor(20, 120, 50), QColor(48, 209, 88)};
        case ViewColor::codeBox: return {Qt::white, QColor(31, 32, 36)};
        case ViewColor::plainCode: return {QColor(0x1f, 0x1f, 0x24), QColor(0xdf, 0xdf, 0xe0)};
        case ViewColor::codeIcon: return {QColor(0x1f, 0x1f, 0x24, 170), QColor(255, 255, 255, 230)};
        case ViewColor::inlineCodeFill: return {QColor(0, 0, 0, 18), QColor(255, 255, 255, 28)};
        case ViewColor::divider: return {QColor(0, 0, 0, 40), QColor(255, 255, 255, 40)};
        case ViewColor::messageBubble: return {withAlpha(Qt::white, 0.3), withAlpha(Qt::white, 0.009)};
        case ViewColor::selectedTab: return {QColor(255, 255, 255, 102), QColor(255, 255, 255, 13)};
        case ViewColor::hoveredTab: return {QColor(128, 128, 128, 13), QColor(255, 255, 255, 13)};
        case ViewColor::windowTint: return {Qt::transparent, QColor(26, 35, 48, 128)};
        case ViewColor::coverVeil: return {withAlpha(QColor(240, 240, 240), 0.8), withAlpha(QColor(30, 30, 30), 0.8)};
        case ViewColor::coverButton: return {Qt::black, Qt::white};
        case ViewColor::coverButtonText: return {Qt::white, Qt::black};
        case ViewColor::coverButtonBorder: return {Qt::black, QColor(79, 79, 79)};
        case ViewColor::escKey: return {QColor(108, 108, 108), qtColor(C::gray900())};
        case ViewColor::escKeyText: return {Qt::white, qtColor(C::baseTextColor().dark)};
        case ViewColor::keyCap: return {qtColor(C::gray100()), qtColor(C::gray800())};
        case ViewColor::keyCapText: return {qtColor(C::gray600()), qtColor(C::gray200())};
        case ViewColor::homeBackground: return {Qt::white, grey(41)};
        case ViewColor::homeCardBorder: return {grey(209), grey(61)};
        case ViewColor::setupCard: return {withAlpha(secondaryLight, secondaryLight.alphaF() * 0.1), grey(61)};
        case ViewColor::hoveredRow: return {withAlpha(secondaryLight, 0.03), withAlpha(Qt::white, 0.03)};
        case ViewColor::plateButton: return {Qt::black, Qt::white};
        case ViewColor::plateButtonText: return {Qt::white, Qt::black};
        case ViewColor::setupButtonText: return {Qt::white, grey(235)};
    }
    return {};
}

}  // namespace

QColor viewColor(ViewColor role, bool dark) {
    const Shades shades = shadesOf(role);
    return dark ? shades.dark : shades.light;
}

QColor viewColor(ViewColor role) { return viewColor(role, isDark()); }

platform::ui::ColorRule colorRule(ViewColor role) {
    return [role](bool dark) { return viewColor(role, dark); };
}

QString cssColor(const QColor& color) {
    return QString("rgba(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
}

QColor qtColor(const Config::Color& color) {
    return QColor::fromRgbF(color.red, color.green, color.blue, color.alpha);
}

QColor qtColor(const Config::AssetColor& color) { return qtColor(isDark() ? color.dark : color.light); }

bool isDark() { return platform::ui::isDarkAppearance(); }

}  // namespace quillo
