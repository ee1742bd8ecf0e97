#pragma once

// A hook on the curl handle of every transfer: each transfer of the HTTP component (THTTPGet's,
// and the player's streams, THTTPStream) calls ApplyCurlHandleHook on its handle after setting
// its options, just before the transfer starts.
//
// The programs never set a hook: their handles keep libcurl's defaults, under which an https
// transfer verifies the server's certificate and host name against the system's certificate
// store and a failed verification fails the transfer. Tests set one to trust a certificate
// authority of their own (or to adjust a handle in another way for a test).
//
// Threads: SetCurlHandleHook may be called on any thread; a transfer that starts afterwards
// sees the new hook. The hook runs on the thread that runs the transfer and must touch
// nothing but the handle and data that outlives every transfer.
namespace MeloHttp {

using CurlHandleHook = void (*)(void* curl);

// nullptr removes the hook.
void SetCurlHandleHook(CurlHandleHook hook);
void ApplyCurlHandleHook(void* curl);

} // namespace MeloHttp
