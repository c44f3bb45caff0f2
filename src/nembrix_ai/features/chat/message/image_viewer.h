#pragma once
// The viewer of a generated image: a dialog (key "image-viewer") with the picture in a pan
// and zoom view (wheel or pinch to zoom, drag to pan, double click to fit) and the buttons
// Copy ("image-copy"), Save ("image-save") and Close. Copy and Save confirm in a snack bar
// and leave the viewer open; a failed or cancelled one says nothing.

#include "nembrix_ai/api/generated_file.h"

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

// Saves `bytes` under a path the user picks, suggesting `fileName`; yields the path, or none
// when cancelled. Replaceable; the default is the native save dialog, which writes the bytes
// when a path was chosen and there are bytes.
extern std::function<QCoro::Task<std::optional<QString>>(QString fileName, QByteArray bytes)> saveGeneratedImage;
// Puts the image's bytes, unchanged, on the clipboard. Replaceable.
extern std::function<QCoro::Task<>(QByteArray bytes)> copyImageToClipboard;

// Opens the viewer over `context`'s window; ends when it closes. The picture is judged by its
// header and decoded on a worker thread at a bounded size (twice what the window can show of it
// at most, less if that is what its decoding can afford), not whole; one that is refused, or
// cannot be decoded, shows "Couldn't load the image" in its place. Closing the viewer cancels
// its decode.
QCoro::Task<> showGeneratedImage(QWidget *context, GeneratedFile file, QByteArray bytes);

// The picture, fitted at first; the wheel zooms around the pointer, a drag pans, a double
// click fits again. Zoom and position are in the picture's own pixels, whatever the size of the
// image that is drawn for it (decoded smaller, or not yet there).
class ImagePanZoom : public QWidget {
    Q_OBJECT
public:
    explicit ImagePanZoom(QImage image, QWidget *parent = nullptr);
    // A picture of `natural` size whose image comes later (setImage).
    explicit ImagePanZoom(QSize natural, QWidget *parent = nullptr);

    // The image drawn for the picture; `natural`, when given, is the picture's own size.
    void setImage(QImage image, QSize natural = {});
    const QImage &image() const { return image_; }
    QSize naturalSize() const { return natural_; }
    // A text shown in place of a picture that cannot be shown.
    void setNote(const QString &text);
    const QString &note() const { return note_; }

    double zoom() const { return zoom_; }
    QPointF offset() const { return offset_; }
    void fit();
    // Zooms by `factor` keeping the point `at` (widget coordinates) in place.
    void zoomBy(double factor, QPointF at);
    void panBy(QPointF delta);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    double fitZoom() const;
    void clamp();

    QSize natural_;
    QImage image_;
    QString note_;
    double zoom_ = 1;
    QPointF offset_; // the picture's top-left in the widget
    std::optional<QPointF> drag_;
    bool fitted_ = true;
};
