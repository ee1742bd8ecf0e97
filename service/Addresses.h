#pragma once

// The addresses a program is built for, fixed when the build is configured (one generated unit
// holds them): constant data, ready before any other initialisation of the program.
namespace Addresses {

// The service base address: an "http://" or "https://" address ending in "/".
extern const char ServiceURL[];
// The product's web page (not the service).
extern const char WebURL[];

} // namespace Addresses
