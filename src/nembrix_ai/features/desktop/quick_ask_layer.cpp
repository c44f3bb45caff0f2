#include "nembrix_ai/features/desktop/quick_ask_layer.h"

#include "nembrix_ai/features/desktop/desktop_controller.h"
#include "nembrix_ai/features/desktop/desktop_look.h"
#include "nembrix_ai/l10n/app_strings.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>

namespace {

constexpr int promptWidth = 560;
constexpr int promptTop = 72;

// Dims the page under the open prompt; a click on it closes the prompt.
class Scrim : public QWidget {
public:
    explicit Scrim(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 90));
    }
};

// The prompt's card: cut corners (22, as for dialogs) with the field inside.
class PromptCard : public QWidget {
public:
    explicit PromptCard(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPainterPath shape = desktop_look::cutCorners(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22);
        p.fillPath(shape, desktop_look::surface(palette()));
        p.setPen(QPen(desktop_look::outline(palette()), 1));
        p.drawPath(shape);
    }
};

} // namespace

QWidget* QuickAskLayer::wrap(DesktopController* controller, QWidget* child, QWidget* parent) {
    if (!controller) {
        if (child && parent) child->setParent(parent);
        return child;
    }
    return new QuickAskLayer(controller, child, parent);
}

QuickAskLayer::QuickAskLayer(DesktopController* controller, QWidget* child, QWidget* parent)
    : QWidget(parent), controller_(controller), child_(child) {
    setObjectName(QStringLiteral("quick-ask-layer"));
    if (child_) child_->setParent(this);

    scrim_ = new Scrim(this);
    scrim_->setObjectName(QStringLiteral("quick-ask-scrim"));
    scrim_->installEventFilter(this);
    scrim_->hide();

    prompt_ = new PromptCard(this);
    prompt_->setObjectName(QStringLiteral("quick-ask-prompt"));
    auto* row = new QHBoxLayout(prompt_);
    row->setContentsMargins(20, 14, 14, 14);
    row->setSpacing(10);
    input_ = new QLineEdit(prompt_);
    input_->setObjectName(QStringLiteral("quick-ask-input"));
    input_->setFrame(false);
    QFont big = input_->font();
    big.setPixelSize(17);
    input_->setFont(big);
    input_->installEventFilter(this);
    row->addWidget(input_, 1);
    send_ = new QPushButton(prompt_);
    send_->setObjectName(QStringLiteral("quick-ask-send"));
    send_->setDefault(true);
    row->addWidget(send_);
    prompt_->hide();

    connect(input_, &QLineEdit::returnPressed, this, &QuickAskLayer::submit);
    connect(send_, &QPushButton::clicked, this, &QuickAskLayer::submit);
    connect(input_, &QLineEdit::textChanged, this,
            [this](const QString& text) { send_->setEnabled(!text.trimmed().isEmpty()); });
    if (controller_) connect(controller_, &DesktopController::quickAskRequested, this, &QuickAskLayer::onRequested);
    retranslate();
}

bool QuickAskLayer::isPromptOpen() const { return prompt_->isVisible(); }

void QuickAskLayer::onRequested() {
    // Every page carries a layer; only the outermost one that is on screen answers.
    if (!isVisible()) return;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (qobject_cast<QuickAskLayer*>(w) && w->isVisible()) return;
    openPrompt();
}

void QuickAskLayer::openPrompt() {
    place();
    scrim_->show();
    scrim_->raise();
    prompt_->show();
    prompt_->raise();
    input_->setFocus(Qt::OtherFocusReason);
    input_->selectAll();
}

void QuickAskLayer::closePrompt() {
    const bool hadFocus = prompt_->isAncestorOf(focusWidget()) || input_->hasFocus();
    prompt_->hide();
    scrim_->hide();
    if (hadFocus && child_) child_->setFocus(Qt::OtherFocusReason);
}

void QuickAskLayer::submit() {
    const QString text = input_->text().trimmed();
    if (text.isEmpty()) return;
    input_->clear();
    closePrompt();
    if (controller_) controller_->submitQuickAsk(text);
}

void QuickAskLayer::place() {
    const QRect all = rect();
    if (child_) child_->setGeometry(all);
    scrim_->setGeometry(all);
    const int width = qMin(promptWidth, qMax(0, all.width() - 32));
    const int height = prompt_->sizeHint().height();
    const int top = qMin(promptTop, qMax(0, (all.height() - height) / 2));
    prompt_->setGeometry((all.width() - width) / 2, top, width, height);
}

void QuickAskLayer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

bool QuickAskLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == input_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        closePrompt();
        return true;
    }
    if (watched == scrim_ && event->type() == QEvent::MouseButtonPress) {
        closePrompt();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void QuickAskLayer::retranslate() {
    const AppStrings strings = AppStrings::of(this);
    input_->setPlaceholderText(strings.quickAskHint());
    send_->setText(strings.send());
    send_->setEnabled(!input_->text().trimmed().isEmpty());
}

void QuickAskLayer::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}
