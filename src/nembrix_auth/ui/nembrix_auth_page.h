#pragma once
// The card every account page is drawn on, inside the pre-login frame: a top row
// with the back button and the accounts mark, the optional application mark,
// the title, the optional subtitle and the page's content.

#include "nembrix_auth/api/nembrix_auth_config.h"

#include <QWidget>

#include <optional>

class NembrixAppMarkHeader;
class QLabel;
class QToolButton;
class QVBoxLayout;
namespace toolkit {
class Card;
}
class NembrixPreLoginScaffold;

class NembrixAuthPage : public QWidget {
    Q_OBJECT
public:
    NembrixAuthPage(const NembrixAuthConfig &config, const QString &title, std::optional<QString> subtitle,
                    bool showAppMark, QWidget *parent = nullptr);

    void addChild(QWidget *child);
    void setTitle(const QString &title);
    void setSubtitle(const std::optional<QString> &subtitle);
    QToolButton *backButton() const { return back_; }
    toolkit::Card *card() const { return card_; }
    NembrixPreLoginScaffold *scaffold() const { return scaffold_; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void updateBack();
    void restyle();
    toolkit::Card *card_;
    NembrixPreLoginScaffold *scaffold_;
    QVBoxLayout *column_;
    QToolButton *back_;
    QWidget *backSpacer_;
    QLabel *title_;
    QLabel *subtitle_;
    NembrixAppMarkHeader *header_ = nullptr;
};
