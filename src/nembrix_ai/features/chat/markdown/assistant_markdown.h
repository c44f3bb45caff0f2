#pragma once
// The body of one assistant answer as a widget of its own: its AnswerDocument painted
// at the widget's width, a CodeBlockToolbar over each code block and a scroll bar under
// code, or a display formula, that is wider than its room. Links, images and citation chips open through the
// link opener; citation chips show their source's title as a tool tip. For simple
// hosts, tests and pictures; the chat view paints documents itself.

#include "nembrix_ai/api/source.h"
#include "nembrix_ai/features/chat/markdown/answer_document.h"
#include "nembrix_ai/features/chat/markdown/code_block_toolbar.h"
#include "nembrix_ai/features/chat/markdown/link_opener.h"

#include <QList>
#include <QWidget>

#include <optional>

class QScrollBar;

class AssistantMarkdown : public QWidget {
    Q_OBJECT
public:
    // `style`: the message's text style; unset, AnswerStyle::messageStyle of the theme.
    AssistantMarkdown(const QString &text, std::optional<toolkit::TextStyle> style, const QList<Source> &sources,
                      QWidget *parent = nullptr);
    explicit AssistantMarkdown(QWidget *parent = nullptr);

    // http, https and mailto addresses only; see linkTarget().
    static std::optional<QUrl> linkTarget(const QString &text) { return ::linkTarget(text); }

    void setMarkdown(const QString &text, bool streaming = false);
    void setSources(const QList<Source> &sources);
    // Unset: linkOpener(this) at the time of the click.
    void setLinkOpener(LinkOpener opener);
    // The side panel's opener. Unset: the SidePanelController above this widget, if
    // any; code blocks show no panel action without either.
    void setOpenInPanel(CodeBlockToolbar::OpenInPanel open);

    AnswerDocument *document() const { return doc_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyStyle();
    void placeOverlays();
    void open(const AnswerDocument::Target &target);
    CodeBlockToolbar::OpenInPanel panelOpener();
    void refreshPanelOpener();

    AnswerDocument *doc_;
    std::optional<toolkit::TextStyle> messageStyle_;
    LinkOpener opener_;
    CodeBlockToolbar::OpenInPanel openInPanel_;
    QList<CodeBlockToolbar *> toolbars_;
    QList<QScrollBar *> scrollBars_;
    QList<QScrollBar *> formulaBars_;
    AnswerDocument::Target pressed_;
};
