#pragma once
// The process's open-files budget. The web server sizes its connection cap from it, so that a
// flood of web clients can never take the descriptors the logger itself needs.
namespace web {

// Raises the soft open-files limit as far as the hard limit allows (where the system has one)
// and returns the soft limit now in force; -1 when the system gives none. Programs call it once
// at start, before they open anything.
long RaiseOpenFileLimit();

// The soft open-files limit in force; -1 when the system gives none.
long OpenFileLimit();

}  // namespace web
