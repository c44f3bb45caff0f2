#include "nembrix_ai/app/sign_up_elsewhere_note.h"

#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/scope.h"
#include "toolkit/theme.h"
#include "toolkit/wrap_layout.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#ifndef LOOM_MAKER_SITE
#define LOOM_MAKER_SITE "https://nembrix.com"
#endif

namespace {

// A wrapping text that asks for the width of its one line: a word-wrapped label's own hint is a
// narrow column, which left the note in short lines in the middle of a wide window.
class OneLineFirstLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize sizeHint() const override {
        const QMargins m = contentsMargins();
        const int width = QFontMetrics(font()).horizontalAdvance(text()) + 2 * margin() + m.left() + m.right() + 1;
        return {width, heightForWidth(width)};
    }
};

} // namespace

SignUpElsewhereNote::SignUpElsewhereNote(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("signup-elsewhere-note"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 4, 16, 8);
    auto *row = new QWidget(this);
    auto *wrap = new toolkit::WrapLayout(row, 4, 0);
    wrap->setCentered(true);
    text_ = new OneLineFirstLabel(row);
    text_->setObjectName(QStringLiteral("signup-elsewhere"));
    text_->setTextFormat(Qt::PlainText);
    text_->setAlignment(Qt::AlignCenter);
    text_->setWordWrap(true);
    link_ = toolkit::makeButton(website().host(), toolkit::ButtonVariant::text, row);
    link_->setObjectName(QStringLiteral("signup-elsewhere-link"));
    wrap->addWidget(text_);
    wrap->addWidget(link_);
    outer->addWidget(row);
    connect(link_, &QPushButton::clicked, this, [this] {
        AppServices *hub = toolkit::Scope<AppServices>::of(this);
        if (!hub) return;
        const QUrl site = website();
        toolkit::fireAndForget([](QPointer<AppServices> services, QUrl url) -> QCoro::Task<> {
            if (services) co_await services->openExternal(url);
        }(hub, site));
    });
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &SignUpElsewhereNote::refresh);
    refresh();
}

QUrl SignUpElsewhereNote::website() { return QUrl(QStringLiteral(LOOM_MAKER_SITE)); }

void SignUpElsewhereNote::paintEvent(QPaintEvent *) {
    QPainter(this).fillRect(rect(), toolkit::Theme::of(this).colorScheme.surface);
}

void SignUpElsewhereNote::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) refresh();
    QWidget::changeEvent(event);
}

void SignUpElsewhereNote::refresh() {
    const toolkit::TextStyle &style = toolkit::Theme::of(this).textTheme.bodySmall;
    text_->setFont(style.font());
    QPalette palette = text_->palette();
    palette.setColor(QPalette::WindowText, style.color);
    text_->setPalette(palette);
    text_->setText(AppStrings::of(this).noNembrixAccount());
    update();
}
