#pragma once
// The process's limit of open files: the relay holds one descriptor per host.
#include <cstddef>

namespace tarvox {

// The most descriptors ReserveDescriptorTable makes room for: the table costs the kernel about
// 8 bytes a slot, 8 MiB here.
inline constexpr std::size_t kReservedDescriptorsMax = std::size_t{1} << 20;

// Raises the soft limit of open files to the hard limit and reserves the descriptor table for it
// (ReserveDescriptorTable). The main module calls it at start; false when the limit could not be
// read or set.
bool RaiseOpenFilesLimit();

// Grows the process's descriptor table at once to hold the open-files limit (at most
// kReservedDescriptorsMax). The kernel otherwise doubles the table whenever a new descriptor does
// not fit, and in a process with threads each doubling waits for an RCU grace period (10 ms to
// 1 s measured on a loaded machine) while every thread that opens a descriptor meanwhile (accept,
// socket, pipe) waits with it: a burst of connections would stall at 256, 512, 1024, ... The
// table never shrinks, so growing it once at start takes that wait out of the traffic.
void ReserveDescriptorTable();

}  // namespace tarvox
