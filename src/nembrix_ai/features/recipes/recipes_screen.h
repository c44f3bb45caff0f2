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
// loaded when the page first shows, again by the retry button, and again when a
// run starts and when it ends (or its sheet closes), so that its tile shows it.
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
    void runRecipe(const Recipe &recipe);
    void refresh();
    void rebuildRows();
    void updateRows();

    std::optional<QList<Recipe>> recipes_;
    std::exception_ptr error_;
    bool loading_ = false;
    bool started_ = false;

    QStringList shownIds_; // the recipes the cards were built for, in order

    toolkit::AppBar *bar_;
    QWidget *list_;
    QVBoxLayout *rows_;
    toolkit::ListStateView *states_;
};
