#include "nembrix_ai/app/authenticode_signer.h"

#include <QByteArray>
#include <QDir>

#include <string>

// clang-format off
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
// clang-format on

std::optional<QString> authenticodeSigner(const QString &path) {
    const std::wstring file = QDir::toNativeSeparators(path).toStdWString();

    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof(fileInfo);
    fileInfo.pcwszFilePath = file.c_str();

    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG trust = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    std::optional<QString> signer;
    // Only a signature that verifies names a signer; a present but broken one does not.
    if (trust == ERROR_SUCCESS) {
        CRYPT_PROVIDER_DATA *provider = WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR *primary = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        CRYPT_PROVIDER_CERT *leaf = primary ? WTHelperGetProvCertFromChain(primary, 0) : nullptr;
        if (leaf && leaf->pCert) {
            BYTE hash[20];
            DWORD size = sizeof(hash);
            if (CertGetCertificateContextProperty(leaf->pCert, CERT_SHA1_HASH_PROP_ID, hash, &size))
                signer = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(hash), int(size)).toHex().toUpper());
        }
    }

    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return signer;
}
