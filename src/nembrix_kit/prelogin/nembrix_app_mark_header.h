#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

// An application's mark centred in a cut-corner tile, then a 16-pixel gap and the
// title in the headline style, centred. Takes only the height it needs.
class NembrixAppMarkHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr double tileCut = 14.0;
    static constexpr int gap = 16;

    NembrixAppMarkHeader(QWidget *mark, const QColor &color, QWidget *title, double size = 56.0,
                         QWidget *parent = nullptr);

    QWidget *tile() const { return tile_; }
    void setColor(const QColor &color);

protected:
    bool event(QEvent *event) override;

private:
    QWidget *tile_;
    QWidget *title_;
    bool titleHasFont_ = false;
};
