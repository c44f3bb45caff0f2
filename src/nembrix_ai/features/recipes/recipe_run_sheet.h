#pragma once

#include "nembrix_ai/api/recipe.h"
#include "nembrix_ai/api/task.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <exception>

class ApprovalCard;
class AssistantApi;
class ConnectionDirectory;
class MeController;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class SettingSwitchRow;
class TaskPoller;
class TaskStepsView;
namespace toolkit {
class TextField;
}

// Opens the run sheet for `recipe` over the window of `context`; ends when the
// sheet closes. The sheet finds the services, the account summary and the
// desktop bridge where `context` finds them. `onRun`, when set, is called when
// the service has taken a run and again when the sheet stops following it (the
// task ended, or the sheet closed): the recipe's count and last run changed.
QCoro::Task<> showRecipeRun(QWidget *context, Recipe recipe);
QCoro::Task<> showRecipeRun(QWidget *context, Recipe recipe, std::function<void()> onRun);

// Asks for a recipe's parameters, runs it, then follows the task it started:
// its status, its approvals (decided here) and its answer. Once a run has
// started the form is gone for good. Closing the sheet stops following the
// task (the task itself goes on) and refreshes the account summary.
class RecipeRunSheet : public QWidget {
    Q_OBJECT
public:
    // `api` and `me` are looked up by the caller; `me` may be null.
    RecipeRunSheet(Recipe recipe, AssistantApi *api, MeController *me, QWidget *parent = nullptr);
    ~RecipeRunSheet() override;

    // The pause between two polls of the started task; tests shorten it.
    std::chrono::milliseconds pollInterval{std::chrono::seconds(1)};

    const Recipe &recipe() const { return recipe_; }
    bool running() const { return running_; }
    bool deciding() const { return deciding_; }
    bool balanceTooLow() const { return balanceTooLow_; }
    const std::exception_ptr &error() const { return error_; }
    // Present from a successful run on.
    TaskPoller *poller() const { return poller_; }

    // Validates the fields and, when they are all valid, runs the recipe.
    QCoro::Task<> run();
    // Approves or rejects the task's pending approval.
    QCoro::Task<> decide(bool approve);

signals:
    // The service took a run; poller() follows its task from now on.
    void runStarted();

protected:
    void changeEvent(QEvent *event) override;

private:
    void buildForm();
    void follow(Task task);
    void watchServerNames();
    void fitFreeText();
    bool validate();
    void refresh();
    void retranslate();
    void restyle();

    Recipe recipe_;
    QPointer<AssistantApi> api_;
    QPointer<MeController> me_;
    bool running_ = false;
    bool deciding_ = false;
    bool balanceTooLow_ = false;
    std::exception_ptr error_;
    TaskPoller *poller_ = nullptr;

    QVBoxLayout *column_;
    QLabel *name_;
    QLabel *description_;
    QWidget *form_;
    QHash<QString, toolkit::TextField *> fields_;
    QHash<QString, SettingSwitchRow *> switches_;
    QHash<QString, bool> flags_;
    QPlainTextEdit *freeText_ = nullptr;
    QLabel *freeTextLabel_ = nullptr;
    QPushButton *runButton_;
    QWidget *taskView_ = nullptr;
    TaskStepsView *steps_ = nullptr;
    QPointer<ConnectionDirectory> directory_;
    ApprovalCard *approval_ = nullptr;
    QLabel *message_ = nullptr;
    QWidget *balanceNotice_;
    QLabel *errorText_;
};
