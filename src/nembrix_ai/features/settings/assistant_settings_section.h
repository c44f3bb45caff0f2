#pragma once

#include <QPointer>
#include <QWidget>

#include <exception>

class AssistantSettingsController;
class ErrorRetry;
class MeController;
class QLabel;
class SettingSwitchRow;
namespace toolkit {
class BusySpinner;
class Card;
} // namespace toolkit

// The assistant settings card: EU-only processing and, unless the account's
// features turn recipes off, content learning. A spinner or the load's failure
// with a retry until the settings are there. Follows both controllers.
class AssistantSettingsSection : public QWidget {
    Q_OBJECT
public:
    // `me` may be null: the content-learning switch then shows.
    AssistantSettingsSection(AssistantSettingsController *settings, MeController *me = nullptr,
                             QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void retranslate();
    void restyle();

    QPointer<AssistantSettingsController> settings_;
    QPointer<MeController> me_;
    toolkit::BusySpinner *spinner_;
    QPointer<ErrorRetry> retry_;
    std::exception_ptr retryError_;
    toolkit::Card *card_;
    SettingSwitchRow *euOnly_;
    SettingSwitchRow *contentLearning_;
    QLabel *error_;
};
