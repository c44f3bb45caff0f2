#pragma once
// A desktop bridge service whose workspace folders live in an in-memory
// Windows file system, for views that take their folders from the bridge.

#include "nembrix_ai/bridge/device_fakes.h"
#include "nembrix_ai/bridge/device_service.h"
#include "nembrix_ai/bridge/fake_windows_file_system.h"
#include "support/async_test_util.h"
#include "support/memory_key_value_store.h"

#include <memory>

struct WorkspaceBridge {
    WorkspaceBridge()
        : service(std::make_unique<DeviceService>(
              std::make_shared<FakePairingApi>(), std::make_shared<FakeChannel>(),
              std::make_shared<DeviceCredentials>(), std::make_shared<MemoryKeyValueStore>(),
              QStringLiteral("acct-1"), QStringLiteral("Studio PC"), nullptr,
              [](const BridgeServerSpec &) -> std::shared_ptr<McpSession> { return nullptr; })) {
        service->fileProbe = fs;
    }
    ~WorkspaceBridge() { testutil::run(service->dispose()); }

    void addWorkspace(const QString &folder) {
        fs->addFolder(folder);
        testutil::run(service->addWorkspace(folder));
    }

    std::shared_ptr<FakeWindowsFileSystem> fs = std::make_shared<FakeWindowsFileSystem>();
    std::unique_ptr<DeviceService> service;
};
