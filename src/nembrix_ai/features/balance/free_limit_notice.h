#pragma once

#include <QLabel>
#include <QString>

// The free allowance that ran out, by the scope of the service's refusal:
// "monthly", "stronger", anything else (or nothing) the daily one.
class FreeLimitNotice : public QLabel {
    Q_OBJECT
public:
    explicit FreeLimitNotice(const QString &scope = {}, QWidget *parent = nullptr);

    const QString &scope() const { return scope_; }
    void setScope(const QString &scope);

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    QString scope_;
};
