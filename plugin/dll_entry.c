/* Entry point of the Windows module, reached without any C run-time start-up code: the module's
 * state is zero-initialised static storage, so loading and unloading have nothing to do, and the
 * loader is told every notification succeeded. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
