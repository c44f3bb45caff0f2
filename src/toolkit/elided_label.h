#pragma once
// One line of plain text, cut with an ellipsis at its end when it does not fit
// (again on every resize). While it is cut, the full text is the tool tip, shown
// literally. The text is never interpreted as rich text. Font and colour are the
// widget's (setFont, palette WindowText), or set both with setTextStyle.

#include "toolkit/theme_data.h"

#include <QWidget>

namespace toolkit {

class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text = {}, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return text_; }
    // The text as painted now (with the ellipsis when cut).
    QString shownText() const;
    bool isElided() const;

    // The style's font, and its colour when the style has one.
    void setTextStyle(const TextStyle &style);
    // Leading (default), centre or trailing; vertically centred.
    void setAlignment(Qt::Alignment horizontal);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void changeEvent(QEvent *event) override;

private:
    void refreshTip();

    QString text_;
    Qt::Alignment alignment_ = Qt::AlignLeading;
    bool elided_ = false;
};

} // namespace toolkit
