#include "nembrix_ai/features/desktop/quick_ask_layer.h"

#include "nembrix_ai/features/desktop/desktop_controller.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/controls.h"
#include "toolkit/painting.h"
#include "toolkit/theme.h"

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

// Dims the page under the open prompt, as modal overlays do; a click on it closes the prompt.
class Scrim : public QWidget {
public:
    explicit Scrim(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        const toolkit::ThemeData& t = toolkit::Theme::of(this);
        QPainter p(this);
        const QColor scrim = t.colorScheme.scrim.isValid() ? t.colorScheme.scrim : QColor(Qt::black);
        p.fillRect(rect(), toolkit::withAlphaF(scrim, t.isDark() ? 0.55 : 0.32));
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

    auto* card = new toolkit::Card(this);
    card->setCut(toolkit::cuts::dialog);
    prompt_ = card;
    prompt_->setObjectName(QStringLiteral("quick-ask-prompt"));
    auto* row = new QHBoxLayout(prompt_);
    row->setContentsMargins(8, 4, 4, 4);
    row->setSpacing(10);
    input_ = new QLineEdit(prompt_);
    input_->setObjectName(QStringLiteral("quick-ask-input"));
    input_->setFrame(false);
    input_->installEventFilter(this);
    row->addWidget(input_, 1);
    send_ = toolkit::makeButton(QString(), toolkit::ButtonVariant::filled, prompt_, QStringLiteral("arrow_upward"));
    send_->setObjectName(QStringLiteral("quick-ask-send"));
    send_->setDefault(true);
    row->addWidget(send_);
    prompt_->hide();

    connect(input_, &QLineEdit::returnPressed, this, &QuickAskLayer::submit);
    connect(send_, &QPushButton::clicked, this, &QuickAskLayer::submit);
    connect(input_, &QLineEdit::textChanged, this,
            [this](const QString& text) { send_->setEnabled(!text.trimmed().isEmpty()); });
    if (controller_) connect(controller_, &DesktopController::quickAskRequested, this, &QuickAskLayer::onRequested);
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &QuickAskLayer::restyle);
    restyle();
    retranslate();
}

void QuickAskLayer::restyle() {
    const toolkit::ThemeData& theme = toolkit::Theme::of(this);
    input_->setFont(theme.textTheme.titleMedium.withWeight(400).font());
    static_cast<toolkit::Card*>(prompt_)->setColor(theme.dialog.background);
    scrim_->update();
}

bool QuickAskLayer::isPromptOpen() const { return prompt_->isVisible(); }

void QuickAskLayer::onRequested() {
    // Every page carries a layer; only the outermost one that is on screen answers. While signed
    // out nothing would take the question: the window comes forward on the sign-in page instead.
    if (!isVisible() || !controller_ || !controller_->takesQuickAsk()) return;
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
