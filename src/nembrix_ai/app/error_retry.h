#pragma once
// Where a load failed: the failure's text and a button to try again.

#include <QWidget>

#include <exception>
#include <functional>

class QLabel;
class QPushButton;

class ErrorRetry : public QWidget {
    Q_OBJECT
public:
    ErrorRetry(std::exception_ptr error, std::function<void()> onRetry, QWidget *parent = nullptr);

    const std::exception_ptr &error() const { return error_; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    std::exception_ptr error_;
    std::function<void()> onRetry_;
    QLabel *text_;
    QPushButton *button_;
};
