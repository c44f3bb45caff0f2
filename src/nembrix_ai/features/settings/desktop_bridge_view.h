#pragma once
// The desktop bridge's settings: pairing this computer, each local tool server's switch, state and
// reachability, whether its code-running tools may be used, the local files and terminal server
// with its workspace folders, and how to set up each application.
// Everything shown is read from the device service; every change it announces rebuilds the view.

#include <QPointer>
#include <QStringList>
#include <QWidget>

class AppStrings;
struct BridgeServerSpec;
class DeviceService;
class QVBoxLayout;

// The texts and keys of one tool server's cards.
struct BridgeServerTexts {
    QString icon, body, reachableText, unreachableText, allowTitle, allowBody, allowWarning, allowKey;
    QString setupTitle;
    QStringList steps;
    QString openLabel, openKey, link;
    static BridgeServerTexts of(const AppStrings &strings, const BridgeServerSpec &spec);
};

class DesktopBridgeView : public QWidget {
    Q_OBJECT
public:
    DesktopBridgeView(DeviceService *service, QWidget *parent = nullptr);
    DeviceService *service() const { return service_; }

private:
    void rebuild();
    QWidget *pairingCard();
    QWidget *serverCard(const BridgeServerSpec &spec);
    QWidget *setupCard(const BridgeServerSpec &spec);
    QWidget *localFilesCard();
    void requestDangerous(const QString &key, bool on);
    void addFolder();

    QPointer<DeviceService> service_;
    QVBoxLayout *column_;
    QWidget *content_ = nullptr;
    QString folderError_; // why the last chosen folder was refused, until the next choice
};
