/*
 * Presents the assistant settings as a card with two switches, or a spinner or retry view while
 * there are no settings to show. The widgets hold no settings of their own: a switch request goes
 * to the controller, whose changed() signal leads back to refresh(), and that sets every visible
 * state from the controllers. Language changes pass through retranslate(), which ends in
 * refresh(), while theme changes only touch the error label's look.
 */
#include "nembrix_ai/features/settings/assistant_settings_section.h"

#include "nembrix_ai/app/error_retry.h"
#include "nembrix_ai/app/error_text.h"
#include "nembrix_ai/features/balance/me_controller.h"
#include "nembrix_ai/features/settings/assistant_settings_controller.h"
#include "nembrix_ai/features/settings/setting_switch_row.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/model_switch.h"
#include "toolkit/start_alignment.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

AssistantSettingsSection::AssistantSettingsSection(AssistantSettingsController *settings, MeController *me,
                                                   QWidget *parent)
    : QWidget(parent), settings_(settings), me_(me) {
    setObjectName(QStringLiteral("assistant-settings"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    spinner_ = new toolkit::BusySpinner(32, this);
    spinner_->setObjectName(QStringLiteral("assistant-settings-progress"));
    column->addWidget(spinner_, 0, Qt::AlignCenter);

    card_ = new toolkit::Card(this);
    auto *cardColumn = new QVBoxLayout(card_);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(0);
    euOnly_ = new SettingSwitchRow(QStringLiteral("setting-eu-only"), card_);
    contentLearning_ = new SettingSwitchRow(QStringLiteral("setting-content-learning"), card_);
    cardColumn->addWidget(euOnly_);
    cardColumn->addWidget(contentLearning_);
    error_ = new QLabel(card_);
    error_->setObjectName(QStringLiteral("assistant-settings-error"));
    error_->setTextFormat(Qt::PlainText); // may hold the service's own message
    error_->setWordWrap(true);
    toolkit::keepAlignedToStart(error_);
    error_->setContentsMargins(0, 8, 0, 0);
    cardColumn->addWidget(error_);
    column->addWidget(card_);

    // Builds a slot for a switch from the controller call it should make. The slot checks the
    // controller at the time of the request, as it may have been destroyed since the connection
    // was made.
    const auto ask = [this](auto setter) {
        return [this, setter](bool wanted) {
            if (settings_) toolkit::fireAndForget(setter(settings_.data(), wanted));
        };
    };
    connect(euOnly_->toggle(), &toolkit::ModelSwitch::requested, this,
            ask([](AssistantSettingsController *c, bool v) { return c->setEuOnly(v); }));
    connect(contentLearning_->toggle(), &toolkit::ModelSwitch::requested, this,
            ask([](AssistantSettingsController *c, bool v) { return c->setContentLearning(v); }));
    // Either controller may be null. Without the settings controller refresh() hides the spinner,
    // the retry view and the card, so the section stays blank.
    if (settings_)
        connect(settings_, &AssistantSettingsController::changed, this, &AssistantSettingsSection::refresh);
    if (me_) connect(me_, &MeController::changed, this, &AssistantSettingsSection::refresh);
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &AssistantSettingsSection::restyle);
    restyle();
    // Comes last because it ends in refresh(), which uses all the widgets made above and gives the
    // section its first state.
    retranslate();
}

void AssistantSettingsSection::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) retranslate();
    QWidget::changeEvent(event);
}

void AssistantSettingsSection::retranslate() {
    const AppStrings strings = AppStrings::of(this);
    euOnly_->setTexts(strings.euOnly(), strings.euOnlyBody());
    contentLearning_->setTexts(strings.contentLearning(), strings.contentLearningBody());
    refresh();
}

void AssistantSettingsSection::restyle() {
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    error_->setFont(theme.textTheme.bodySmall.font());
    QPalette palette = error_->palette();
    palette.setColor(QPalette::WindowText, theme.colorScheme.error);
    error_->setPalette(palette);
}

void AssistantSettingsSection::refresh() {
    const AssistantSettingsController *c = settings_;
    const bool hasSettings = c && c->settings();
    const std::exception_ptr failure = c ? c->error() : nullptr;
    spinner_->setVisible(!hasSettings && c && c->loading());
    const bool failed = !hasSettings && c && !c->loading() && failure;
    // refresh() also runs for account changes and saves, so the retry view is replaced only when
    // the failure is a different exception object; otherwise the present one is kept.
    if (failed && (!retry_ || retryError_ != failure)) {
        // Deletion is put off because this can run inside the view's own retry callback: a load
        // that fails without waiting, as when the client is gone, notifies before that callback
        // returns.
        if (retry_) retry_->deleteLater();
        retryError_ = failure;
        retry_ = new ErrorRetry(failure, [self = QPointer<AssistantSettingsSection>(this)]() {
            if (self && self->settings_) toolkit::fireAndForget(self->settings_->load());
        }, this);
        retry_->setObjectName(QStringLiteral("assistant-settings-retry"));
        // Index 1 lies between the spinner at 0 and the card.
        static_cast<QVBoxLayout *>(layout())->insertWidget(1, retry_, 0, Qt::AlignCenter);
    }
    // During a new attempt the controller is loading and its error is cleared, so the old view is
    // hidden while the spinner shows.
    if (retry_) retry_->setVisible(failed);
    card_->setVisible(hasSettings);
    if (!hasSettings) return;

    const AssistantSettings &s = *c->settings();
    // The values come from the service's last answer, not from the request: if turning a switch on
    // is refused, it is set to off again here.
    euOnly_->toggle()->setValue(s.euOnly);
    contentLearning_->toggle()->setValue(s.contentLearning);
    // Both switches are blocked during any save, since the controller drops a change asked for
    // meanwhile.
    euOnly_->setEnabled(!c->saving());
    contentLearning_->setEnabled(!c->saving());
    // Hidden only when the account's features name recipes and they are not on.
    const std::optional<Me> &me = me_ ? me_->me() : std::nullopt;
    contentLearning_->setVisible(!(me && me->recipesKnown && !me->recipes));
    // Reached only with settings present, so this label reports a failed save or reload below
    // switches that keep their last known values.
    error_->setVisible(bool(failure));
    error_->setText(failure ? errorTextOf(this, failure) : QString());
}
