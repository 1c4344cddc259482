#include "app/ColorScheme.h"

#include <QApplication>
#include <QPalette>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>

namespace {

// A dark palette for the widgets that follow the palette.
QPalette darkPalette() {
    QPalette p;
    const QColor window(45, 45, 48), base(30, 30, 32), text(232, 232, 232), disabled(128, 128, 128);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, QColor(60, 60, 64));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(64, 128, 216));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(96, 160, 255));
    p.setColor(QPalette::Light, window.lighter(150));
    p.setColor(QPalette::Midlight, window.lighter(125));
    p.setColor(QPalette::Mid, window.darker(120));
    p.setColor(QPalette::Dark, window.darker(150));
    p.setColor(QPalette::Shadow, Qt::black);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

struct Desktop {
    bool saved = false;
    QString style;
    QPalette palette;
    ColorScheme current = ColorScheme::System;
};

Desktop& desktop() {
    static Desktop d;
    return d;
}

} // namespace

void applyColorScheme(ColorScheme scheme) {
    Desktop& d = desktop();
    if (!d.saved) {
        // The desktop's look, to return to.
        d.saved = true;
        d.style = QApplication::style()->name();
        d.palette = QApplication::palette();
    }
    d.current = scheme;
    if (scheme == ColorScheme::System) {
        if (QStyle* style = QStyleFactory::create(d.style)) QApplication::setStyle(style);
        QApplication::setPalette(d.palette);
        return;
    }
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
    QApplication::setPalette(scheme == ColorScheme::Dark ? darkPalette()
                                                         : QApplication::style()->standardPalette());
}

ColorScheme currentColorScheme() {
    return desktop().current;
}
