#pragma once
// The system's save dialog, opened without blocking the event loop.

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>

namespace toolkit {

// Asks where to save a file proposed as `fileName`; none when the user cancels.
// `nameFilter` and `defaultSuffix` narrow the choice to one kind of file.
QCoro::Task<std::optional<QString>> askSavePath(QString fileName, QString nameFilter = {}, QString defaultSuffix = {});

// Writes `bytes` to `path` whole or not at all; throws std::runtime_error with the system's reason.
void writeFileAtomically(const QString &path, const QByteArray &bytes);

} // namespace toolkit
