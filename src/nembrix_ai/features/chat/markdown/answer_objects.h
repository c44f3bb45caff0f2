#pragma once
// Draws the inline objects of an answer's document: citation chips (and typeset
// formulas, through the formula painter the document gives it).

#include <QObject>
#include <QTextObjectInterface>

#include <functional>

class AnswerObjects : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    struct FormulaPainter {
        std::function<QSizeF(QTextDocument *, int position, const QTextFormat &)> size;
        std::function<void(QPainter *, const QRectF &, const QTextFormat &)> draw;
    };

    explicit AnswerObjects(QObject *parent = nullptr);
    void setFormulaPainter(FormulaPainter painter) { formulas_ = std::move(painter); }

    QSizeF intrinsicSize(QTextDocument *document, int position, const QTextFormat &format) override;
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document, int position,
                    const QTextFormat &format) override;

    // A citation chip: the number on a tinted cut-corner plate, 1 of space each side.
    static QSizeF chipSize(const QTextFormat &format);
    static void paintChip(QPainter *painter, const QRectF &rect, const QTextFormat &format);

private:
    FormulaPainter formulas_;
};
