// The module's entry point. The engine has no per-thread state, so the loader
// need not call in for every thread the host starts or ends; nothing else
// runs at load or unload.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
  return TRUE;
}
