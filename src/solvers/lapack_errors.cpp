// LAPACK's handler of illegal arguments. The library's own prints a line and stops the process,
// which a unit inside an importer must never do; this one returns, so the routine returns its
// negative info to the caller, which treats it as a failed solve.
extern "C" void xerbla_(const char* routine, const int* argument, int routineLength) {
  static_cast<void>(routine);
  static_cast<void>(argument);
  static_cast<void>(routineLength);
}
