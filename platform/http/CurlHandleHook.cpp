/*
 * Keeps one process-wide hook in an atomic pointer that transfers load and call on their curl
 * handle when set.
 */
#include "http/CurlHandleHook.h"

#include <atomic>

namespace MeloHttp {

namespace {
std::atomic<CurlHandleHook> g_hook{nullptr};
} // namespace

void SetCurlHandleHook(CurlHandleHook hook)
{
    g_hook.store(hook);
}

void ApplyCurlHandleHook(void* curl)
{
    // Loaded once, so a hook removed after this load still runs for this handle.
    if (CurlHandleHook hook = g_hook.load())
        hook(curl);
}

} // namespace MeloHttp
