#pragma once
// The main window's frame (place, size, maximised or full screen) kept from
// one run to the next in the user's settings of the application.

#include <QSize>
#include <QString>

#include <chrono>

class QWidget;

namespace platform {

class WindowFrame {
public:
    static inline const QString settingsKey = QStringLiteral("window/frame");

    // `settingsFile` empty: the application's own settings (organisation and application name).
    explicit WindowFrame(QString settingsFile = {});

    // Gives `window` the frame of the last run. Without one, or when it is unreadable, the
    // window gets `fallback` and false is returned. A frame that no screen shows any more is
    // brought back onto one.
    bool restore(QWidget *window, QSize fallback) const;
    void save(const QWidget *window) const;
    // Saves the frame again a moment after each move, resize or change of state, and at once
    // when the window closes, for as long as the window lives: a run that does not end in an
    // orderly way keeps its frame too.
    void keep(QWidget *window, std::chrono::milliseconds delay = std::chrono::milliseconds(500)) const;

private:
    QString file_;
};

} // namespace platform
