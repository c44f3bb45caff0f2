#include "nembrix_ai/features/chat/markdown/code_block_toolbar.h"

#include "nembrix_ai/features/chat/code/preview_page.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/fonts.h"
#include "toolkit/scope.h"
#include "toolkit/theme.h"

#include <QAbstractScrollArea>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegion>
#include <QScrollBar>
#include <QToolButton>

#include <cmath>

namespace {

constexpr int kControlHeight = 28;
constexpr int kInset = 6;
constexpr int kLabelInset = 12; // where the document paints the language
constexpr int kLabelGap = 8;

} // namespace

CodeBlockToolbar::CodeBlockToolbar(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("code-block"));
    language_ = new QLabel(this);
    language_->setObjectName(QStringLiteral("code-language"));
    language_->setTextFormat(Qt::PlainText);
    preview_ = toolkit::makeButton(QString(), toolkit::ButtonVariant::text, this, QStringLiteral("open_in_new"));
    preview_->setObjectName(QStringLiteral("preview-code"));
    panel_ = toolkit::makeIconButton(QStringLiteral("vertical_split"), QString(), this);
    panel_->setObjectName(QStringLiteral("open-in-panel"));
    wrap_ = toolkit::makeIconButton(QStringLiteral("wrap_text"), QString(), this);
    wrap_->setObjectName(QStringLiteral("wrap-code"));
    wrap_->setCheckable(true);
    copy_ = toolkit::makeButton(QString(), toolkit::ButtonVariant::text, this, QStringLiteral("content_copy"));
    copy_->setObjectName(QStringLiteral("copy-code"));
    fold_ = toolkit::makeButton(QString(), toolkit::ButtonVariant::text, this, QStringLiteral("expand_more"));
    fold_->setObjectName(QStringLiteral("unfold-code"));
    panel_->hide();

    copyTimer_ = new QTimer(this);
    copyTimer_->setObjectName(QStringLiteral("copy-feedback"));
    copyTimer_->setSingleShot(true);
    copyTimer_->setTimerType(Qt::PreciseTimer);
    connect(copyTimer_, &QTimer::timeout, this, [this] {
        copied_ = false;
        refresh();
    });
    connect(copy_, &QPushButton::clicked, this, &CodeBlockToolbar::copy);
    connect(wrap_, &QToolButton::clicked, this, [this] {
        keepInPlace(wrap_, [this] {
            if (document_) document_->setCodeWrap(index_, !block_.wrap);
        });
    });
    connect(fold_, &QPushButton::clicked, this, [this] {
        keepInPlace(fold_, [this] {
            if (document_) document_->setCodeExpanded(index_, !block_.expanded);
        });
    });
    connect(preview_, &QPushButton::clicked, this, [this] {
        if (!document_) return;
        if (const std::optional<QString> page = previewPage(document_->code(index_), block_.language))
            toolkit::fireAndForget(openPreview(*page));
    });
    connect(panel_, &QToolButton::clicked, this, [this] {
        if (!document_ || !openInPanel_) return;
        const std::optional<QString> language =
            block_.language.isEmpty() ? std::nullopt : std::optional<QString>(block_.language);
        openInPanel_(language.value_or(AppStrings::of(this).code()), language, document_->code(index_));
    });
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &CodeBlockToolbar::applyTheme);
    applyTheme();
    refresh();
}

void CodeBlockToolbar::applyTheme() {
    // The actions wear the label colour of the code header, in the small text of code views.
    const toolkit::ThemeData &outer = toolkit::Theme::of(parentWidget());
    const AnswerStyle style = AnswerStyle::of(outer, AnswerStyle::messageStyle(outer));
    auto theme = std::make_shared<toolkit::ThemeData>(outer);
    theme->textButton.foreground = style.codeLabel.color;
    theme->textButton.label = theme->textButton.label.withWeight(500);
    theme->textButton.label.size = 12;
    theme->textButton.label.family = toolkit::fontFamilies::inter;
    theme->colorScheme.onSurfaceVariant = style.codeLabel.color;
    toolkit::Scope<toolkit::ThemeData>::provideOwned(this, theme);
    language_->setFont(style.codeLabel.font());
    QPalette p = language_->palette();
    p.setColor(QPalette::WindowText, style.codeLabel.color);
    language_->setPalette(p);
    headerColor_ = style.codeHeader;
    layoutControls();
    update();
}

void CodeBlockToolbar::setOpenInPanel(OpenInPanel open) {
    openInPanel_ = std::move(open);
    refresh();
}

void CodeBlockToolbar::bind(AnswerDocument *document, int index, QPointF offset) {
    if (document != document_ || index != index_) {
        copyTimer_->stop();
        copied_ = false;
    }
    document_ = document;
    index_ = index;
    block_ = document ? document->codeBlock(index) : AnswerDocument::CodeBlock{};
    const QRect frame = block_.frame.translated(offset).toAlignedRect();
    refresh();
    if (geometry() == frame)
        layoutControls();
    else
        setGeometry(frame);
}

// The block's new height moves what lies around it as its host decides (a chat view at its end
// keeps the end in place); the button the pointer is on is kept where it was instead, by
// scrolling the nearest scrolling view above by what the button moved.
void CodeBlockToolbar::keepInPlace(QWidget *button, const std::function<void()> &change) {
    const QPointer<CodeBlockToolbar> self(this);
    const QPointer<AnswerDocument> document = document_;
    const int index = index_;
    // The document's top in the parent, and the button's top there.
    const double documentTop = y() - block_.frame.top();
    const double before = y() + button->y();
    change();
    if (!self || !document) return;
    double after;
    if (document_ == document && index_ == index && !button->isHidden()) {
        after = y() + button->y();
    } else {
        // The host let the block go from the screen; it kept the document where it was, as a
        // host that does not follow its end does.
        const AnswerDocument::CodeBlock block = document->codeBlock(index);
        after = documentTop + block.frame.top() + (button == fold_ ? foldTop(block) : headerTop());
    }
    const int moved = int(std::lround(after - before));
    if (moved == 0) return;
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w)) {
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->value() + moved);
            return;
        }
    }
}

int CodeBlockToolbar::headerTop() { return (int(AnswerStyle::codeHeaderHeight) - kControlHeight) / 2; }

int CodeBlockToolbar::foldTop(const AnswerDocument::CodeBlock &block) {
    const QRectF fold = block.foldButton.translated(-block.frame.topLeft());
    return int(fold.top() + (fold.height() - kControlHeight) / 2);
}

void CodeBlockToolbar::copy() {
    if (!document_) return;
    QGuiApplication::clipboard()->setText(document_->code(index_));
    copied_ = true;
    copyTimer_->start(copyFeedback);
    refresh();
}

void CodeBlockToolbar::refresh() {
    const AppStrings texts = AppStrings::of(this);
    language_->setVisible(!block_.language.isEmpty());
    // Whether code makes a page depends on its language alone.
    preview_->setVisible(hasPreviewPage(block_.language));
    preview_->setAccessibleName(texts.preview());
    panel_->setVisible(bool(openInPanel_));
    panel_->setToolTip(texts.openInPanel());
    panel_->setAccessibleName(texts.openInPanel());
    wrap_->setToolTip(texts.wrapLines());
    wrap_->setAccessibleName(texts.wrapLines());
    wrap_->setChecked(block_.wrap);
    copy_->setAccessibleName(copied_ ? texts.copied() : texts.copy());
    toolkit::setButtonIcon(copy_, copied_ ? QStringLiteral("check") : QStringLiteral("content_copy"));
    fold_->setVisible(block_.foldable());
    fold_->setText(block_.expanded ? texts.showFewerLines() : texts.showAllLines(block_.lineCount));
    toolkit::setButtonIcon(fold_, block_.expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"));
    layoutControls();
}

// Preview and Copy say what they do in words when the header has room for them beside the
// language, else by their icons alone (the words then are their tool tips).
void CodeBlockToolbar::showWords(bool words) {
    const AppStrings texts = AppStrings::of(this);
    const QString preview = texts.preview(), copy = copied_ ? texts.copied() : texts.copy();
    preview_->setText(words ? preview : QString());
    preview_->setToolTip(words ? QString() : preview);
    copy_->setText(words ? copy : QString());
    copy_->setToolTip(words ? QString() : copy);
}

void CodeBlockToolbar::layoutControls() {
    // The header follows the code block's direction, as the language the document paints in it.
    const bool rtl = block_.rtl;
    const int w = width();
    const int headerTop = CodeBlockToolbar::headerTop();
    const QList<QWidget *> controls{copy_, wrap_, panel_, preview_}; // from the end of the header
    // Buttons with words are as wide as they need, icons alone are square.
    const auto widthOf = [&](QWidget *control) {
        const auto *button = qobject_cast<QPushButton *>(control);
        return button && !button->text().isEmpty() ? button->sizeHint().width() : kControlHeight;
    };
    const auto controlsWidth = [&] {
        int total = 0;
        for (QWidget *control : controls)
            if (!control->isHidden()) total += widthOf(control) + 2;
        return total;
    };
    // The language has its room first; only when the buttons' words do not fit beside it do
    // they go, and only when even the icons do not is the language cut.
    const QFontMetricsF metrics(language_->font());
    const bool hasLanguage = !block_.language.isEmpty();
    const int need = hasLanguage ? int(std::ceil(metrics.horizontalAdvance(block_.language))) : 0;
    showWords(true);
    if (controlsWidth() > w - kInset - kLabelInset - (hasLanguage ? need + kLabelGap : 0)) showWords(false);

    int end = w - kInset;
    for (QWidget *control : controls) {
        if (control->isHidden()) continue;
        const int controlWidth = widthOf(control);
        control->setGeometry(rtl ? w - end : end - controlWidth, headerTop, controlWidth, kControlHeight);
        end -= controlWidth + 2;
    }
    const int room = std::max(0, end + 2 - kLabelGap - kLabelInset);
    language_->setText(need <= room ? block_.language : metrics.elidedText(block_.language, Qt::ElideRight, room));
    const int labelWidth = std::min(need, room);
    language_->setGeometry(rtl ? w - kLabelInset - labelWidth : kLabelInset, headerTop, labelWidth, kControlHeight);

    // The row of the header is this widget's: it covers the language the document paints there,
    // which the label shows (cut where it must be) instead.
    strip_ = QRect(rtl ? kInset : kLabelInset, headerTop, std::max(0, w - kInset - kLabelInset), kControlHeight);
    QRegion mask = strip_;
    if (!fold_->isHidden()) {
        const int fw = fold_->sizeHint().width();
        const int fx = rtl ? w - kInset - fw : kInset;
        fold_->setGeometry(fx, foldTop(block_), fw, kControlHeight);
        mask += fold_->geometry();
    }
    // An empty mask would mean "no mask": keep one pixel in the corner instead.
    setMask(mask.isEmpty() ? QRegion(0, 0, 1, 1) : mask);
}

void CodeBlockToolbar::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(strip_, headerColor_);
}

void CodeBlockToolbar::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutControls();
}

void CodeBlockToolbar::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::LanguageChange) refresh();
}
