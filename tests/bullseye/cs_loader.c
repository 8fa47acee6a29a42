/* A small importer in C for the run on an older Linux (scripts/check-bullseye.sh): loads
 * binaries/linux64/Zarnivo.so of an unpacked archive, co-simulates the default experiment with
 * the archive's settings and writes the states after every communication step as CSV.
 *
 *   cs_loader ARCHIVE_DIR GUID STOP_TIME STEP_SIZE OUTPUT.csv
 */
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef void* Component;
/* Handed to the library by address, so the order and signatures of the members must stay those of
   the FMI 2.0 callback struct. */
typedef struct {
  void (*logger)(void*, const char*, int, const char*, const char*, ...);
  void* (*allocateMemory)(size_t, size_t);
  void (*freeMemory)(void*);
  void (*stepFinished)(void*, int);
  void* componentEnvironment;
} Callbacks;

static void logger(void* environment, const char* instance, int status, const char* category, const char* message, ...) {
  va_list args;
  (void)environment;
  va_start(args, message);
  fprintf(stderr, "%s [%d %s] ", instance, status, category);
  vfprintf(stderr, message, args);
  fputc('\n', stderr);
  va_end(args);
}

/* Exits on a missing function, so main can use each returned pointer unchecked. */
static void* symbol(void* library, const char* name) {
  void* f = dlsym(library, name);
  if (f == NULL) {
    fprintf(stderr, "cs_loader: %s is missing\n", name);
    exit(1);
  }
  return f;
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: cs_loader ARCHIVE_DIR GUID STOP_TIME STEP_SIZE OUTPUT.csv\n");
    return 2;
  }
  char path[4096], resources[4096];
  snprintf(path, sizeof path, "%s/binaries/linux64/Zarnivo.so", argv[1]);
  snprintf(resources, sizeof resources, "file://%s/resources", argv[1]);
  const double stop = atof(argv[3]), step = atof(argv[4]);
  /* RTLD_NOW resolves every function at load, so one the older system lacks fails here with a
     dlerror text and not in the middle of the run. */
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "cs_loader: %s\n", dlerror());
    return 1;
  }
  Component (*instantiate)(const char*, int, const char*, const char*, const Callbacks*, int, int) =
      symbol(library, "fmi2Instantiate");
  int (*setup)(Component, int, double, double, int, double) = symbol(library, "fmi2SetupExperiment");
  int (*enterInit)(Component) = symbol(library, "fmi2EnterInitializationMode");
  int (*exitInit)(Component) = symbol(library, "fmi2ExitInitializationMode");
  int (*doStep)(Component, double, double, int) = symbol(library, "fmi2DoStep");
  int (*getReal)(Component, const unsigned*, size_t, double*) = symbol(library, "fmi2GetReal");
  int (*terminate)(Component) = symbol(library, "fmi2Terminate");
  void (*freeInstance)(Component) = symbol(library, "fmi2FreeInstance");

  /* With no stepFinished callback, fmi2DoStep has to complete each step before it returns. */
  const Callbacks callbacks = {logger, calloc, free, NULL, NULL};
  Component c = instantiate("Zarnivo", 1 /* co-simulation */, argv[2], resources, &callbacks, 0, 0);
  /* The short-circuit keeps the calls in the order FMI requires and stops at the first non-zero
     status, a warning included. */
  if (c == NULL || setup(c, 0, 0.0, 0.0, 1, stop) != 0 || enterInit(c) != 0 || exitInit(c) != 0) {
    fprintf(stderr, "cs_loader: the unit did not initialise\n");
    return 1;
  }
  FILE* out = fopen(argv[5], "w");
  if (out == NULL) return 1;
  const unsigned states[3] = {0, 1, 2};
  double x[3];
  fprintf(out, "time,L.i,simpleTriac.thyristor.vControl,simpleTriac.thyristor1.vControl\n");
  for (long k = 0;; ++k) {
    /* Multiplying instead of adding up steps keeps rounding errors from accumulating. */
    const double t = k * step;
    /* Reading before stepping makes the first row the initialized state at time 0. */
    if (getReal(c, states, 3, x) != 0) return 1;
    fprintf(out, "%.17g,%.17g,%.17g,%.17g\n", t, x[0], x[1], x[2]);
    /* The margin catches a product rounded just below the stop time, which would otherwise cost an
       extra step. A stop of 1e-4 with steps of 1e-6 gives 101 rows, k from 0 to 100. */
    if (t >= stop * (1 - 1e-12)) break;
    if (doStep(c, t, step, 1) != 0) {
      fprintf(stderr, "cs_loader: fmi2DoStep failed at %g\n", t);
      return 1;
    }
  }
  terminate(c);
  freeInstance(c);
  /* Buffered rows may reach the disk only here, so a failed close counts as a failed run. */
  return fclose(out) == 0 ? 0 : 1;
}
