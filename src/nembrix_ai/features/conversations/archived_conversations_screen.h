#pragma once
// The archive: the user's archived conversations in the service's order, each with a button that
// lists it again; further pages on demand and when scrolled near the end. The Refresh key reloads.

#include <QPointer>
#include <QWidget>

#include <exception>
#include <functional>

class ArchivedConversationsController;
class ConversationListController;
class QScrollArea;
class QVBoxLayout;
namespace toolkit {
class ListStateView;
}

class ArchivedConversationsScreen : public QWidget {
    Q_OBJECT
public:
    using OnOpen = std::function<void(QWidget *context, const QString &id)>;

    // Restores go through `list` (published for the page's subtree), which must outlive the page;
    // the page's own controller is made from its service client and refreshed at once.
    ArchivedConversationsScreen(ConversationListController &list, OnOpen onOpen, QWidget *parent = nullptr);
    ~ArchivedConversationsScreen() override;

    ArchivedConversationsController *controller() const { return archived_; }

private:
    void refresh();
    void rebuildRows();
    void restore(const QString &id);
    void maybeLoadMore();

    QPointer<ConversationListController> list_;
    OnOpen onOpen_;
    ArchivedConversationsController *archived_;
    toolkit::ListStateView *states_;
    QScrollArea *area_;
    QVBoxLayout *rows_;
    QWidget *footer_;
    QWidget *footerContent_ = nullptr;
    QStringList shown_;
};
