#include "nembrix_ai/features/shell/shell_views.h"

#include "nembrix_ai/app/loomdesk_mark.h"
#include "nembrix_ai/features/shell/search_focus.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/app_bar.h"
#include "toolkit/theme.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Stands where a view of another part goes until that part is built.
QWidget *placeholder(const QString &key, QWidget *parent, bool withMark) {
    auto *box = new QWidget(parent);
    box->setObjectName(key);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    if (withMark) {
        column->addStretch(1);
        column->addWidget(new LoomdeskMark(56, std::nullopt, box), 0, Qt::AlignHCenter);
        auto *greeting = new QLabel(AppStrings::of(parent).emptyGreeting(), box);
        greeting->setTextFormat(Qt::PlainText);
        greeting->setAlignment(Qt::AlignHCenter);
        greeting->setFont(toolkit::Theme::of(parent).textTheme.headlineSmall.font());
        column->addSpacing(16);
        column->addWidget(greeting);
    }
    column->addStretch(1);
    return box;
}

QWidget *placeholderPage(const QString &key, const QString &title) {
    auto *page = new QWidget;
    page->setObjectName(key);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    auto *bar = new toolkit::AppBar(title, page);
    bar->setBackText(AppStrings::current().t(QStringLiteral("back")));
    column->addWidget(bar);
    column->addStretch(1);
    return page;
}

} // namespace

ShellViews ShellViews::standard() {
    ShellViews views;
    // The chat screen is not built yet: the pane and the page show the empty greeting.
    views.chatPane = [](std::optional<QString>, std::optional<QString>, QWidget *parent) {
        return placeholder(QStringLiteral("chat-pane"), parent, true);
    };
    views.chatPage = [](std::optional<QString>, std::optional<QString>) {
        QWidget *page = placeholderPage(QStringLiteral("chat-page"), QString());
        page->layout()->addWidget(placeholder(QStringLiteral("chat-pane"), page, true));
        return page;
    };
    // The conversation list view is not built yet: its header, then an empty area.
    views.conversationList = [](std::function<void(const QString &)>, SearchFocus *, QWidget *header,
                                QWidget *parent) {
        QWidget *list = placeholder(QStringLiteral("conversation-list"), parent, false);
        if (header) static_cast<QVBoxLayout *>(list->layout())->insertWidget(0, header);
        return list;
    };
    views.connectionsPage = [] {
        return placeholderPage(QStringLiteral("connections-page"), AppStrings::current().connections());
    };
    views.recipesPage = [] { return placeholderPage(QStringLiteral("recipes-page"), AppStrings::current().recipes()); };
    return views;
}
