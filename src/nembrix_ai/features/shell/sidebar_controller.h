#pragma once
// Whether the wide layout's sidebar is collapsed; it starts expanded.

#include <QObject>

class SidebarController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool collapsed() const { return collapsed_; }
    void toggle() {
        collapsed_ = !collapsed_;
        emit changed();
    }
    // Only when collapsed.
    void expand() {
        if (!collapsed_) return;
        collapsed_ = false;
        emit changed();
    }

signals:
    void changed();

private:
    bool collapsed_ = false;
};
