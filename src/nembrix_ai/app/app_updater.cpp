#include "nembrix_ai/app/app_updater.h"

#include "nembrix_ai/api/http_transport.h"
#include "nembrix_ai/app/authenticode_signer.h"
#include "nembrix_ai/app/private_folder.h"
#include "nembrix_kit/api/nembrix_api_exception.h"
#include "toolkit/async.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// A failure of the check with the text that the debug line shows.
class UpdateFailure : public std::runtime_error {
public:
    explicit UpdateFailure(const QString &text) : std::runtime_error(text.toStdString()) {}
};

QString failureText(const std::exception &e) {
    if (const auto *transport = dynamic_cast<const NembrixTransportException *>(&e)) return transport->cause;
    return QString::fromStdString(e.what());
}

void writeWhole(const QString &path, const QByteArray &bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw UpdateFailure(file.errorString());
    if (file.write(bytes) != bytes.size() || !file.flush()) throw UpdateFailure(file.errorString());
#ifdef Q_OS_UNIX
    ::fsync(file.handle());
#endif
    if (!file.commit()) throw UpdateFailure(file.errorString());
}

// Lower-case hexadecimal SHA-256 of a regular file, or none when it cannot be read.
std::optional<QString> fileSha256(const QString &path) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) return std::nullopt;
    return QString::fromLatin1(hash.result().toHex());
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A plain GET (no headers, no credential) that follows at most maxRedirects
// redirects and never leaves https for anything else.
QCoro::Task<NembrixResponse> fetch(NembrixTransport transport, QUrl url, qint64 maxBytes) {
    for (int redirects = 0;; ++redirects) {
        NembrixRequest request;
        request.method = QStringLiteral("GET");
        request.uri = url;
        request.maxReplyBytes = maxBytes;
        NembrixResponse response = co_await transport(std::move(request));
        const std::optional<QString> location = response.header(QStringLiteral("location"));
        if (!isRedirect(response.status) || !location || location->trimmed().isEmpty()) co_return response;
        if (redirects == AppUpdater::maxRedirects) throw UpdateFailure(QStringLiteral("too many redirects"));
        const QUrl next = url.resolved(QUrl(location->trimmed()));
        const QString scheme = next.scheme();
        if (!next.isValid() || next.host().isEmpty()
            || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
            throw UpdateFailure(QStringLiteral("redirect to an unsupported address refused"));
        if (url.scheme() == QLatin1String("https") && scheme != QLatin1String("https"))
            throw UpdateFailure(QStringLiteral("redirect from https to http refused"));
        url = next;
    }
}

// The manifest's text: the charset its content type names when Qt knows it,
// UTF-8 for JSON without one, Latin-1 otherwise. Undecodable bytes fail.
QString decodeBody(const NembrixResponse &response) {
    const QStringList parts = response.header(QStringLiteral("content-type")).value_or(QString()).split(QLatin1Char(';'));
    const QString mime = parts.value(0).trimmed().toLower();
    std::optional<QStringDecoder> decoder;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString param = parts[i].trimmed();
        if (!param.startsWith(QLatin1String("charset="), Qt::CaseInsensitive)) continue;
        QString name = param.mid(8).trimmed();
        if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
            name = name.mid(1, name.size() - 2);
        QStringDecoder named(name.toLatin1().constData());
        if (named.isValid()) decoder.emplace(std::move(named));
        break;
    }
    if (!decoder)
        decoder.emplace(mime == QLatin1String("application/json") ? QStringConverter::Utf8 : QStringConverter::Latin1);
    QString text = decoder->decode(response.bodyBytes);
    if (decoder->hasError()) throw UpdateFailure(QStringLiteral("feed is not valid text"));
    return text;
}

QCoro::Task<bool> openDiskImage(QString path) {
    co_return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QCoro::Task<bool> runSilently(QString path) {
    // The program and its arguments go to the system as they are; no command line is composed.
    co_return QProcess::startDetached(path, {QStringLiteral("/VERYSILENT"), QStringLiteral("/SUPPRESSMSGBOXES"),
                                             QStringLiteral("/NORESTART"), QStringLiteral("/CLOSEAPPLICATIONS")});
}

QCoro::Task<std::optional<QString>> systemSigner(QString path) {
    // The trust check may reach the network for the chain: keep it off the event loop.
    co_return co_await QtConcurrent::run(authenticodeSigner, path);
}

} // namespace

AppUpdater::AppUpdater(qint64 currentBuild, QString currentLabel, FolderSource updatesFolder, QUrl manifestUri,
                       QString platform, std::optional<QString> expectedSigner, Options options, QObject *parent)
    : QObject(parent), currentBuild_(currentBuild), currentLabel_(std::move(currentLabel)),
      updatesFolder_(std::move(updatesFolder)), manifestUri_(std::move(manifestUri)), platform_(std::move(platform)),
      expectedSigner_(std::move(expectedSigner)), options_(std::move(options)) {
    if (expectedSigner_ && expectedSigner_->trimmed().isEmpty()) expectedSigner_.reset();
    if (!options_.transport) {
        ownTransport_ = new HttpTransport(nullptr, this);
        options_.transport = ownTransport_->transport();
    }
    if (!options_.openInstaller) options_.openInstaller = opensInstaller() ? openDiskImage : runSilently;
    if (!options_.readSigner) options_.readSigner = systemSigner;
    if (!options_.exit) options_.exit = [](int code) { QCoreApplication::exit(code); };
}

AppUpdater::~AppUpdater() = default;

void AppUpdater::start() {
    toolkit::fireAndForget(check());
    if (timer_) return;
    timer_ = new QTimer(this);
    timer_->setInterval(options_.checkInterval);
    connect(timer_, &QTimer::timeout, this, [this]() { toolkit::fireAndForget(check()); });
    timer_->start();
}

void AppUpdater::dispose() {
    if (timer_) timer_->stop();
    disconnect(this, &AppUpdater::changed, nullptr, nullptr);
}

void AppUpdater::set(UpdateStatus status) {
    status_ = status;
    emit changed();
}

void AppUpdater::fail(const QString &what, const QString &text) {
    lastFailure_ = text;
    qWarning().noquote() << what + text;
}

QCoro::Task<> AppUpdater::check() {
    if (busy_ || installing_ || status_ == UpdateStatus::ready) co_return;
    QPointer<AppUpdater> self(this);
    busy_ = true;
    QString failure;
    try {
        NembrixResponse manifest;
        try {
            const qint64 maxBytes = NembrixRequest::defaultMaxReplyBytes;
            manifest = co_await toolkit::withDeadline(fetch(options_.transport, manifestUri_, maxBytes),
                                                      options_.manifestTimeout);
        } catch (const toolkit::DeadlineExceeded &) {
            throw UpdateFailure(QStringLiteral("feed timed out"));
        }
        if (!self) co_return;
        if (manifest.status != 200) throw UpdateFailure(QStringLiteral("feed %1").arg(manifest.status));
        const std::optional<Json> json = toolkit::json::parse(decodeBody(manifest).toUtf8());
        if (!json) throw UpdateFailure(QStringLiteral("feed is not JSON"));
        const std::optional<UpdateRelease> release = UpdateRelease::parse(*json, platform_);
        if (!release) throw UpdateFailure(QStringLiteral("bad feed"));

        // Only build numbers decide; the version text is for people.
        if (currentBuild_ >= release->build) {
            busy_ = false;
            set(UpdateStatus::upToDate);
            co_return;
        }
        release_ = release;
        set(UpdateStatus::downloading);
        const QString file = co_await download(*release);
        if (!self) co_return;
        installerFile_ = file;
        busy_ = false;
        set(UpdateStatus::ready);
        co_return;
    } catch (const std::exception &e) {
        failure = failureText(e);
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (!self) co_return;
    busy_ = false;
    fail(QStringLiteral("update check failed: "), failure);
    set(UpdateStatus::failed);
}

QCoro::Task<QString> AppUpdater::download(UpdateRelease release) {
    QPointer<AppUpdater> self(this);
    const FolderSource folderSource = updatesFolder_;
    const QString folder = co_await folderSource();
    if (!self) throw UpdateFailure(QStringLiteral("updater closed"));
    // The shared temporary directory: the folder must be ours and closed to everybody
    // else before anything is written into it or run from it.
    ensurePrivateFolder(folder);

    const QString name = opensInstaller()
        ? QStringLiteral("Loomdesk-%1-%2.dmg").arg(release.version).arg(release.build)
        : QStringLiteral("Loomdesk-Setup-%1.exe").arg(release.label());
    const QString path = QDir(folder).filePath(name);

    // A verified installer from an earlier run is used again, not fetched again.
    const bool reusable = co_await verified(path, release);
    if (!self) throw UpdateFailure(QStringLiteral("updater closed"));
    if (reusable) co_return path;

    const qint64 maxBytes = maxInstallerBytes;
    const NembrixResponse response = co_await fetch(options_.transport, release.url, maxBytes);
    if (!self) throw UpdateFailure(QStringLiteral("updater closed"));
    if (response.status != 200) throw UpdateFailure(QStringLiteral("download %1").arg(response.status));
    writeWhole(path, response.bodyBytes);

    const bool ok = co_await verified(path, release);
    if (!ok) {
        QFile::remove(path);
        throw UpdateFailure(QStringLiteral("installer failed verification"));
    }
    if (!self) throw UpdateFailure(QStringLiteral("updater closed"));
    co_return path;
}

QCoro::Task<bool> AppUpdater::verified(QString path, UpdateRelease release) {
    QPointer<AppUpdater> self(this);
    const std::optional<QString> digest = co_await QtConcurrent::run(fileSha256, path);
    if (!self || !digest || *digest != release.sha256) co_return false;
    // A disk image is only opened for the user, who installs it through the system's
    // own checks; anything this program runs itself needs the pinned signer.
    if (!expectedSigner_) co_return opensInstaller();
    const QString expected = expectedSigner_->trimmed().toUpper();
    const SignerReader readSigner = options_.readSigner;
    const std::optional<QString> signer = co_await readSigner(path);
    co_return signer && signer->trimmed().toUpper() == expected;
}

QCoro::Task<> AppUpdater::install() {
    if (status_ != UpdateStatus::ready || !installerFile_ || !release_ || installing_) co_return;
    QPointer<AppUpdater> self(this);
    installing_ = true;
    const QString path = *installerFile_;
    const UpdateRelease release = *release_;
    const InstallerOpener open = options_.openInstaller;
    const ExitAction exitApp = options_.exit;

    // Checked again now: the file may have changed since it was downloaded.
    const bool ok = co_await verified(path, release);
    if (!self) co_return;
    if (!ok) {
        QFile::remove(path);
        installerFile_.reset();
        installing_ = false;
        fail(QStringLiteral("update install failed: "), QStringLiteral("installer failed verification"));
        set(UpdateStatus::failed);
        co_return;
    }

    bool started = false;
    QString error = QStringLiteral("installer could not be opened");
    try {
        started = co_await open(path);
    } catch (const std::exception &e) {
        error = failureText(e);
    } catch (...) {
    }
    if (started) {
        exitApp(0);
        co_return;
    }
    if (!self) co_return;
    installing_ = false;
    // Nothing was handed over: stay ready so the user can try again.
    fail(QStringLiteral("update install failed: "), error);
}
