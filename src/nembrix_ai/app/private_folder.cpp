#include "nembrix_ai/app/private_folder.h"

#include "platform/private_folder.h"

void ensurePrivateFolder(const QString &path) {
    if (path.isEmpty()) throw PrivateFolderError(QStringLiteral("no folder given"));
    if (const std::optional<QString> problem = platform::makePrivateFolder(path)) throw PrivateFolderError(*problem);
}
