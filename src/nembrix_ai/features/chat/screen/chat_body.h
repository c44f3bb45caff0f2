#pragma once
// The body of a chat, in the full page and in the wide layout's pane: the messages, the notices
// and the composer.
//
// It shows, in this order of precedence: progress while an empty chat loads, ErrorRetry when
// that load failed, the empty home (notices and composer inside) without messages, else the
// message list with the notices and the composer under it. The list follows its end: a new
// message always brings it there, growing text only while the reader is within 80 pixels of
// the end; a reader further up gets the jump button. Escape stops a streaming answer and is
// passed on otherwise. Whenever the chat comes on screen the composer takes the keyboard, as
// soon as it is shown.
//
// The controller is the caller's. setController() replaces it (another conversation, a fork):
// read-aloud of the old chat's messages stops, and nothing scheduled for the old chat runs.
//
// Keys: "chat-body", "chat-progress", "chat-messages", "scroll-to-bottom", "chat-error", and
// those of the composer and the empty home.

#include "nembrix_ai/features/chat/message/message_bubble_input.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class ApprovalCard;
class ChatController;
class ChatView;
class Composer;
class ConnectionDirectory;
class ComposerField;
class ControllerComposerChat;
class EmptyHome;
class FreeLimitNotice;
class QLabel;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;
class ReadAloudController;

class ChatBody : public QWidget {
    Q_OBJECT
public:
    static constexpr double nearEndDistance = 80;
    static constexpr int jumpMs = 200;
    static constexpr int settleFrames = 3;

    enum class Shown { progress, error, emptyHome, list };

    // `acceptsDrops`: files dropped on the body are attached (the page; the wide shell has a
    // drop zone of its own).
    ChatBody(ChatController *controller, bool acceptsDrops, QWidget *parent = nullptr);
    ~ChatBody() override;

    void setController(ChatController *controller);
    ChatController *controller() const { return controller_; }

    Shown shown() const { return shown_; }
    ChatView *view() const { return view_; }
    Composer *composer() const { return composer_; }
    ComposerField *composerField() const;
    QToolButton *jumpButton() const { return jump_; }
    bool showJump() const { return showJump_; }
    EmptyHome *emptyHome() const { return home_; }
    QWidget *notices() const { return notices_; }
    // The card of the approval the running turn waits for, placed in its message; null for none.
    ApprovalCard *approvalCard() const;

    // The input of one message's bubble, as the turn engine sees it now.
    MessageBubbleInput inputOf(int index) const;
    std::optional<TurnStatus> statusOf(const Message &message) const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void attach();
    void detach();
    void refresh();
    void refreshNotices();
    void refreshApproval();
    void showState(Shown shown);
    void makeComposer();
    void placeJump();
    void restyleJump();
    void focusComposer();
    void takeArrivalFocus();
    void focusMoved(QWidget *old, QWidget *now);
    void restoreFocus();
    // A tool server's display name, from the connection directory published above the body.
    QString serverName(const std::optional<QString> &server);

    void followEnd();
    bool nearEnd() const;
    void settleEnd(bool stick, int n);
    void updateJump();
    void jumpToEnd();
    void stopReading();

    QCoro::Task<> send();
    void pickFiles();
    void suggest(const QString &text);
    QCoro::Task<> submitEdit(QString messageId, QString text);
    QCoro::Task<> undo();
    QCoro::Task<> fork(QString messageId);

    QPointer<ChatController> controller_;
    bool acceptsDrops_;
    Shown shown_ = Shown::progress;
    quint64 generation_ = 0; // raised by every controller change: older pending steps stop
    int seenCount_ = 0;
    qsizetype seenLength_ = 0;
    bool showJump_ = false;
    // The chat came on screen: the composer takes the keyboard once it is shown.
    bool focusOnArrival_ = false;
    QPointer<QWidget> focusAtArrival_; // where the keyboard was then
    QPointer<ReadAloudController> readAloud_;
    QPointer<ConnectionDirectory> directory_;
    // The keyboard's moves since a control of the body lost it, until the next turn of the loop.
    struct LostFocus {
        QPointer<QWidget> from; // the control that had it
        QString key;            // its key then (recycled controls take another)
        QPointer<QWidget> arrived;
        bool gone = false;   // it went away under the keyboard (hidden, disabled; or deleted)
        bool pending = false;
        bool placed = false; // a later move came from a control still there: somebody placed it
    };
    LostFocus lostFocus_;

    QStackedLayout *stack_;
    QWidget *progressPage_;
    QWidget *errorPage_;
    QWidget *errorView_ = nullptr;
    QWidget *homePage_;
    EmptyHome *home_ = nullptr;
    QWidget *listPage_;
    QWidget *viewHost_;
    ChatView *view_;
    QToolButton *jump_;
    QWidget *listBottom_;
    QVBoxLayout *listBottomLayout_;
    QWidget *bottom_;        // notices and composer: in the list's bottom area or the empty home
    QVBoxLayout *bottomLayout_;
    QWidget *notices_;
    QWidget *balance_;
    FreeLimitNotice *freeLimit_;
    QLabel *error_;
    Composer *composer_ = nullptr;
    QPointer<ApprovalCard> approval_;
    QString approvalFor_;
    ControllerComposerChat *composerChat_ = nullptr;
};
