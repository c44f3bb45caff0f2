#include "toolkit/app_bar.h"

#include "toolkit/controls.h"
#include "toolkit/elided_label.h"
#include "toolkit/navigator.h"
#include "toolkit/plain_tool_tip.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QToolButton>

namespace toolkit {

namespace {
// The page of `navigator` that holds `widget`, when it is the one on top.
bool onTop(const Navigator *navigator, const QWidget *widget) {
    const QWidget *top = navigator ? navigator->currentPage() : nullptr;
    return top && (top == widget || top->isAncestorOf(widget));
}
} // namespace

AppBar::AppBar(const QString &title, QWidget *parent) : QWidget(parent) {
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(8, 0, 8, 0);
    row_->setSpacing(4);

    back_ = makeIconButton(QStringLiteral("arrow_back"), QString(), this);
    back_->setObjectName(QStringLiteral("app-bar-back"));
    back_->setFixedSize(40, 40);
    back_->hide();
    connect(back_, &QToolButton::clicked, this, [this] {
        Navigator *navigator = Navigator::of(this);
        if (navigator && navigator->canPop() && onTop(navigator, this)) navigator->pop();
    });
    row_->addWidget(back_);
    row_->addSpacing(4);

    title_ = new ElidedLabel(title, this);
    title_->setObjectName(QStringLiteral("app-bar-title"));
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row_->addWidget(title_, 1);

    connect(Theme::instance(), &Theme::changed, this, &AppBar::restyle);
    restyle();
}

void AppBar::setTitle(const QString &title) {
    title_->setText(title);
}

QString AppBar::title() const {
    return title_->text();
}

void AppBar::setBackText(const QString &text) {
    setPlainToolTip(back_, text);
    back_->setAccessibleName(text);
}

void AppBar::addAction(QWidget *action) {
    row_->addWidget(action, 0, Qt::AlignVCenter);
}

void AppBar::addSpacing(int size) {
    row_->addSpacing(size);
}

void AppBar::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    refreshBack();
    // Pages pushed above and popped again change whether this one can go back.
    if (Navigator *navigator = Navigator::of(this))
        connect(navigator, &Navigator::pageChanged, this, &AppBar::refreshBack, Qt::UniqueConnection);
}

void AppBar::changeEvent(QEvent *event) {
    if (event->type() == QEvent::ParentChange) refreshBack();
    QWidget::changeEvent(event);
}

void AppBar::refreshBack() {
    const Navigator *navigator = Navigator::of(this);
    back_->setVisible(navigator && navigator->canPop() && onTop(navigator, this));
}

void AppBar::restyle() {
    const ThemeData &t = Theme::of(this);
    const QColor background = t.appBar.background.isValid() ? t.appBar.background : t.colorScheme.surface;
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, background);
    setPalette(p);
    TextStyle style = t.appBar.title.family.isEmpty() ? t.textTheme.titleLarge : t.appBar.title;
    if (!style.color.isValid()) style.color = t.appBar.foreground.isValid() ? t.appBar.foreground : t.colorScheme.onSurface;
    title_->setTextStyle(style);
}

} // namespace toolkit
