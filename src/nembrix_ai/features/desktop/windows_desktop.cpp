#include "nembrix_ai/features/desktop/windows_desktop.h"

#include <QtGlobal>

#ifndef Q_OS_WIN
QCoro::Task<DesktopController*> windowsDesktop(NembrixKeyValueStore*, QObject*) { co_return nullptr; }
#endif
