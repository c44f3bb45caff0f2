#include "nembrix_auth/state/nembrix_secure_store.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>

namespace {

// Runs one keychain job to its end. The job is owned here, not deleted by the library.
QCoro::Task<> runJob(QKeychain::Job *job) {
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    // A job may finish inside start(), before an awaiter could connect.
    auto done = std::make_shared<bool>(false);
    const auto connection = QObject::connect(job, &QKeychain::Job::finished, [done]() { *done = true; });
    job->start();
    if (!*done) co_await qCoro(job, &QKeychain::Job::finished);
    QObject::disconnect(connection);
}

NembrixSecureStoreException failure(const char *operation, const QString &key, const QKeychain::Job &job) {
    return NembrixSecureStoreException(QString::fromLatin1(operation), key, static_cast<int>(job.error()),
                                       job.errorString());
}

} // namespace

NembrixSecureStoreException::NembrixSecureStoreException(QString operation, QString key, int code, QString detail)
    : std::runtime_error(QStringLiteral("keychain %1 of %2 failed (%3): %4")
                             .arg(operation, key, QString::number(code), detail)
                             .toStdString()),
      operation(std::move(operation)), key(std::move(key)), code(code), detail(std::move(detail)) {}

QCoro::Task<std::optional<QString>> NembrixSecureStore::read(QString key) {
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(serviceName());
    job->setKey(key);
    co_await runJob(job.get());
    if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
    if (job->error() != QKeychain::NoError) throw failure("read", key, *job);
    co_return job->textData();
}

QCoro::Task<> NembrixSecureStore::write(QString key, QString value) {
    auto job = std::make_unique<QKeychain::WritePasswordJob>(serviceName());
    job->setKey(key);
    job->setTextData(value);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError) throw failure("write", key, *job);
}

QCoro::Task<> NembrixSecureStore::remove(QString key) {
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(serviceName());
    job->setKey(key);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw failure("delete", key, *job);
}
