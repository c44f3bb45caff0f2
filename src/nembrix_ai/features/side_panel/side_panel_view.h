#pragma once
// The side panel: a header with the code's title and its actions (copy, save as
// a file, open in the browser, close) over the highlighted code. The code view lays
// out only the lines it shows, so a piece of a hundred thousand lines opens at once. It shows what
// the SidePanelController of the view tree holds, and nothing while that is none.

#include "nembrix_ai/features/chat/code/highlight_spans.h"

#include <QCoroTask>
#include <QFutureWatcher>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>

class QPushButton;
class QTimer;
class QToolButton;
class CodeTextView;
class SidePanelController;
struct SidePanelContent;
namespace toolkit {
class ElidedLabel;
class IconView;
} // namespace toolkit

class SidePanelView : public QWidget {
    Q_OBJECT
public:
    // How long the copy action shows its check mark.
    static constexpr std::chrono::milliseconds copiedFor{2000};

    explicit SidePanelView(std::function<void()> onClose, QWidget *parent = nullptr);

    // Tests shorten it.
    void setCopiedDuration(std::chrono::milliseconds duration);
    // Whether the copy action shows its check mark.
    bool isCopied() const { return copied_; }

protected:
    void paintEvent(QPaintEvent *) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void attach();
    void refresh();
    void restyle();
    void showCode(const SidePanelContent &content);
    void colour(const QString &code, const QString &language);
    void applyColours();
    void copy();
    void setCopied(bool copied);
    void save();
    QCoro::Task<> saveFile();

    std::function<void()> onClose_;
    QPointer<SidePanelController> controller_;
    QWidget *body_;
    toolkit::IconView *icon_;
    toolkit::ElidedLabel *title_;
    QToolButton *copy_, *save_, *browser_, *close_;
    QWidget *tabs_;
    QPushButton *codeTab_, *previewTab_;
    QWidget *rule_;
    CodeTextView *code_;
    QTimer *copiedTimer_;
    QFutureWatcher<HighlightSpans> *colouring_;
    bool copied_ = false;
    // What the code view was last filled with, so that other changes (the width)
    // do not lay the code out again.
    QString shownCode_, shownLanguage_;
    bool shownDark_ = false;
};
