/*
 * Maps a language name to a file extension and stores bytes at a path the user picks. The two
 * halves don't call each other: a caller can build a suggested name with the first and pass it to
 * the hook. The hook is a plain global variable holding a coroutine function, so assigning it
 * replaces what later calls do.
 */
#include "nembrix_ai/features/side_panel/code_file.h"

#include "toolkit/save_dialog.h"

#include <QHash>
#include <QRegularExpression>

QString fileExtensionFor(const QString &language) {
    // Built once, on the first call, and shared by later ones.
    static const QHash<QString, QString> known = [] {
        QHash<QString, QString> table;
        const auto add = [&table](std::initializer_list<const char *> names, const char *extension) {
            for (const char *name : names) table.insert(QString::fromLatin1(name), QString::fromLatin1(extension));
        };
        add({"", "text", "plaintext", "txt"}, "txt");
        add({"html", "htm"}, "html");
        add({"mermaid", "mmd"}, "mmd");
        add({"javascript", "js"}, "js");
        add({"typescript", "ts"}, "ts");
        add({"python", "py"}, "py");
        add({"yaml", "yml"}, "yaml");
        add({"markdown", "md"}, "md");
        add({"bash", "sh", "shell", "zsh"}, "sh");
        add({"powershell", "ps1"}, "ps1");
        add({"ruby", "rb"}, "rb");
        add({"rust", "rs"}, "rs");
        add({"kotlin", "kt"}, "kt");
        add({"cpp", "c++"}, "cpp");
        add({"csharp", "cs", "c#"}, "cs");
        return table;
    }();
    static const QRegularExpression shortName(QStringLiteral("^[a-z0-9]{1,8}$"));
    // Normalised before both lookups, so " C++ " becomes "c++" and yields "cpp".
    const QString name = language.trimmed().toLower();
    if (const auto it = known.constFind(name); it != known.constEnd()) return *it;
    // A name the table lacks is its own extension only when it is one to eight letters or digits:
    // "go" stays "go", while "objective-c" gives "txt" for its hyphen.
    return shortName.match(name).hasMatch() ? name : QStringLiteral("txt");
}

namespace {

// Both arguments are taken by value because the coroutine's frame must hold them while the dialog
// is open.
QCoro::Task<std::optional<QString>> saveWithDialog(QString fileName, QByteArray bytes) {
    const std::optional<QString> chosen = co_await toolkit::askSavePath(std::move(fileName));
    if (chosen) toolkit::writeFileAtomically(*chosen, bytes);
    co_return chosen;
}

} // namespace

std::function<QCoro::Task<std::optional<QString>>(QString fileName, QByteArray bytes)> saveCodeFile = saveWithDialog;
