/*
 * Shows the service's recipes as a scrolling column of cards and opens a run sheet from a card's
 * button. Data comes in through load(), which stores the answer in recipes_, lets updateRows()
 * bring the cards up to date and refresh() choose what the surrounding state view shows. The first
 * show, the retry action and the run sheet's callback each start a load; theme and language
 * changes only rebuild the cards from the recipes already held. Cards are found again by object
 * names made from recipe ids, so rebuildRows() and updateRows() must build those names the same
 * way.
 */
#include "nembrix_ai/features/recipes/recipes_screen.h"

#include "nembrix_ai/api/assistant_api.h"
#include "nembrix_ai/app/app_formats.h"
#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/app/error_retry.h"
#include "nembrix_ai/features/recipes/recipe_run_sheet.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_kit/fold/nembrix_hinge_builder.h"
#include "toolkit/app_bar.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/elided_label.h"
#include "toolkit/list_state_view.h"
#include "toolkit/scope.h"
#include "toolkit/start_alignment.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

constexpr int kMinSideInset = 16;

QLabel *plainLabel(const QString &key, const QString &text, const toolkit::TextStyle &style, const QColor &color,
                   QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(key);
    // Names and descriptions are shown exactly as written; markup in them appears as characters
    // instead of being formatted.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    toolkit::keepAlignedToStart(label);
    label->setFont(style.font());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// The subtitle lines of a recipe's tile.
QString subtitleOf(const QWidget *context, const Recipe &recipe) {
    const AppStrings texts = AppStrings::of(context);
    // Gives one to three lines: a recipe with a description and 3 runs but no last run gets two,
    // the description and the count.
    QStringList lines;
    if (!recipe.description.isEmpty()) lines << recipe.description;
    lines << texts.t(QStringLiteral("recipeRuns"), {{QStringLiteral("n"), recipe.runs}});
    if (recipe.lastRunAt)
        lines << texts.t(QStringLiteral("lastRun"),
                         {{QStringLiteral("date"), formatDateTime(context, *recipe.lastRunAt)}});
    return lines.join(u'\n');
}

// Order is kept on purpose: updateRows() compares these lists, and the same ids in another order
// mean other card positions.
QStringList idsOf(const QList<Recipe> &recipes) {
    QStringList ids;
    for (const Recipe &recipe : recipes) ids << recipe.id;
    return ids;
}

} // namespace

RecipesScreen::RecipesScreen(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("recipes-screen"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bar_ = new toolkit::AppBar(QString(), this);
    bar_->titleLabel()->setObjectName(QStringLiteral("recipes-title"));
    column->addWidget(bar_);

    list_ = new QWidget;
    auto *listColumn = new QVBoxLayout(list_);
    listColumn->setContentsMargins(kMinSideInset, 12, kMinSideInset, 12);
    listColumn->setSpacing(0);
    rows_ = new QVBoxLayout;
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    listColumn->addLayout(rows_);
    listColumn->addStretch(1);

    auto *area = new QScrollArea;
    area->setObjectName(QStringLiteral("recipes-list"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    area->setWidget(list_);
    list_->setAutoFillBackground(false); // setWidget turns it on

    states_ = new toolkit::ListStateView(area, [](std::exception_ptr e, std::function<void()> retry) {
        return new ErrorRetry(e, std::move(retry));
    });
    states_->setRetry([this] { toolkit::fireAndForget(load()); });
    column->addWidget(states_, 1);

    // Fonts and colours are copied into the labels when a card is built, so a new theme needs new
    // cards.
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &RecipesScreen::rebuildRows);
    // The null event sets the bar and empty texts for the first time; it skips both the row
    // rebuild and the base class, which needs a real event.
    changeEvent(nullptr);
    refresh();
}

void RecipesScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // A page can be hidden and shown many times, but only the first show loads. Waiting for it
    // also lets load() look up the services from a widget that has been placed in its window.
    if (started_) return;
    started_ = true;
    toolkit::fireAndForget(load());
}

QCoro::Task<> RecipesScreen::load() {
    // The page may be destroyed while the request is under way, so every path after the await
    // checks this pointer before touching a member.
    QPointer<RecipesScreen> self(this);
    loading_ = true;
    error_ = nullptr;
    refresh();
    try {
        AppServices *services = toolkit::Scope<AppServices>::of(this);
        // Thrown inside the try, so a missing scope ends up in error_ like a failed request.
        if (!services) throw std::logic_error("No services above the recipes page");
        QList<Recipe> loaded = co_await services->api().recipes();
        if (!self) co_return;
        recipes_ = std::move(loaded);
        // Runs after recipes_ is replaced, because it compares the new ids with those the cards
        // were built for.
        updateRows();
    } catch (...) {
        if (!self) co_return;
        error_ = std::current_exception();
    }
    loading_ = false;
    refresh();
}

void RecipesScreen::runRecipe(const Recipe &recipe) {
    // The service counts a run: the tile shows it when the run starts and again when it ends.
    const QPointer<RecipesScreen> self(this);
    // The sheet may call this after the page is gone; the guarded pointer then turns it into a
    // no-op.
    std::function<void()> reload = [self] {
        if (self) toolkit::fireAndForget(self->load());
    };
    toolkit::fireAndForget(showRecipeRun(this, recipe, std::move(reload)));
}

void RecipesScreen::refresh() {
    // Once a list has loaded it stays on view: a later reload shows neither the loading state nor
    // its failure. Before that, a failed first load passes its error on, and an absent list counts
    // as empty.
    states_->setState(loading_ && !recipes_, recipes_ ? nullptr : error_, !recipes_ || recipes_->isEmpty());
}

void RecipesScreen::updateRows() {
    // With cards for a, b an answer of a, b only changes texts, while b, a or a, b, c rebuilds
    // everything.
    if (!recipes_ || shownIds_ != idsOf(*recipes_)) {
        rebuildRows();
        return;
    }
    // The same recipes again (after a run): their texts change in place, so the keyboard focus
    // stays on the button it was on.
    for (const Recipe &recipe : std::as_const(*recipes_)) {
        if (auto *name = list_->findChild<QLabel *>(QStringLiteral("recipe-name-") + recipe.id)) name->setText(recipe.name);
        if (auto *subtitle = list_->findChild<QLabel *>(QStringLiteral("recipe-subtitle-") + recipe.id))
            subtitle->setText(subtitleOf(this, recipe));
    }
}

void RecipesScreen::rebuildRows() {
    // Spacing items have no widget, so the first delete is then a harmless delete of null; the
    // layout item itself belongs to the caller once taken.
    while (QLayoutItem *item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Recorded before the early return, so that having no recipes also leaves no ids behind.
    shownIds_ = recipes_ ? idsOf(*recipes_) : QStringList();
    if (!recipes_) return;
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    const AppStrings texts = AppStrings::of(this);
    for (const Recipe &recipe : std::as_const(*recipes_)) {
        auto *card = new toolkit::Card(list_);
        card->setObjectName(QStringLiteral("recipe-") + recipe.id);
        card->setContentsMargins(16, 12, 12, 12);
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(16);
        auto *text = new QVBoxLayout;
        text->setSpacing(2);
        text->addWidget(plainLabel(QStringLiteral("recipe-name-") + recipe.id, recipe.name,
                                   theme.textTheme.titleMedium, theme.colorScheme.onSurface, card));
        text->addWidget(plainLabel(QStringLiteral("recipe-subtitle-") + recipe.id, subtitleOf(this, recipe),
                                   theme.textTheme.bodyMedium, theme.colorScheme.onSurfaceVariant, card));
        row->addLayout(text, 1);
        auto *run = toolkit::makeButton(texts.run(), toolkit::ButtonVariant::filled, card);
        run->setObjectName(QStringLiteral("recipe-run-") + recipe.id);
        // The button keeps the id and not the recipe, since updateRows() can replace the data
        // while the button lives on. The click then opens the sheet with the current entry, or
        // does nothing if the id is no longer listed.
        const QString id = recipe.id;
        connect(run, &QPushButton::clicked, this, [this, id] {
            if (!recipes_) return;
            for (const Recipe &listed : std::as_const(*recipes_))
                if (listed.id == id) runRecipe(listed);
        });
        row->addWidget(run, 0, Qt::AlignVCenter);
        rows_->addWidget(card);
        rows_->addSpacing(8);
    }
}

void RecipesScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    const QMarginsF insets = NembrixReadableWidth::insetsFor(width());
    const QMargins m = list_->layout()->contentsMargins();
    // Side margins follow the readable width but never drop below 16: an inset of 0 gives 16, one
    // of 40.7 gives 40. The top and bottom margins are carried over unchanged.
    list_->layout()->setContentsMargins(std::max(kMinSideInset, int(insets.left())), m.top(),
                                        std::max(kMinSideInset, int(insets.right())), m.bottom());
}

void RecipesScreen::changeEvent(QEvent *event) {
    if (!event || event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) {
        const AppStrings texts = AppStrings::of(this);
        bar_->setTitle(texts.recipes());
        bar_->setBackText(texts.back());
        states_->setEmptyText(texts.noRecipes());
        // Button texts, run counts and dates are already translated inside the cards, so they have
        // to be built again.
        if (event) rebuildRows();
    }
    if (event) QWidget::changeEvent(event);
}
