#pragma once
// Taking an answer out of the chat: its text to the clipboard, its picture to a PNG file.

#include <QCoroTask>
#include <QImage>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

// Asks where to save a picture, suggesting `fileName`; yields the chosen path or none when
// cancelled. Writes nothing. Replaceable; the default is the native save dialog for PNG
// files.
extern std::function<QCoro::Task<std::optional<QString>>(QString fileName)> pickImageSavePath;

// Copies `text` as plain text and confirms with "Copied" for 2 s in the window's snack bar.
void copyToClipboard(QWidget *context, const QString &text);

// `path` with ".png" appended unless it ends so in any letter case.
QString withPngExtension(const QString &path);

// Saves a picture (rendered at pixel ratio 2) as PNG under a path the user picks, suggesting
// "answer.png", replacing a file that is there, and confirms with "Image saved", or with
// "Image saved at a smaller size" when the picture was `scaled` down to bound its size. The PNG
// is encoded on a worker thread. Stops without a word when there is no picture, the user cancels
// or anything fails. Yields the path written.
QCoro::Task<std::optional<QString>> saveAnswerPicture(QWidget *context, QImage picture, bool scaled);
