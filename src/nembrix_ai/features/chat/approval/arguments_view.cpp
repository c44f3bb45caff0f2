/*
 * Shows a text of any length in a scrolling code panel, folded to its first lines when it is long.
 * setText() computes the folded form and the line count once and always starts folded. showText()
 * then puts either the folded or the whole text into the code view, updates the fold button and
 * sets the height. Clicks on the button and outside calls both go through setUnfolded(), which
 * leads back to showText(). The height depends on the lines shown and on the width, so it is
 * worked out again on every resize.
 */
#include "nembrix_ai/features/chat/approval/arguments_view.h"

#include "nembrix_ai/features/chat/approval/mono_box.h"
#include "nembrix_ai/features/side_panel/code_text_view.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/controls.h"
#include "toolkit/theme_style.h"
#include "toolkit/painting.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The panel behind the text, in the shape and colour of the card's other code.
class Panel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The colour is looked up on each paint, so a theme change needs no more than an update() of
    // the panel.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        toolkit::paintCutShape(p, QRectF(rect()), toolkit::cuts::control,
                               toolkit::Theme::of(this).colorScheme.surfaceContainerHighest);
    }
};

// The first lines of `text`, each cut to its first characters with an ellipsis; `lines` is set to
// how many lines the whole text has. Reads no further than it keeps.
QString foldedOf(const QString &text, int &lines) {
    // Counts line breaks plus one, so an empty text has one line and "a\nb\n" has three, the last
    // of them empty.
    lines = int(text.count(QLatin1Char('\n'))) + 1;
    QString out;
    qsizetype from = 0;
    // The condition is `<=` so that an empty last line is kept: for "a\n" the second round starts
    // at 2, which equals the size, and adds the break. The result then equals the text and
    // canUnfold() stays false. With `<` the break would be lost and a short text would offer to
    // unfold.
    for (int line = 0; line < ArgumentsView::foldedLines && from <= text.size(); ++line) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), from);
        if (end < 0) end = text.size();
        if (line > 0) out += QLatin1Char('\n');
        qsizetype length = end - from;
        const bool cut = length > ArgumentsView::foldedLineLength;
        if (cut) {
            length = ArgumentsView::foldedLineLength;
            // A character outside the basic plane takes two QChars. If the 1000th is the first
            // half of such a pair, 999 are kept.
            if (text.at(from + length - 1).isHighSurrogate()) --length; // never half a character
        }
        out += QStringView(text).mid(from, length);
        if (cut) out += QChar(0x2026);
        // Steps over the line break. After the last line this gives size + 1, which ends the loop.
        from = end + 1;
    }
    return out;
}

} // namespace

ArgumentsView::ArgumentsView(QWidget *parent) : QWidget(parent) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    panel_ = new Panel(this);
    auto *inside = new QVBoxLayout(panel_);
    inside->setContentsMargins(MonoBox::padding, MonoBox::padding, MonoBox::padding, MonoBox::padding);
    code_ = new CodeTextView(panel_);
    code_->setFrameShape(QFrame::NoFrame);
    code_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    code_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    code_->viewport()->setAutoFillBackground(false);
    code_->setAutoFillBackground(false);
    code_->setFont(MonoTextView::monoFont());
    // Code reads left to right in every language.
    code_->setLayoutDirection(Qt::LeftToRight);
    inside->addWidget(code_);
    column->addWidget(panel_);
    fold_ = toolkit::makeButton(QString(), toolkit::ButtonVariant::text, this, QStringLiteral("expand_more"));
    fold_->setObjectName(QStringLiteral("approval-unfold"));
    column->addWidget(fold_, 0, Qt::AlignLeading);
    fold_->hide();
    // The fixed vertical policy keeps a layout from stretching the view beyond the height that
    // fit() gives the code.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(fold_, &QPushButton::clicked, this, [this] { setUnfolded(!unfolded_); });
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &ArgumentsView::restyle);
    restyle();
    // Needed even with no text yet: setText() returns early for an empty text, so a new view would
    // otherwise keep its button without a label and its height unset.
    showText();
}

void ArgumentsView::setText(const QString &text) {
    // Besides saving work, this keeps a text the user has unfolded from folding up again when the
    // same request arrives once more.
    if (text == text_) return;
    text_ = text;
    // Sets folded_ and lineCount_ together; canUnfold() compares the first with text_, and the
    // button's label shows the second. Both must be current before showText() runs.
    folded_ = foldedOf(text_, lineCount_);
    unfolded_ = false;
    showText();
}

QString ArgumentsView::shownText() const { return code_->code(); }

void ArgumentsView::setUnfolded(bool unfolded) {
    // A text that is its own folded form has nothing to unfold, so unfolded_ stays false for it.
    if (unfolded == unfolded_ || !canUnfold()) return;
    unfolded_ = unfolded;
    showText();
}

void ArgumentsView::showText() {
    // The text goes in first because fit() measures the lines and the scroll range of what code_
    // holds at that moment.
    code_->setCode(unfolded_ ? text_ : folded_);
    fold_->setVisible(canUnfold());
    retranslate();
    fit();
}

// As high as the lines shown, with room for the sideways scroll bar when they need it, up to
// the panel's limit.
void ArgumentsView::fit() {
    // For example, 3 lines of 16 pixels need 48, and 62 with a scroll bar 14 high. Without that
    // extra room the bar would cover part of the last line.
    const int lines = code_->lineCount();
    const bool sideways = code_->horizontalScrollBar()->maximum() > 0;
    int h = lines * code_->lineHeight() + (sideways ? code_->horizontalScrollBar()->sizeHint().height() : 0);
    // The panel's layout adds the padding above and below, so it is taken off twice to keep the
    // whole panel within maxHeight.
    h = std::min(h, MonoBox::maxHeight - 2 * MonoBox::padding);
    // fit() also runs from resizeEvent(), so an unchanged height must not ask for yet another
    // layout pass.
    if (code_->minimumHeight() != h || code_->maximumHeight() != h) {
        code_->setFixedHeight(h);
        updateGeometry();
    }
}

void ArgumentsView::restyle() {
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    code_->setBaseColor(theme.colorScheme.onSurface);
    panel_->update();
}

void ArgumentsView::retranslate() {
    const AppStrings texts = AppStrings::of(this);
    // The label names what a click will do, not the present state, and the icon follows the same
    // rule. lineCount_ is the count for the whole text, not for the folded part.
    fold_->setText(unfolded_ ? texts.showFewerLines() : texts.showAllLines(lineCount_));
    toolkit::setButtonIcon(fold_, unfolded_ ? QStringLiteral("expand_less") : QStringLiteral("expand_more"));
}

void ArgumentsView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // A new width can make the sideways scroll bar appear or go away, which changes the height
    // needed.
    fit();
}

void ArgumentsView::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) retranslate();
    if (event->type() == QEvent::ParentChange) restyle(); // the theme may come from the new parents
    QWidget::changeEvent(event);
}
