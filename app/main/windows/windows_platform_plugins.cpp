// The platform plug-ins the Windows host registers. Most of what they stand
// for is Qt's on Windows already (connectivity through QNetworkInformation,
// secure storage through the Credential Manager, animations through rlottie,
// sharing and links through the default mail program and browser); what
// Windows needs in addition is told here: that Marvola opens its own links
// and ChordPro files, for this user, pointing at this program.

#include "runner/win32/engine/marvola_plugins.h"

#include "app/main/marvola_session.h"
#include "app/main/supabase_config.h"
#include "app/main/windows/windows_engine_state.h"

#include <shlobj.h>

#include <string>

namespace {

const wchar_t kProgramId[] = L"Marvola.ChordPro";

std::wstring programPath()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(path, length) : std::wstring();
}

bool setText(const std::wstring &key, const wchar_t *name, const std::wstring &value)
{
    return RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, REG_SZ, value.c_str(),
                           DWORD((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

std::wstring openCommand()
{
    return L"\"" + programPath() + L"\" \"%1\"";
}

} // namespace

extern "C" {

void MarvolaDeepLinksPluginRegisterWithRegistrar(MarvolaPluginRegistrarRef registrar)
{
    if (!registrar || programPath().empty())
        return;
    // marvola://… links (sign-in callbacks, invitations) start this program,
    // whose second start hands them to the running one.
    const std::wstring scheme = marvola::SupabaseConfig::fromBuild().appScheme.toStdWString();
    const std::wstring key = L"Software\\Classes\\" + scheme;
    setText(key, nullptr, L"URL:Marvola");
    setText(key, L"URL Protocol", L"");
    setText(key + L"\\shell\\open\\command", nullptr, openCommand());
}

void MarvolaConnectivityPluginRegisterWithRegistrar(MarvolaPluginRegistrarRef) {}

void MarvolaFileSelectorPluginRegisterWithRegistrar(MarvolaPluginRegistrarRef registrar)
{
    if (!registrar || programPath().empty())
        return;
    // "Open with" offers Marvola for ChordPro files; the default stays the user's.
    const std::wstring programKey = std::wstring(L"Software\\Classes\\") + kProgramId;
    setText(programKey, nullptr, L"ChordPro song");
    setText(programKey + L"\\shell\\open\\command", nullptr, openCommand());
    for (const wchar_t *extension : {L".cho", L".chordpro", L".pro"})
        setText(std::wstring(L"Software\\Classes\\") + extension + L"\\OpenWithProgids", kProgramId, L"");
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

void MarvolaSecureStoragePluginRegisterWithRegistrar(MarvolaPluginRegistrarRef) {}
void MarvolaAnimationPluginRegisterWithRegistrar(MarvolaPluginRegistrarRef) {}
void MarvolaSharePluginRegisterWithRegistrar(MarvolaPluginRegistrarRef) {}
void MarvolaUrlLauncherPluginRegisterWithRegistrar(MarvolaPluginRegistrarRef) {}

} // extern "C"
