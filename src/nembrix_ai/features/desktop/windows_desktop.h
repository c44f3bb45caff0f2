#pragma once

#include <QCoroTask>

class DesktopController;
class NembrixKeyValueStore;
class QObject;

// The desktop window controller of this system, its settings read back and
// its shortcut applied; none where the system has no such controller (every
// system but Windows). `store` must outlive it.
QCoro::Task<DesktopController*> windowsDesktop(NembrixKeyValueStore* store, QObject* parent = nullptr);
