#pragma once

#include "nembrix_ai/api/recipe.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>

#include <exception>
#include <optional>

class QLabel;
class QVBoxLayout;
namespace toolkit {
class AppBar;
class ListStateView;
}

// The user's recipes, each with a button that opens its run sheet. The list is
// loaded once when the page first shows (and again by the retry button); a run
// does not reload it.
class RecipesScreen : public QWidget {
    Q_OBJECT
public:
    explicit RecipesScreen(QWidget *parent = nullptr);

    // None before the first successful load.
    const std::optional<QList<Recipe>> &recipes() const { return recipes_; }
    const std::exception_ptr &error() const { return error_; }
    bool loading() const { return loading_; }

    QCoro::Task<> load();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void rebuildRows();

    std::optional<QList<Recipe>> recipes_;
    std::exception_ptr error_;
    bool loading_ = false;
    bool started_ = false;

    toolkit::AppBar *bar_;
    QWidget *list_;
    QVBoxLayout *rows_;
    toolkit::ListStateView *states_;
};
