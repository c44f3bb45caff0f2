#pragma once

#include <QPointer>
#include <QWidget>

class DesktopController;
class QLineEdit;
class QPushButton;

// Hosts the quick-ask prompt above a page. Without a controller there is no
// layer at all: wrap() hands the page back untouched.
class QuickAskLayer : public QWidget {
    Q_OBJECT
public:
    // The page itself when `controller` is null, else a layer around it.
    static QWidget* wrap(DesktopController* controller, QWidget* child, QWidget* parent = nullptr);

    QuickAskLayer(DesktopController* controller, QWidget* child, QWidget* parent = nullptr);

    QWidget* child() const { return child_; }
    bool isPromptOpen() const;
    // Opens the prompt with the field focused; closePrompt() hides it again.
    void openPrompt();
    void closePrompt();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void onRequested();
    void submit();
    void place();
    void retranslate();

    QPointer<DesktopController> controller_;
    QWidget* child_;
    QWidget* scrim_;
    QWidget* prompt_;
    QLineEdit* input_;
    QPushButton* send_;
};
