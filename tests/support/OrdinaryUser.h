#pragma once

// Tests that need a user whom permission bits stop. CI runs as root, whom they never stop, so
// there the test function runs again in a child of the test program as the user nobody
// (setpriv), with a home and a temporary folder made for it; the child's own checks decide,
// and its output shows when it fails. Under any other user the body runs here, as it is.
//
// At the top of the test function (one data row at a time when it has rows):
//     RUN_AS_ORDINARY_USER();
// The body then makes the folders it uses itself, so that they are the ordinary user's.

// As root: runs the calling test function (and its data row) in the child, records a failure
// or a skip, and returns true (the caller returns). Otherwise: false.
bool RanAsOrdinaryUser(const char* file, int line);

// True in such a child. Its parent still runs: what the parent serves (the local catalogue
// service on the built-in address) the child uses, rather than serving it again.
bool RunningAsOrdinaryUser();

#define RUN_AS_ORDINARY_USER()                          \
    do {                                                \
        if (RanAsOrdinaryUser(__FILE__, __LINE__))      \
            return;                                     \
    } while (false)
