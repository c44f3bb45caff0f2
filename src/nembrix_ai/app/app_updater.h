#pragma once
// Finds newer builds in the update manifest, downloads and verifies their
// installer, and hands a verified installer to the system to install.

#include "nembrix_ai/app/update_release.h"
#include "nembrix_kit/api/nembrix_http.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class HttpTransport;

// What tests and other platforms replace; an empty callback keeps the default.
struct AppUpdaterOptions {
    // Hands the installer at `path` to the system; true when it was started or opened.
    using InstallerOpener = std::function<QCoro::Task<bool>(QString path)>;
    // The thumbprint of the certificate that validly signed the file at `path`, or none.
    using SignerReader = std::function<QCoro::Task<std::optional<QString>>(QString path)>;
    using ExitAction = std::function<void(int code)>;

    std::chrono::milliseconds checkInterval = std::chrono::hours(6);
    // A stalled manifest request would hold `busy` and stop every later check.
    std::chrono::milliseconds manifestTimeout = std::chrono::seconds(30);
    NembrixTransport transport;     // default: an HttpTransport of the updater's own
    InstallerOpener openInstaller;  // default: open the disk image ("macos"), else run it silently
    SignerReader readSigner;        // default: the system's Authenticode check (Windows only)
    ExitAction exit;                // default: QCoreApplication::exit
};

class AppUpdater : public QObject {
    Q_OBJECT
public:
    using Options = AppUpdaterOptions;
    // Yields the folder for downloaded installers; the updater creates it.
    using FolderSource = std::function<QCoro::Task<QString>()>;
    using InstallerOpener = Options::InstallerOpener;
    using SignerReader = Options::SignerReader;
    using ExitAction = Options::ExitAction;

    static constexpr int maxRedirects = 5;
    // An installer is read whole into memory before it is written: larger ones are refused.
    static constexpr qint64 maxInstallerBytes = qint64(1) << 30;

    AppUpdater(qint64 currentBuild, QString currentLabel, FolderSource updatesFolder, QUrl manifestUri,
               QString platform, std::optional<QString> expectedSigner, Options options = {},
               QObject *parent = nullptr);
    ~AppUpdater() override;

    // One check at once (not awaited), then one every checkInterval.
    void start();
    // One update check; never throws. Nothing happens while another runs or once an update is ready.
    QCoro::Task<> check();
    // Verifies the ready installer once more and hands it to the system; ends the
    // application only when the installer was started. Does nothing unless ready.
    QCoro::Task<> install();
    // Stops the periodic check and lets go of every listener.
    void dispose();

    UpdateStatus status() const { return status_; }
    const std::optional<UpdateRelease> &release() const { return release_; }
    const std::optional<QString> &installerFile() const { return installerFile_; }
    const QString &currentLabel() const { return currentLabel_; }
    qint64 currentBuild() const { return currentBuild_; }
    const QString &platform() const { return platform_; }
    bool busy() const { return busy_; }
    // The install step opens a disk image for the user instead of running an installer.
    bool opensInstaller() const { return platform_ == QLatin1String("macos"); }
    // The text of the last failure ("feed 204", "bad feed", ...); empty before any.
    const QString &lastFailure() const { return lastFailure_; }

signals:
    void changed();

private:
    void set(UpdateStatus status);
    void fail(const QString &what, const QString &text);
    QCoro::Task<QString> download(UpdateRelease release);
    QCoro::Task<bool> verified(QString path, UpdateRelease release);

    qint64 currentBuild_;
    QString currentLabel_;
    FolderSource updatesFolder_;
    QUrl manifestUri_;
    QString platform_;
    std::optional<QString> expectedSigner_;
    Options options_;
    HttpTransport *ownTransport_ = nullptr;

    UpdateStatus status_ = UpdateStatus::idle;
    std::optional<UpdateRelease> release_;
    std::optional<QString> installerFile_;
    QTimer *timer_ = nullptr;
    bool busy_ = false;
    bool installing_ = false;
    QString lastFailure_;
};
