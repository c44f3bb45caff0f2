#include "nembrix_ai/features/side_panel/side_panel_view.h"

#include "nembrix_ai/features/chat/code/highlight_spans.h"
#include "nembrix_ai/features/chat/code/preview_page.h"
#include "nembrix_ai/features/side_panel/code_file.h"
#include "nembrix_ai/features/side_panel/code_text_view.h"
#include "nembrix_ai/features/side_panel/side_panel_controller.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/elided_label.h"
#include "toolkit/fonts.h"
#include "toolkit/icons.h"
#include "toolkit/scope.h"
#include "toolkit/snack_bar.h"
#include "toolkit/theme.h"
#include "toolkit/theme_style.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroFuture>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QColor panelBackground(const toolkit::ThemeData &theme) {
    return theme.isDark() ? QColor(0x0B, 0x0C, 0x0E) : QColor(0xF6, 0xF7, 0xF9);
}

QToolButton *headerButton(const QString &icon, const char *key, QWidget *parent) {
    QToolButton *b = toolkit::makeIconButton(icon, QString(), parent);
    b->setObjectName(QLatin1String(key));
    b->setIconSize(QSize(18, 18));
    b->setFixedSize(32, 32); // compact
    return b;
}

} // namespace

SidePanelView::SidePanelView(std::function<void()> onClose, QWidget *parent)
    : QWidget(parent), onClose_(std::move(onClose)), copiedTimer_(new QTimer(this)),
      colouring_(new QFutureWatcher<HighlightSpans>(this)) {
    connect(colouring_, &QFutureWatcherBase::finished, this, &SidePanelView::applyColours);
    copiedTimer_->setSingleShot(true);
    copiedTimer_->setInterval(copiedFor);
    connect(copiedTimer_, &QTimer::timeout, this, [this] { setCopied(false); });

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    body_ = new QWidget(this);
    body_->setObjectName(QStringLiteral("side-panel"));
    outer->addWidget(body_);
    auto *column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget(body_);
    auto *headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(16, 8, 8, 8);
    headerColumn->setSpacing(8);
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    icon_ = new toolkit::IconView(QStringLiteral("code"), 18, header);
    title_ = new toolkit::ElidedLabel(QString(), header);
    title_->setObjectName(QStringLiteral("panel-title"));
    copy_ = headerButton(QStringLiteral("content_copy"), "panel-copy", header);
    save_ = headerButton(QStringLiteral("download"), "panel-save", header);
    browser_ = headerButton(QStringLiteral("open_in_new"), "panel-browser", header);
    close_ = headerButton(QStringLiteral("close"), "panel-close", header);
    row->addWidget(icon_);
    row->addSpacing(6);
    row->addWidget(title_, 1);
    for (QToolButton *b : {copy_, save_, browser_, close_}) row->addWidget(b);
    headerColumn->addLayout(row);

    // The tabs show only where the panel can show a page itself.
    tabs_ = new QWidget(header);
    auto *tabRow = new QHBoxLayout(tabs_);
    tabRow->setContentsMargins(0, 0, 0, 0);
    codeTab_ = toolkit::makeChip(QString(), tabs_);
    codeTab_->setObjectName(QStringLiteral("panel-tab-code"));
    previewTab_ = toolkit::makeChip(QString(), tabs_);
    previewTab_->setObjectName(QStringLiteral("panel-tab-preview"));
    for (QPushButton *chip : {codeTab_, previewTab_}) {
        chip->setCheckable(true);
        tabRow->addWidget(chip);
    }
    tabRow->addStretch(1);
    headerColumn->addWidget(tabs_);
    column->addWidget(header);

    rule_ = new QWidget(body_);
    rule_->setFixedHeight(1);
    rule_->setAutoFillBackground(true);
    column->addWidget(rule_);

    code_ = new CodeTextView(body_);
    code_->setObjectName(QStringLiteral("panel-code"));
    code_->setInset(QMargins(16, 12, 16, 16));
    code_->setFrameShape(QFrame::NoFrame);
    code_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    code_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    code_->setMinimumHeight(64);
    code_->setAutoFillBackground(true); // the inset around the code in the panel's colour
    column->addWidget(code_, 1);

    connect(copy_, &QToolButton::clicked, this, &SidePanelView::copy);
    connect(save_, &QToolButton::clicked, this, &SidePanelView::save);
    connect(browser_, &QToolButton::clicked, this, [this] {
        if (!controller_ || !controller_->content()) return;
        if (const std::optional<QString> page = controller_->content()->page())
            toolkit::fireAndForget(openPreview(*page));
    });
    connect(close_, &QToolButton::clicked, this, [this] {
        if (onClose_) onClose_();
    });
    connect(codeTab_, &QPushButton::clicked, this, [this] {
        if (controller_) controller_->select(SidePanelTab::code);
    });
    connect(previewTab_, &QPushButton::clicked, this, [this] {
        if (controller_) controller_->select(SidePanelTab::preview);
    });
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, [this] {
        restyle();
        refresh();
    });
    restyle();
    attach();
}

void SidePanelView::setCopiedDuration(std::chrono::milliseconds duration) {
    copiedTimer_->setInterval(duration);
}

void SidePanelView::attach() {
    SidePanelController *found = toolkit::Scope<SidePanelController>::of(this);
    if (found == controller_) {
        refresh();
        return;
    }
    if (controller_) disconnect(controller_, nullptr, this, nullptr);
    controller_ = found;
    if (controller_) connect(controller_, &SidePanelController::changed, this, &SidePanelView::refresh);
    refresh();
}

void SidePanelView::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange) attach();
}

void SidePanelView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    attach();
}

void SidePanelView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Off screen the check mark has nothing to confirm.
    copiedTimer_->stop();
    setCopied(false);
}

void SidePanelView::restyle() {
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    const toolkit::ColorScheme &scheme = theme.colorScheme;
    icon_->setColor(scheme.onSurfaceVariant);
    title_->setTextStyle(theme.textTheme.titleSmall.withFamily(toolkit::fontFamilies::mono).withColor(scheme.onSurface));
    QPalette rulePalette = rule_->palette();
    rulePalette.setColor(QPalette::Window, scheme.outlineVariant);
    rule_->setPalette(rulePalette);

    QPalette codePalette = code_->palette();
    codePalette.setColor(QPalette::Base, panelBackground(theme));
    codePalette.setColor(QPalette::Window, panelBackground(theme));
    codePalette.setColor(QPalette::Text, HighlightColorMap::of(theme).base());
    code_->setPalette(codePalette);
    code_->setBaseColor(HighlightColorMap::of(theme).base());
    QFont font(toolkit::fontFamilies::mono);
    font.setFamilies({toolkit::fontFamilies::mono});
    font.setPointSizeF(13.5 * 72.0 / std::max(1, logicalDpiY()));
    code_->setFont(font);
    update();
}

void SidePanelView::paintEvent(QPaintEvent *) {
    if (!body_->isVisible()) return;
    QPainter p(this);
    p.fillRect(rect(), panelBackground(toolkit::Theme::of(this)));
}

void SidePanelView::refresh() {
    const SidePanelContent *content = controller_ && controller_->content() ? &*controller_->content() : nullptr;
    body_->setVisible(content != nullptr);
    if (!content) {
        shownCode_.clear();
        shownLanguage_.clear();
        update();
        return;
    }
    const AppStrings texts = AppStrings::of(this);
    title_->setText(content->title);
    code_->setAccessibleName(content->title);
    copy_->setProperty(toolkit::styleProps::icon, copied_ ? QStringLiteral("check") : QStringLiteral("content_copy"));
    copy_->setToolTip(copied_ ? texts.copied() : texts.copy());
    copy_->setAccessibleName(copy_->toolTip());
    copy_->update();
    save_->setToolTip(texts.saveAsFile());
    browser_->setToolTip(texts.openInBrowser());
    close_->setToolTip(texts.close() + QStringLiteral(" (Esc)"));
    for (QToolButton *b : {save_, browser_, close_}) b->setAccessibleName(b->toolTip());
    browser_->setVisible(hasPreviewPage(content->language));

    const bool tabs = controller_->canPreview();
    tabs_->setVisible(tabs);
    codeTab_->setText(texts.code());
    previewTab_->setText(texts.preview());
    codeTab_->setChecked(controller_->tab() == SidePanelTab::code);
    previewTab_->setChecked(controller_->tab() == SidePanelTab::preview);

    showCode(*content);
    update();
}

void SidePanelView::showCode(const SidePanelContent &content) {
    const bool dark = toolkit::Theme::of(this).isDark();
    if (content.code == shownCode_ && content.language == shownLanguage_ && dark == shownDark_ &&
        code_->code() == content.code)
        return;
    const bool sameCode = content.code == shownCode_ && code_->code() == content.code;
    shownCode_ = content.code;
    shownLanguage_ = content.language;
    shownDark_ = dark;
    const HighlightColorMap &colors = dark ? HighlightColorMap::dark() : HighlightColorMap::light();
    code_->setBaseColor(colors.base());
    // The same code in other colours stays where it was scrolled to; new code shows from its top.
    if (!sameCode) code_->setCode(content.code);
    // Known colours at once; otherwise plain until the parse is done.
    const std::optional<HighlightSpans> known = CodeHighlighter::shared().cached(content.code, content.language, colors);
    code_->setSpans(known.value_or(plainSpans(content.code)));
    if (!known) colour(content.code, content.language);
}

void SidePanelView::colour(const QString &code, const QString &language) {
    const HighlightColorMap &colors = shownDark_ ? HighlightColorMap::dark() : HighlightColorMap::light();
    colouring_->setFuture(CodeHighlighter::shared().highlight(code, language, colors));
}

void SidePanelView::applyColours() {
    if (colouring_->future().resultCount() == 0) return;
    const HighlightColorMap &colors = shownDark_ ? HighlightColorMap::dark() : HighlightColorMap::light();
    // Only the code asked for, in the colours asked for.
    const std::optional<HighlightSpans> spans = CodeHighlighter::shared().cached(shownCode_, shownLanguage_, colors);
    if (spans) code_->setSpans(*spans);
}

void SidePanelView::setCopied(bool copied) {
    if (copied_ == copied) return;
    copied_ = copied;
    const AppStrings texts = AppStrings::of(this);
    copy_->setProperty(toolkit::styleProps::icon, copied ? QStringLiteral("check") : QStringLiteral("content_copy"));
    copy_->setToolTip(copied ? texts.copied() : texts.copy());
    copy_->setAccessibleName(copy_->toolTip());
    copy_->update();
}

void SidePanelView::copy() {
    if (!controller_ || !controller_->content()) return;
    QGuiApplication::clipboard()->setText(controller_->content()->code);
    if (!isVisible()) return;
    setCopied(true);
    copiedTimer_->start(); // a new copy restarts the time
}

void SidePanelView::save() {
    toolkit::fireAndForget(saveFile());
}

QCoro::Task<> SidePanelView::saveFile() {
    if (!controller_ || !controller_->content()) co_return;
    QPointer<SidePanelView> self(this);
    const QString name = QStringLiteral("code.") + fileExtensionFor(controller_->content()->language);
    const QByteArray bytes = controller_->content()->code.toUtf8();
    const auto hook = saveCodeFile;
    std::optional<QString> path;
    std::optional<QString> failure;
    try {
        path = co_await hook(name, bytes);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (!self || (!failure && !path)) co_return;
    toolkit::sayNow(this, failure ? *failure : AppStrings::of(this).fileSaved());
}
