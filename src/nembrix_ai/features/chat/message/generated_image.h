#pragma once
// One generated image under an answer, shown from its GeneratedImageSlot: a square
// placeholder with a spinner while it downloads (key "image-loading-<id>"), the picture
// scaled down to the width and clipped to the cut shape (key "image-<id>"; a click opens
// the viewer), or a small note (key "image-expired-<id>"): "Image expired", or "Couldn't
// load the image" with a retry when one is offered.

#include "toolkit/theme_data.h"

#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <QSizeF>

class GeneratedImageSlot;
class AppStrings;
namespace toolkit {
class BusySpinner;
}

class GeneratedImage : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr double placeholderSide = 320;
    static constexpr double imageCut = 14;
    static constexpr double noteCut = 8;
    static constexpr double noteHeight = 36;

    explicit GeneratedImage(QWidget *parent = nullptr);

    void bind(GeneratedImageSlot *slot);
    GeneratedImageSlot *slot() const { return slot_; }

    // The part's size at `width` for the slot's state.
    static QSizeF sizeFor(const GeneratedImageSlot &slot, double width, const toolkit::ThemeData &theme,
                          const AppStrings &texts);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void activate();

    QPointer<GeneratedImageSlot> slot_;
    toolkit::BusySpinner *spinner_;
    QImage scaled_; // the slot's picture at the size painted
    qint64 scaledFrom_ = 0;
};
