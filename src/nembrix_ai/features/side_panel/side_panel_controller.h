#pragma once
// What the side panel shows: one piece of code from an answer beside the chat.
// One controller per home shell; the split and the panel views read it.

#include <QObject>
#include <QString>

#include <optional>

struct SidePanelContent {
    QString title;
    QString language; // empty: none
    QString code;
    // The page that shows the code in the browser (HTML, SVG, mermaid), else none.
    std::optional<QString> page() const;
};

enum class SidePanelTab { code, preview };

class SidePanelController : public QObject {
    Q_OBJECT
public:
    static constexpr double minFraction = 0.1;
    static constexpr double maxFraction = 0.9;
    static constexpr double startFraction = 0.45;

    explicit SidePanelController(QObject *parent = nullptr);

    // None while the panel is closed.
    const std::optional<SidePanelContent> &content() const { return content_; }
    SidePanelTab tab() const { return tab_; }
    // The panel's share of the split's width, within 0.1 and 0.9.
    double fraction() const { return fraction_; }
    // Whether the panel can show a page itself; not on this platform.
    bool canPreview() const { return false; }

    // Shows the code (replacing what was shown); notifies also when it is the same.
    void open(const QString &title, const QString &language, const QString &code, bool preview = false);
    void close();
    // Asking for the preview tab while it cannot be shown changes nothing.
    void select(SidePanelTab tab);
    // Clamped; notifies only when the clamped value differs.
    void setFraction(double fraction);

    // No further notifications.
    void dispose() { disposed_ = true; }

signals:
    void changed();

private:
    void notify();

    std::optional<SidePanelContent> content_;
    SidePanelTab tab_ = SidePanelTab::code;
    double fraction_ = startFraction;
    bool disposed_ = false;
};
