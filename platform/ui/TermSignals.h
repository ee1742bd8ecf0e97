#pragma once

#include <functional>

// The ways a Linux desktop asks a program to end: SIGTERM (logout, kill), SIGINT (Ctrl+C in
// a terminal) and SIGHUP (the terminal closed). After Install, each of them calls `onSignal`
// on the GUI thread, from its event loop (a nested modal loop counts), never inside the
// signal handler: the handler only writes a byte to a pipe, which a socket notifier on the
// GUI thread reads. Each signal that arrives calls `onSignal` again, so the program decides
// what a second one does. Call once, on the GUI thread, after the application object
// exists; the handlers stay for the rest of the program.
namespace TermSignals {

void Install(std::function<void()> onSignal);

} // namespace TermSignals
