#pragma once
// Dialog units of the templates turned into pixels at a font: a horizontal
// unit is a quarter of the font's average character width, a vertical unit
// an eighth of its height. High-DPI scaling happens below this, in Qt.
#include <QFont>
#include <QRect>
#include <QSize>

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    QRect rect(int x, int y, int width, int height) const;
    QSize size(int width, int height) const;
    int baseX() const { return baseX_; }
    int baseY() const { return baseY_; }

private:
    int x(int units) const;
    int y(int units) const;
    int baseX_;
    int baseY_;
};
