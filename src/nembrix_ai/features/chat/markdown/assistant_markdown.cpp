/*
 * Shows one AnswerDocument as a widget and keeps child widgets in step with it. Text, style,
 * sources, direction and width go into the document; its `changed` signal comes back to place the
 * overlays, ask for a new height and repaint the changed area. The scroll bars feed their values
 * to the document, which holds the scroll positions. Mouse, wheel and tool tip handling asks the
 * document what lies at a point, so no layout is kept here.
 */
#include "nembrix_ai/features/chat/markdown/assistant_markdown.h"

#include "nembrix_ai/features/side_panel/side_panel_controller.h"
#include "toolkit/plain_tool_tip.h"
#include "toolkit/scope.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>

AssistantMarkdown::AssistantMarkdown(QWidget *parent) : AssistantMarkdown(QString(), std::nullopt, {}, parent) {}

AssistantMarkdown::AssistantMarkdown(const QString &text, std::optional<toolkit::TextStyle> style,
                                     const QList<Source> &sources, QWidget *parent)
    : QWidget(parent), doc_(new AnswerDocument(this)), messageStyle_(std::move(style)) {
    setObjectName(QStringLiteral("assistant-markdown"));
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Style, sources, direction and width are set before the signal is connected, so they place no
    // overlays; the text comes after it, so its first change is handled.
    applyStyle();
    doc_->setSources(sources);
    doc_->setDirection(layoutDirection());
    doc_->setWidth(std::max(width(), 1));
    connect(doc_, &AnswerDocument::changed, this, [this](const AnswerDocument::Change &change) {
        placeOverlays();
        // The parent's layout is troubled only when the height differs; a change of looks alone
        // just repaints.
        if (change.newHeight != change.oldHeight) updateGeometry();
        update(change.rect(width()).toAlignedRect());
    });
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &AssistantMarkdown::applyStyle);
    if (!text.isEmpty()) doc_->setMarkdown(text);
}

void AssistantMarkdown::applyStyle() {
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    doc_->setStyle(AnswerStyle::of(theme, messageStyle_.value_or(AnswerStyle::messageStyle(theme))));
}

void AssistantMarkdown::setMarkdown(const QString &text, bool streaming) {
    doc_->setMarkdown(text, streaming);
}

void AssistantMarkdown::setSources(const QList<Source> &sources) {
    doc_->setSources(sources);
}

void AssistantMarkdown::setLinkOpener(LinkOpener opener) {
    opener_ = std::move(opener);
}

void AssistantMarkdown::setOpenInPanel(CodeBlockToolbar::OpenInPanel open) {
    openInPanel_ = std::move(open);
    refreshPanelOpener();
}

// Toolbars hold the opener they were given, so existing ones must be handed the new one.
void AssistantMarkdown::refreshPanelOpener() {
    const CodeBlockToolbar::OpenInPanel open = panelOpener();
    for (CodeBlockToolbar *t : toolbars_) t->setOpenInPanel(open);
}

CodeBlockToolbar::OpenInPanel AssistantMarkdown::panelOpener() {
    if (openInPanel_) return openInPanel_;
    QPointer<SidePanelController> panel = toolkit::Scope<SidePanelController>::of(this);
    if (!panel) return {};
    // Toolbars keep this function, and the controller may be destroyed before a click; the guarded
    // pointer then makes the click do nothing.
    return [panel](const QString &title, const std::optional<QString> &language, const QString &code) {
        if (panel) panel->open(title, language.value_or(QString()), code);
    };
}

int AssistantMarkdown::heightForWidth(int width) const {
    // This sets the document itself to the width asked about, and it stays so until resizeEvent or
    // another query sets it again. The height is rounded up so that the last row is not cut: 100.2
    // gives 101.
    doc_->setWidth(std::max(width, 1));
    return int(std::ceil(doc_->height()));
}

QSize AssistantMarkdown::sizeHint() const {
    // A widget not yet given a real width is measured at 600.
    return QSize(600, heightForWidth(width() > 1 ? width() : 600));
}

QSize AssistantMarkdown::minimumSizeHint() const {
    return QSize(0, 0);
}

// Makes the overlays match the document: one toolbar and one scroll bar for each code block,
// hidden if the code fits, and one bar for each wide formula. Runs after every document change and
// every resize. Existing widgets are reused, and surplus ones are deleted from the end of each
// list.
void AssistantMarkdown::placeOverlays() {
    const int count = doc_->codeBlockCount();
    while (toolbars_.size() > count) delete toolbars_.takeLast();
    while (scrollBars_.size() > count) delete scrollBars_.takeLast();
    while (toolbars_.size() < count) {
        auto *toolbar = new CodeBlockToolbar(this);
        toolbar->setOpenInPanel(panelOpener());
        toolbar->show();
        toolbars_.append(toolbar);
        auto *bar = new QScrollBar(Qt::Horizontal, this);
        bar->setObjectName(QStringLiteral("code-scroll"));
        bar->setLayoutDirection(Qt::LeftToRight); // code and formulas run left to right in every language
        // Capturing the index is sound because bars are added and removed only at the end: the bar
        // at place 2 drives block 2 for as long as it exists.
        const int index = int(scrollBars_.size());
        connect(bar, &QScrollBar::valueChanged, this, [this, index](int value) { doc_->setCodeScroll(index, value); });
        scrollBars_.append(bar);
    }
    for (int i = 0; i < count; ++i) {
        // Bound again on each pass, since the block at this index may have moved or changed.
        toolbars_[i]->bind(doc_, i, QPointF(0, 0));
        const AnswerDocument::CodeBlock b = doc_->codeBlock(i);
        QScrollBar *bar = scrollBars_[i];
        bar->setVisible(!b.scrollBar.isEmpty());
        if (b.scrollBar.isEmpty()) continue;
        bar->setGeometry(b.scrollBar.toAlignedRect());
        // setRange and setValue can emit valueChanged, which would write a rounded or clamped
        // position back into the document while it is being read.
        const QSignalBlocker block(bar);
        // The range is the hidden part of the code: content 900 wide in a body of 600 gives 0 to
        // 300, with a page step of 600.
        bar->setRange(0, int(std::ceil(b.contentWidth - b.body.width())));
        bar->setPageStep(int(b.body.width()));
        bar->setValue(int(b.scroll));
    }

    // Asks over the whole document rather than the visible part, so each wide formula gets its
    // bar.
    const QList<AnswerDocument::WideFormula> wide = doc_->wideFormulasIn(QRectF(0, 0, width(), doc_->height()));
    while (formulaBars_.size() > wide.size()) delete formulaBars_.takeLast();
    while (formulaBars_.size() < wide.size()) {
        auto *bar = new QScrollBar(Qt::Horizontal, this);
        bar->setObjectName(QStringLiteral("formula-scroll"));
        bar->setLayoutDirection(Qt::LeftToRight); // code and formulas run left to right in every language
        // Unlike a code bar, this one reads its formula's id when it is moved, because the next
        // pass may give the same bar to another formula.
        connect(bar, &QScrollBar::valueChanged, this,
                [this, bar](int value) { doc_->setFormulaScroll(bar->property("formula").toInt(), value); });
        bar->show();
        formulaBars_.append(bar);
    }
    for (int i = 0; i < wide.size(); ++i) {
        const AnswerDocument::WideFormula &f = wide[i];
        QScrollBar *bar = formulaBars_[i];
        const QSignalBlocker block(bar);
        bar->setProperty("formula", f.id);
        bar->setGeometry(f.scrollBar.toAlignedRect());
        bar->setRange(0, int(std::ceil(f.contentWidth - f.viewport.width())));
        bar->setPageStep(int(f.viewport.width()));
        bar->setValue(int(f.scroll));
    }
}

void AssistantMarkdown::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    doc_->paint(&painter, QRectF(event->rect()));
}

void AssistantMarkdown::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    doc_->setWidth(std::max(width(), 1));
    // Called directly as well, so the overlays follow the resize without relying on a change
    // signal.
    placeOverlays();
}

void AssistantMarkdown::mouseMoveEvent(QMouseEvent *event) {
    const AnswerDocument::Target t = doc_->targetAt(event->position());
    setCursor(t.url ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

void AssistantMarkdown::mousePressEvent(QMouseEvent *event) {
    // Another button stores an empty target, so a left release over a link does not pair with it.
    pressed_ = event->button() == Qt::LeftButton ? doc_->targetAt(event->position()) : AnswerDocument::Target{};
    QWidget::mousePressEvent(event);
}

void AssistantMarkdown::mouseReleaseEvent(QMouseEvent *event) {
    const AnswerDocument::Target t = doc_->targetAt(event->position());
    // A click counts only if press and release hit the same target, so dragging off a link cancels
    // it. Two points without a target match as well; `open` ignores a target that has no url.
    if (event->button() == Qt::LeftButton && t.kind == pressed_.kind && t.href == pressed_.href &&
        t.source == pressed_.source)
        open(t);
    pressed_ = {};
    QWidget::mouseReleaseEvent(event);
}

void AssistantMarkdown::open(const AnswerDocument::Target &target) {
    if (!target.url) return; // another scheme, or a source without a link: nothing happens
    // Works on a copy, so an opener that replaces the widget's opener does not destroy the
    // function being run.
    const LinkOpener opener = opener_ ? opener_ : linkOpener(this);
    opener(*target.url);
}

void AssistantMarkdown::wheelEvent(QWheelEvent *event) {
    // Sideways wheel over wide code or a wide formula scrolls it.
    const QPoint delta = event->angleDelta();
    // Only a mainly sideways movement is taken; an up or down scroll with a slight drift goes on
    // to the parent.
    if (delta.x() != 0 && std::abs(delta.x()) > std::abs(delta.y())) {
        for (const AnswerDocument::CodeBlock &b : doc_->codeBlocksIn(QRectF(event->position(), QSizeF(1, 1)))) {
            // Code that fits, or a pointer outside the code itself, leaves the event for the
            // formulas and then the parent.
            if (b.scrollBar.isEmpty() || !b.body.contains(event->position())) continue;
            // Half the wheel's angle is used as pixels: from position 100, a delta of -120 asks
            // for 160.
            doc_->setCodeScroll(b.index, b.scroll - delta.x() / 2.0);
            event->accept();
            return;
        }
        const QRectF at(event->position(), QSizeF(1, 1));
        for (const AnswerDocument::WideFormula &f : doc_->wideFormulasIn(at)) {
            doc_->setFormulaScroll(f.id, f.scroll - delta.x() / 2.0);
            event->accept();
            return;
        }
    }
    QWidget::wheelEvent(event);
}

bool AssistantMarkdown::event(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const AnswerDocument::Target t = doc_->targetAt(help->pos());
        if (t.kind == AnswerDocument::Target::Kind::citation && !t.toolTip.isEmpty())
            QToolTip::showText(help->globalPos(), toolkit::plainToolTip(t.toolTip), this);
        else
            QToolTip::hideText();
        // Handled in either case, so QWidget does not go on to show a tool tip of its own.
        return true;
    }
    return QWidget::event(event);
}

void AssistantMarkdown::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The document does not see the widget's events, so a new direction has to be passed on.
    if (event->type() == QEvent::LayoutDirectionChange) doc_->setDirection(layoutDirection());
    if (event->type() == QEvent::ParentChange) refreshPanelOpener(); // another side panel, or none
}
