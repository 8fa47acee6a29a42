// The flag and method tables, and the command-line checks that use them.
#include "util/flags.h"

#include <cstring>

#include "runtime/log.h"
#include "util/strings.h"

namespace {
// Expands one macro table into parallel arrays, so that a flag's name, texts and kind share one
// index, and checks the order of the rows while compiling. checkCommandLineArguments looks the
// program's arguments up in these arrays and records what it finds in krc_flag and krc_flagValue.
// It clears both first, so what they hold reflects the latest call. helpFlagSet reads nothing but
// the arguments and needs no earlier call. The method tables pair a null-terminated list of names
// with descriptions in the same order, and methodIndex turns a name, such as a stored flag value,
// into that common index.
constexpr int SWITCH = FLAG_TYPE_FLAG;
// These two short names fill the kind column of the table. The kind decides how an argument is
// matched: a SWITCH has to equal the flag name exactly and stores no value, while a VALUE needs
// one, given as -name=value or as the next argument.
constexpr int VALUE = FLAG_TYPE_OPTION;
}  // namespace

// One row per flag, in flag-number order: enum, name, kind, description, detailed description.
#define KRC_FLAG_TABLE(X)                                                                                          \
  X(FLAG_ABORT_SLOW_SIMULATION, "abortSlowSimulation", SWITCH,                                                     \
    "aborts the simulation when the integrator's step size keeps shrinking",                                       \
    "  Ends the simulation with an error when the integrator's step size becomes very small,\n"                   \
    "  which usually points to a problem in the model or in the solver settings.")                                 \
  X(FLAG_ALARM, "alarm", VALUE, "value sets a time limit in seconds after which the simulation is aborted",        \
    "  Value is a whole number of seconds; 0 means no limit.")                                                     \
  X(FLAG_CLOCK, "clock", VALUE, "value selects the clock for time measurements: RT, CYC or CPU",                   \
    "  RT is the monotonic real-time clock, CYC the processor's cycle counter, CPU the process time.")             \
  X(FLAG_CPU, "cpu", SWITCH, "writes the processor time used to the result file",                                 \
    "  Adds a variable with the processor time used up to each output point.")                                    \
  X(FLAG_CSV_OSTEP, "csvOstep", VALUE, "value names a CSV file that receives the values of every solver step",    \
    "  Value is the file name. Meant for inspecting the integrator's behaviour.")                                  \
  X(FLAG_CVODE_NONLINEAR_SOLVER_ITERATION, "cvodeNonlinearSolverIteration", VALUE,                                 \
    "value selects the nonlinear iteration of CVODE",                                                              \
    "  Value is CV_ITER_NEWTON (Newton iteration) or CV_ITER_FIXED_POINT (fixed-point iteration).")                \
  X(FLAG_CVODE_LINEAR_MULTISTEP_METHOD, "cvodeLinearMultistepMethod", VALUE,                                       \
    "value selects the linear multistep method of CVODE",                                                          \
    "  Value is CV_BDF (backward differentiation formulas) or CV_ADAMS (Adams-Moulton).")                          \
  X(FLAG_CX, "cx", VALUE, "value names a CSV file with the correlation matrix for data reconciliation",           \
    "  Value is the file name.")                                                                                   \
  X(FLAG_DAE_MODE, "daeMode", SWITCH, "solves the model as a differential-algebraic system with ida",              \
    "  The residual form of the model is handed to ida instead of the ODE form.")                                 \
  X(FLAG_DELTA_X_LINEARIZE, "deltaXLinearize", VALUE,                                                              \
    "value sets the relative perturbation of the numerical linearization",                                         \
    "  Value is a real number; each variable is perturbed by value times its magnitude.")                         \
  X(FLAG_DELTA_X_SOLVER, "deltaXSolver", VALUE,                                                                    \
    "value sets the relative perturbation of the integrator's numerical Jacobian",                                 \
    "  Value is a real number; each variable is perturbed by value times its magnitude.")                         \
  X(FLAG_EMBEDDED_SERVER, "embeddedServer", VALUE, "value selects an embedded server for interactive simulation", \
    "  Value is none, opc-ua, opc-da or the path of a shared object that provides the server.")                    \
  X(FLAG_EMBEDDED_SERVER_PORT, "embeddedServerPort", VALUE, "value sets the network port of the embedded server", \
    "  Value is a port number.")                                                                                   \
  X(FLAG_MAT_SYNC, "mat_sync", VALUE, "value sets after how many steps the result file is written out",           \
    "  Value is a number of steps; 0 writes the result file only at the end.")                                     \
  X(FLAG_EMIT_PROTECTED, "emit_protected", SWITCH, "writes protected variables to the result file as well",      \
    "  Without this switch protected variables are left out of the result file.")                                 \
  X(FLAG_EPS, "eps", VALUE, "value sets the number of convergence iterations of the optimizer's start",           \
    "  Value is a whole number.")                                                                                  \
  X(FLAG_F, "f", VALUE, "value names a settings file to read instead of the model's init file",                   \
    "  Value is the file name.")                                                                                   \
  X(FLAG_HELP, "help", VALUE, "shows the help text of a flag, or of all flags",                                   \
    "  -help alone lists all flags; -help=name explains the flag name.")                                          \
  X(FLAG_HOM_ADAPT_BEND, "homAdaptBend", VALUE, "value sets the largest bend of the homotopy path still accepted",\
    "  Value is a real number; a larger bend makes the step size shrink.")                                        \
  X(FLAG_HOM_BACKTRACE_STRATEGY, "homBacktraceStrategy", VALUE,                                                    \
    "value selects how the homotopy method returns to the path",                                                   \
    "  fix: go back by fixing one coordinate; orthogonal: go back orthogonally to the tangent vector.")            \
  X(FLAG_HOM_H_EPS, "homHEps", VALUE, "value sets the tolerance that ends the homotopy corrector",                 \
    "  Value is a real number.")                                                                                   \
  X(FLAG_HOM_MAX_LAMBDA_STEPS, "homMaxLambdaSteps", VALUE, "value limits the lambda steps of the homotopy method",\
    "  Value is a whole number.")                                                                                  \
  X(FLAG_HOM_MAX_NEWTON_STEPS, "homMaxNewtonSteps", VALUE,                                                         \
    "value limits the Newton steps of the homotopy corrector", "  Value is a whole number.")                       \
  X(FLAG_HOM_MAX_TRIES, "homMaxTries", VALUE, "value limits the tries of the homotopy method",                    \
    "  Value is a whole number.")                                                                                  \
  X(FLAG_HOM_NEG_START_DIR, "homNegStartDir", SWITCH,                                                              \
    "start to run along the homotopy path in the negative direction",                                              \
    "  The homotopy path is followed from its start point in the negative direction of its tangent.")             \
  X(FLAG_HOMOTOPY_ON_FIRST_TRY, "homotopyOnFirstTry", SWITCH,                                                      \
    "directly use the homotopy method to solve the initialization problem",                                        \
    "  The initialization does not first try to solve without homotopy.")                                         \
  X(FLAG_NO_HOMOTOPY_ON_FIRST_TRY, "noHomotopyOnFirstTry", SWITCH,                                                 \
    "first tries the initialization problem without the homotopy method",                                          \
    "  The homotopy method is used only when the plain attempt fails.")                                            \
  X(FLAG_HOM_TAU_DEC_FAC, "homTauDecFac", VALUE,                                                                   \
    "value sets the factor that shrinks the homotopy step after a failed corrector step", "  Value is a real number.") \
  X(FLAG_HOM_TAU_DEC_FAC_PREDICTOR, "homTauDecFacPredictor", VALUE,                                                \
    "value sets the factor that shrinks the homotopy step after a failed predictor step", "  Value is a real number.") \
  X(FLAG_HOM_TAU_INC_FAC, "homTauIncFac", VALUE,                                                                   \
    "value sets the factor that grows the homotopy step after successful steps", "  Value is a real number.")      \
  X(FLAG_HOM_TAU_INC_THRESHOLD, "homTauIncThreshold", VALUE,                                                       \
    "value sets the number of successful steps after which the homotopy step grows", "  Value is a whole number.") \
  X(FLAG_HOM_TAU_MAX, "homTauMax", VALUE, "value sets the largest homotopy step", "  Value is a real number.")    \
  X(FLAG_HOM_TAU_MIN, "homTauMin", VALUE, "value sets the smallest homotopy step before the method gives up",     \
    "  Value is a real number.")                                                                                   \
  X(FLAG_HOM_TAU_START, "homTauStart", VALUE, "value sets the first homotopy step", "  Value is a real number.")  \
  X(FLAG_IDA_MAX_ERROR_TEST_FAILS, "idaMaxErrorTestFails", VALUE, "value limits the error test failures of ida",  \
    "  Value is a whole number, counted per step.")                                                               \
  X(FLAG_IDA_MAX_NON_LIN_ITERS, "idaMaxNonLinIters", VALUE, "value limits the nonlinear iterations of ida",       \
    "  Value is a whole number, counted per step.")                                                               \
  X(FLAG_IDA_MAX_CONV_FAILS, "idaMaxConvFails", VALUE, "value limits the convergence failures of ida",            \
    "  Value is a whole number, counted per step.")                                                               \
  X(FLAG_IDA_NON_LIN_CONV_COEF, "idaNonLinConvCoef", VALUE,                                                        \
    "value sets the safety factor of the nonlinear convergence test of ida", "  Value is a real number.")         \
  X(FLAG_IDA_LS, "idaLS", VALUE, "value selects the linear solver of ida",                                        \
    "  Value is dense, klu, spgmr, spbcg or sptfqmr.")                                                            \
  X(FLAG_IDA_SCALING, "idaScaling", SWITCH, "scales the residuals and variables of ida by their nominal values",  \
    "  Helps badly scaled models.")                                                                                \
  X(FLAG_IDA_SENSITIVITY, "idaSensitivity", SWITCH, "flag to add sensitivity information to the result files",    \
    "  The sensitivities of the states with respect to the parameters are computed and written.")                 \
  X(FLAG_IGNORE_HIDE_RESULT, "ignoreHideResult", SWITCH, "writes variables marked as hidden to the result file", \
    "  Without this switch hidden variables are left out of the result file.")                                    \
  X(FLAG_IIF, "iif", VALUE, "value names a result file whose values start the initialization",                    \
    "  Value is the file name; -iit selects the time point.")                                                     \
  X(FLAG_IIM, "iim", VALUE, "value selects the initialization method",                                            \
    "  none: use the start values and skip the initialization; symbolic: solve the initialization problem.")      \
  X(FLAG_IIT, "iit", VALUE, "value selects the time point of the -iif file that starts the initialization",       \
    "  Value is a time.")                                                                                          \
  X(FLAG_ILS, "ils", VALUE, "value sets the number of lambda steps of the initialization homotopy",               \
    "  Value is a whole number.")                                                                                  \
  X(FLAG_IMP_RK_ORDER, "impRKOrder", VALUE, "value sets the order of the implicit Runge-Kutta method",            \
    "  Value is a whole number from 1 to 6.")                                                                     \
  X(FLAG_IMP_RK_LS, "impRKLS", VALUE, "value selects the linear solver of the implicit Runge-Kutta method",       \
    "  Value is iterative or dense.")                                                                              \
  X(FLAG_INITIAL_STEP_SIZE, "initialStepSize", VALUE, "value sets the first step size of the integrator",         \
    "  Value is a real number.")                                                                                   \
  X(FLAG_CSV_INPUT, "csvInput", VALUE, "value names a CSV file with the values of the inputs",                    \
    "  Value is the file name; the first column holds the time.")                                                 \
  X(FLAG_EX_INPUT_FILE, "exInputFile", VALUE, "value names a file with external input data",                      \
    "  Value is the file name.")                                                                                   \
  X(FLAG_STATE_FILE, "stateFile", VALUE, "value names a file with the start values of the states",                \
    "  Value is the file name.")                                                                                   \
  X(FLAG_INPUT_PATH, "inputPath", VALUE,                                                                           \
    "value specifies a path for reading the input files i.e., model_init.xml and model_info.json",                 \
    "  Value is a directory; the input files are read from it instead of the working directory.")                 \
  X(FLAG_IPOPT_HESSE, "ipopt_hesse", VALUE, "value selects the Hessian approximation of the optimizer",           \
    "  Value names the approximation.")                                                                           \
  X(FLAG_IPOPT_INIT, "ipopt_init", VALUE, "value selects the initial guess of the optimizer",                     \
    "  Value names the initial guess.")                                                                           \
  X(FLAG_IPOPT_JAC, "ipopt_jac", VALUE, "value selects the Jacobian of the optimizer",                            \
    "  Value names the Jacobian.")                                                                                \
  X(FLAG_IPOPT_MAX_ITER, "ipopt_max_iter", VALUE, "value limits the iterations of the optimizer",                 \
    "  Value is a whole number.")                                                                                  \
  X(FLAG_IPOPT_WARM_START, "ipopt_warm_start", VALUE, "value sets the warm-start level of the optimizer",         \
    "  Value is a whole number.")                                                                                  \
  X(FLAG_JACOBIAN, "jacobian", VALUE, "value selects the Jacobian used by the integrator",                        \
    "  Value is coloredNumerical, internalNumerical, coloredSymbolical, numerical or symbolical.")                \
  X(FLAG_JACOBIAN_THREADS, "jacobianThreads", VALUE, "value sets the number of threads evaluating the Jacobian",  \
    "  Value is a whole number.")                                                                                  \
  X(FLAG_L, "l", VALUE, "value sets the time at which the model is linearized", "  Value is a time.")             \
  X(FLAG_L_DATAREC, "l_datarec", SWITCH, "writes the linearized model with data recovery",                        \
    "  The linearized model also gives the algebraic variables.")                                                  \
  X(FLAG_LOG_FORMAT, "logFormat", VALUE, "value selects the format of the log output", "  Value is text or xml.") \
  X(FLAG_LS, "ls", VALUE, "value selects the linear solver",                                                      \
    "  Value is lapack, klu, umfpack, totalpivot or default.")                                                    \
  X(FLAG_LS_IPOPT, "ls_ipopt", VALUE, "value selects the linear solver inside the optimizer",                     \
    "  Value names the solver.")                                                                                  \
  X(FLAG_LSS, "lss", VALUE, "value selects the sparse linear solver", "  Value is default, klu or umfpack.")      \
  X(FLAG_LSS_MAX_DENSITY, "lssMaxDensity", VALUE,                                                                  \
    "value sets the largest density for which the sparse linear solver is chosen", "  Value is a real number.")   \
  X(FLAG_LSS_MIN_SIZE, "lssMinSize", VALUE, "value sets the smallest size for which the sparse linear solver is chosen", \
    "  Value is a whole number.")                                                                                  \
  X(FLAG_LV, "lv", VALUE, "value lists the log streams to switch on",                                              \
    "  Value is a comma-separated list of stream names; a leading - switches a stream off.")                      \
  X(FLAG_LV_TIME, "lv_time", VALUE, "value sets the time interval in which the streams of -lv are on",            \
    "  Value is start and end time separated by a comma.")                                                        \
  X(FLAG_MBI, "mbi", VALUE, "value limits the bisection steps of the event search", "  Value is a whole number.") \
  X(FLAG_MEI, "mei", VALUE, "value limits the event iterations", "  Value is a whole number.")                     \
  X(FLAG_MAX_INTEGRATION_ORDER, "maxIntegrationOrder", VALUE, "value limits the order of the integration method", \
    "  Value is a whole number.")                                                                                  \
  X(FLAG_MAX_STEP_SIZE, "maxStepSize", VALUE, "value limits the step size of the integrator",                     \
    "  Value is a real number.")                                                                                   \
  X(FLAG_MEASURE_TIME_PLOT_FORMAT, "measureTimePlotFormat", VALUE, "value selects the plot format of the time measurement", \
    "  Value is svg, jpg, ps, gif or none.")                                                                       \
  X(FLAG_NEWTON_F_TOL, "newtonFTol", VALUE, "value sets the residual tolerance of the Newton solver",             \
    "  Value is a real number.")                                                                                   \
  X(FLAG_NEWTON_MAX_STEP_FACTOR, "newtonMaxStepFactor", VALUE,                                                     \
    "value limits a Newton step relative to the nominal values", "  Value is a real number.")                     \
  X(FLAG_NEWTON_X_TOL, "newtonXTol", VALUE, "value sets the step tolerance of the Newton solver",                 \
    "  Value is a real number.")                                                                                   \
  X(FLAG_NEWTON, "newton", VALUE, "value selects the damping strategy of the Newton solver",                      \
    "  Value is damped, damped2, damped_ls, damped_bt or pure.")                                                  \
  X(FLAG_NLS, "nls", VALUE, "value specifies the nonlinear solver",                                                \
    "  Value names the solver; in this runtime only homotopy is available.")                                      \
  X(FLAG_NLS_INFO, "nlsInfo", SWITCH, "writes statistics of the nonlinear solvers",                                \
    "  The statistics are written at the end of the simulation.")                                                 \
  X(FLAG_NLS_LS, "nlsLS", VALUE, "value selects the linear solver inside the nonlinear solver",                   \
    "  Value is default, totalpivot, lapack or klu.")                                                             \
  X(FLAG_NLSS_MAX_DENSITY, "nlssMaxDensity", VALUE,                                                                \
    "value sets the largest density for which a sparse nonlinear solver is chosen", "  Value is a real number.")  \
  X(FLAG_NLSS_MIN_SIZE, "nlssMinSize", VALUE,                                                                      \
    "value sets the smallest size for which a sparse nonlinear solver is chosen", "  Value is a whole number.")   \
  X(FLAG_NOEMIT, "noemit", SWITCH, "writes no result file", "  The simulation runs without writing results.")     \
  X(FLAG_NO_EQUIDISTANT_TIME_GRID, "noEquidistantTimeGrid", SWITCH,                                                \
    "writes every integrator step instead of an equidistant grid", "  The output points follow the integrator.")   \
  X(FLAG_NO_EQUIDISTANT_OUTPUT_FREQUENCY, "noEquidistantOutputFrequency", VALUE,                                   \
    "value writes only every n-th step under -noEquidistantTimeGrid", "  Value is a whole number.")                \
  X(FLAG_NO_EQUIDISTANT_OUTPUT_TIME, "noEquidistantOutputTime", VALUE,                                             \
    "value writes steps at least this far apart under -noEquidistantTimeGrid", "  Value is a time.")               \
  X(FLAG_NO_EVENT_EMIT, "noEventEmit", SWITCH, "writes no extra result points at events",                          \
    "  Only the regular output points are written.")                                                              \
  X(FLAG_NO_RESTART, "noRestart", SWITCH, "continues after an event without restarting the integrator",           \
    "  Faster, but less accurate right after events.")                                                            \
  X(FLAG_NO_ROOT_FINDING, "noRootFinding", SWITCH, "switches off the location of state events",                   \
    "  Events are then handled at the end of the step in which they occur.")                                      \
  X(FLAG_NO_SCALING, "noScaling", SWITCH, "switches off the scaling of the integrator's variables",               \
    "  The variables are used without their nominal values.")                                                     \
  X(FLAG_NO_SUPPRESS_ALG, "noSuppressAlg", SWITCH, "includes the algebraic variables in the error test of ida",   \
    "  By default they are left out.")                                                                             \
  X(FLAG_OPT_DEBUG_JAC, "optDebugJac", VALUE, "value sets the iteration at which the optimizer's Jacobian is written", \
    "  Value is a whole number.")                                                                                  \
  X(FLAG_OPTIMIZER_NP, "optimizerNP", VALUE, "value sets the number of collocation points of the optimizer",      \
    "  Value is 1 or 3.")                                                                                          \
  X(FLAG_OPTIMIZER_TIME_GRID, "optimizerTimeGrid", VALUE, "value names a file with the time grid of the optimizer", \
    "  Value is the file name.")                                                                                   \
  X(FLAG_OUTPUT, "output", VALUE, "value lists variables whose final values are printed",                         \
    "  Value is a comma-separated list of variable names.")                                                       \
  X(FLAG_OUTPUT_PATH, "outputPath", VALUE,                                                                         \
    "value specifies a path for writing the output files i.e., model_res.mat, model_prof.intdata, model_prof.realdata etc.", \
    "  Value is a directory; the output files are written to it instead of the working directory.")              \
  X(FLAG_OVERRIDE, "override", VALUE, "value overrides start values, parameters and simulation settings",         \
    "  Value is a comma-separated list of name=value pairs.")                                                     \
  X(FLAG_OVERRIDE_FILE, "overrideFile", VALUE, "value names a file with overrides",                               \
    "  The file holds one name=value pair per line.")                                                             \
  X(FLAG_PORT, "port", VALUE, "value sets the network port for messages to a monitoring tool",                    \
    "  Value is a port number.")                                                                                   \
  X(FLAG_R, "r", VALUE, "value names the result file", "  Value is the file name.")                               \
  X(FLAG_RECONCILE, "reconcile", SWITCH, "runs data reconciliation", "  Needs -cx and -sx.")                       \
  X(FLAG_RT, "rt", VALUE, "value sets the real-time scaling factor",                                               \
    "  Value is a real number; 1 runs in real time, 0 as fast as possible.")                                      \
  X(FLAG_S, "s", VALUE, "value specifies the integration method",                                                  \
    "  Value names the method, for example euler (the default of the unit) or cvode.")                            \
  X(FLAG_SINGLE, "single", SWITCH, "writes the result file in single precision",                                   \
    "  Halves the size of the result file.")                                                                      \
  X(FLAG_STEPS, "steps", SWITCH, "writes the number of integrator steps to the result file",                       \
    "  Adds a variable that counts the steps.")                                                                   \
  X(FLAG_STEADY_STATE, "steadyState", SWITCH, "ends the simulation when a steady state is reached",               \
    "  -steadyStateTol sets the tolerance.")                                                                       \
  X(FLAG_STEADY_STATE_TOL, "steadyStateTol", VALUE, "value sets the tolerance of the steady-state test",           \
    "  Value is a real number.")                                                                                   \
  X(FLAG_SX, "sx", VALUE, "value names a CSV file with the half-width confidence intervals for data reconciliation", \
    "  Value is the file name.")                                                                                   \
  X(FLAG_KEEP_HESSIAN, "keepHessian", VALUE, "value sets for how many iterations the optimizer keeps its Hessian", \
    "  Value is a whole number.")                                                                                  \
  X(FLAG_W, "w", SWITCH, "shows all warnings even if a related log-stream is inactive",                            \
    "  Warnings are written even when the log stream they belong to is switched off.")

namespace {
// Picks the enumerator out of each row, which gives the compiler the flag numbers in the order in
// which the rows are written.
#define KRC_FLAG_ENUM(e, name, kind, desc, detail) e,
// Used for the compile-time check alone. Position 0 holds the number of the first row, so every
// number is expected to be one higher than its position.
constexpr int kFlagOrder[] = {KRC_FLAG_TABLE(KRC_FLAG_ENUM)};
#undef KRC_FLAG_ENUM
// Proves that the row for flag number f ends up at index f of the arrays below. Those arrays put a
// placeholder at index 0, so the rows have to carry the numbers 1, 2, 3 and so on up to FLAG_MAX -
// 1 without a gap. A new flag therefore needs its enumerator and its row at the same place in both
// lists.
constexpr bool tableInFlagOrder() {
  // Finds swapped, repeated and skipped rows. If the row with number 3 were left out, position 2
  // would hold 4 where 3 is expected, and the result would be false.
  for (int i = 0; i < int(sizeof kFlagOrder / sizeof kFlagOrder[0]); ++i)
    if (kFlagOrder[i] != i + 1) return false;
  // The loop cannot notice rows missing at the very end, because those that are there still count
  // up correctly. Comparing the number of rows with FLAG_MAX - 1 catches that case.
  return sizeof kFlagOrder / sizeof kFlagOrder[0] == FLAG_MAX - 1;
}
// Stops the build on a mismatch. Without it a misplaced row would still compile, and an argument
// would then set the number of a different flag.
static_assert(tableInFlagOrder(), "the flag table must list every flag once, in flag-number order");
}  // namespace

// Each of these four macros keeps one column and ends with a comma, so an expansion can stand
// directly in front of a closing entry. They are undefined again once the arrays are built.
#define KRC_FLAG_NAME(e, name, kind, desc, detail) name,
// The short text, a single line for lists of flags. It is kept apart from the detailed text so
// that either can be shown without the other.
#define KRC_FLAG_DESC(e, name, kind, desc, detail) desc,
// The detailed text. Longer ones consist of several literals with embedded line breaks, which the
// compiler joins into a single array entry.
#define KRC_FLAG_DETAIL(e, name, kind, desc, detail) detail,
// Yields SWITCH or VALUE as written in the row, so it has to be expanded in this source file,
// where those two constants are visible.
#define KRC_FLAG_KIND(e, name, kind, desc, detail) kind,
// Index 0 is a placeholder, the flags follow from 1 (abortSlowSimulation is 1, alarm 2, clock 3,
// cpu 4), and the entry at FLAG_MAX is a sentinel that checkCommandLineArguments compares. The
// list has no null at its end, so it must be walked by number up to FLAG_MAX and not be passed to
// methodIndex.
const char* const FLAG_NAME[FLAG_MAX + 1] = {"FLAG_UNKNOWN", KRC_FLAG_TABLE(KRC_FLAG_NAME) "FLAG_MAX"};
// Same layout as FLAG_NAME, sentinel included, so a number found by name can be used here
// directly.
const char* const FLAG_DESC[FLAG_MAX + 1] = {"unknown", KRC_FLAG_TABLE(KRC_FLAG_DESC) "FLAG_MAX"};
// Also laid out like FLAG_NAME. Since all the arrays come from the same rows, a text cannot drift
// to a neighbouring flag when a row is inserted.
const char* const FLAG_DETAILED_DESC[FLAG_MAX + 1] = {"unknown", KRC_FLAG_TABLE(KRC_FLAG_DETAIL) "FLAG_MAX"};
// Has no sentinel and is one entry shorter than the text arrays, so FLAG_MAX itself is not a valid
// index here. The comma left after the last row is allowed in an initializer list.
const int FLAG_TYPE[FLAG_MAX] = {FLAG_TYPE_UNKNOWN, KRC_FLAG_TABLE(KRC_FLAG_KIND)};
#undef KRC_FLAG_NAME
#undef KRC_FLAG_DESC
#undef KRC_FLAG_DETAIL
#undef KRC_FLAG_KIND

// Holds 1 for a flag that was given and 0 otherwise, indexed by flag number. This is the place to
// ask whether a flag is present, because a switch leaves its entry in krc_flagValue null even when
// it is set.
std::atomic<int> krc_flag[FLAG_MAX] = {};
// The parse stores pointers into argv here and copies nothing, so the argument strings must stay
// alive and unchanged for as long as the values are read. The entries are plain pointers, unlike
// the atomic ones in krc_flag, so other threads may read them only once the parse is complete.
const char* krc_flagValue[FLAG_MAX] = {nullptr};

// Translates an FMU flag number, used as the index, into the number of the command-line flag with
// the same meaning: index 1 leads to -s, 2 to -nls and 3 to -jacobian. The order of the entries is
// the mapping, so a new one has to go to the position of its FMU number.
const int FMU_FLAG_MAP[FMU_FLAG_MAX] = {FLAG_UNKNOWN, FLAG_S, FLAG_NLS, FLAG_JACOBIAN};

// Tells whether help is asked for, with 1 for yes and 0 for no, and leaves krc_flag alone. It
// recognizes two forms that checkCommandLineArguments reports as invalid: -?, which is not in the
// flag table, and -help as the last argument, where the table's entry expects a value. A caller
// that wants to honour these has to ask here and not rely on the result of the parse.
int helpFlagSet(int argc, char** argv) {
  if (argv == nullptr) return 0;
  // Looks at index 0 as well, whereas the parse starts behind the program name. Null entries are
  // stepped over, since strcmp needs a real string.
  for (int i = 0; i < argc; ++i)
    if (argv[i] != nullptr && std::strcmp(argv[i], "-?") == 0) return 1;
  // Reached only when no argument is exactly -?, so the long form is looked for in a second pass
  // over the same arguments.
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    // Comparing five characters accepts -help and anything that begins with it, and the character
    // after them then decides. It must be the end of the text or an equals sign, so -help and
    // -help=nls count while -helper does not. Reading a[5] stays inside the string, because five
    // matching characters put the terminator at index 5 or later.
    if (a != nullptr && std::strncmp(a, "-help", 5) == 0 && (a[5] == '\0' || a[5] == '=')) return 1;
  }
  return 0;
}

// Parses the arguments into krc_flag and krc_flagValue. The result is 0 when each argument was
// recognized and no flag was repeated, otherwise 1. A bad argument draws a warning and does not
// end the parse, so one call reports all of them and the good flags are set even when the result
// is 1. Earlier settings are dropped on each call.
int checkCommandLineArguments(int argc, char** argv) {
  // With one entry per row, the sentinel sits at FLAG_MAX exactly when the table has FLAG_MAX - 1
  // rows. These run-time comparisons come before any flag is changed, so a failure leaves the
  // previous settings as they were.
  if (std::strcmp(FLAG_NAME[FLAG_MAX], "FLAG_MAX") != 0)
    throwStreamPrint(nullptr, "unbalanced command line flag structure: FLAG_NAME");
  // Each text array is checked under its own name, so the message says which one is out of step.
  if (std::strcmp(FLAG_DESC[FLAG_MAX], "FLAG_MAX") != 0)
    throwStreamPrint(nullptr, "unbalanced command line flag structure: FLAG_DESC");
  if (std::strcmp(FLAG_DETAILED_DESC[FLAG_MAX], "FLAG_MAX") != 0)
    throwStreamPrint(nullptr, "unbalanced command line flag structure: FLAG_DETAILED_DESC");

  // Clearing comes before any parsing because the loop below takes a set entry as a sign of a
  // repeated option. Without it, a second call in the same process would reject the flags of the
  // first one as duplicates.
  for (int f = 0; f < FLAG_MAX; ++f) {
    krc_flag[f] = 0;
    // Drops the pointer into the previous argv, which may no longer exist by the time of a new
    // call.
    krc_flagValue[f] = nullptr;
  }
  // Placed after the clearing, so a call with a null argv counts as success and works as a plain
  // reset of all flags.
  if (argv == nullptr) return 0;

  // Only ever raised from 0 to 1, so a later valid argument cannot hide an earlier error.
  int result = 0;
  // Starts at 1 because argv[0] is the program name. With argc of 1 or less the loop does not run
  // and the result is 0. The index is also advanced inside the body when an option takes the
  // following argument as its value.
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    bool matched = false;
    // A null entry or a word without a leading dash skips the search and is reported below as
    // invalid. There are no positional arguments: a bare word is accepted only as the value of the
    // option in front of it.
    if (arg != nullptr && arg[0] == '-') {
      // The table holds names without the dash, so the comparisons start one character later.
      const char* rest = arg + 1;
      // Begins at 1 to keep the placeholder at index 0 from matching, and ends before the
      // sentinel. The first match ends the search.
      for (int f = 1; f < FLAG_MAX && !matched; ++f) {
        const size_t n = std::strlen(FLAG_NAME[f]);
        // Stays null for a switch, and that null is what gets stored for it.
        const char* value = nullptr;
        // Remembers that the value came from the next argument. The outer index is moved only
        // after the match has been handled, in one place for first and repeated options alike.
        bool consumesNext = false;
        // Options are tried in the form with an equals sign first and then with a separate value.
        // If neither fits, the search moves on to the next row.
        if (FLAG_TYPE[f] == FLAG_TYPE_OPTION) {
          // Some names are the beginning of others, so the equals sign directly behind the name is
          // what settles the match. For -lv_time=0,1 the rows l and lv agree in their 1 and 2
          // characters, but are followed by v and an underscore; lv_time agrees in 7 characters
          // and finds the equals sign at rest[7].
          if (std::strncmp(rest, FLAG_NAME[f], n) == 0 && rest[n] == '=') {
            // Skips the name and the equals sign: for -s=euler, n is 1 and the value starts at
            // rest + 2, which is euler. When nothing follows the sign, the value is an empty text
            // and not null.
            value = rest + n + 1;
          } else if (std::strcmp(rest, FLAG_NAME[f]) == 0 && i + 1 < argc && argv[i + 1] != nullptr) {
            // The next argument is taken as it is, even when it starts with a dash. That lets -iit
            // -1 pass a negative time, and it also means that -s -cpu gives -s the value -cpu and
            // does not set the cpu flag.
            value = argv[i + 1];
            consumesNext = true;
          } else {
            // Also the way out for an option whose name fits but whose value is missing, as with
            // -s at the end of the line. No other row matches it then, so it is reported as an
            // invalid option.
            continue;
          }
        } else if (std::strcmp(rest, FLAG_NAME[f]) != 0) {
          // A switch accepts no value, so -cpu sets its flag while -cpu=1 finds no row and ends up
          // as invalid.
          continue;
        }
        // Set for a repeated option too. Otherwise the repeat would draw the warning about an
        // invalid option in addition to the one below, and the search would go on through the
        // remaining rows.
        matched = true;
        // The first use wins. With -s=euler -s=cvode the second argument draws the warning and
        // makes the result 1, while krc_flagValue[FLAG_S] still points to euler.
        if (krc_flag[f]) {
          warningStreamPrint(LOG_STDOUT, 0, "each command line option can only be used once: %s", arg);
          result = 1;
        } else {
          krc_flag[f] = 1;
          // For an option this is never null at this point, since both accepted forms have set it.
          // After a parse, a set option therefore has a value, whereas a set switch has none.
          krc_flagValue[f] = value;
        }
        // Runs for a repeated option as well, so that its value is not examined as an argument of
        // its own. With the arguments prog -s euler -w, the match at index 1 moves i to 2, and the
        // loop's own step then goes on to -w at 3.
        if (consumesNext) ++i;
      }
    }
    // Collects the different failures in one message: null entries, bare words, unknown names,
    // options without a value and switches with one.
    if (!matched) {
      // The placeholder replaces a null argument, because formatting a null pointer with %s is
      // undefined.
      warningStreamPrint(LOG_STDOUT, 0, "invalid command line option: %s", arg != nullptr ? arg : NULL_TEXT_PLACEHOLDER);
      result = 1;
    }
  }
  return result;
}

// ---- Method tables ------------------------------------------------------------------------------

const char* const SOLVER_METHOD_NAME[S_MAX + 1] = {
    "unknown", "euler", "heun", "rungekutta", "impeuler", "trapezoid", "imprungekutta", "irksco", "dassl", "ida",
    "cvode", "rungekuttaSsc", "symSolver", "symSolverSsc", "qss", "optimization", nullptr};
// Follows the order of SOLVER_METHOD_NAME, so dassl is index 8 in both. This array has no closing
// null and must be read by index below S_MAX. Neighbouring literals without a comma between them
// form one entry, as for imprungekutta at index 6; a comma lost between two methods would join
// their texts and shift all later ones by one.
const char* const SOLVER_METHOD_DESC[S_MAX] = {
    "unknown",
    "euler - Euler - explicit, fixed step size, order 1",
    "heun - Heun's method - explicit, fixed step, order 2",
    "rungekutta - classical Runge-Kutta - explicit, fixed step, order 4",
    "impeuler - Euler - implicit, fixed step size, order 1",
    "trapezoid - trapezoidal rule - implicit, fixed step size, order 2",
    "imprungekutta - Runge-Kutta methods based on Radau and Lobatto IIA - implicit, fixed step size, order "
    "1-6(selected manually by flag -impRKOrder)",
    "irksco - own developed Runge-Kutta solver - implicit, step size control, order 1-2",
    "dassl - default solver - BDF method - implicit, step size control, order 1-5",
    "ida - SUNDIALS IDA solver - BDF method with sparse linear solver - implicit, step size control, order 1-5",
    "cvode - experimental implementation of SUNDIALS CVODE solver - BDF or Adams-Moulton method - step size "
    "control, order 1-12",
    "rungekuttaSsc - Runge-Kutta based on Novikov (2016) - explicit, step size control, order 4-5 [experimental]",
    "symSolver - symbolic inline Solver [compiler flag +symSolver needed] - fixed step size, order 1",
    "symSolverSsc - symbolic implicit Euler with step size control [compiler flag +symSolver needed] - step size "
    "control, order 1",
    "qss - A QSS solver [experimental]",
    "optimization - Special solver for dynamic optimization"};

// Value names for -iim: none is index 1 and symbolic is 2. As in the other name tables, index 0 is
// a placeholder and the null after the last name is what ends the search in methodIndex.
const char* const INIT_METHOD_NAME[IIM_MAX + 1] = {"unknown", "none", "symbolic", nullptr};
// Has to keep the order of INIT_METHOD_NAME. Unlike for the flag table, no compile-time check
// compares the two, so a change to one needs the same change in the other.
const char* const INIT_METHOD_DESC[IIM_MAX] = {
    "unknown", "sets all variables to their start values and skips the initialization process",
    "solves the initialization problem symbolically - default"};

// Names for the linear solver. The entry for Lis keeps its place so that the numbers behind it
// stay put: klu is 3, umfpack 4, totalpivot 5 and default 6. Because its text is not plain lis, a
// request for lis finds no entry and methodIndex returns -1.
const char* const LS_NAME[LS_MAX + 1] = {"LS_UNKNOWN", "lapack", "lis-not-available", "klu", "umfpack",
                                         "totalpivot", "default", nullptr};
// Indexed like LS_NAME and including a text for the unavailable entry; leaving that out would give
// klu the description of umfpack.
const char* const LS_DESC[LS_MAX] = {
    "unknown",
    "method using LAPACK LU factorization",
    "iterative solver Lis is not available",
    "method using KLU sparse linear solver",
    "method using UMFPACK sparse linear solver",
    "method using a total pivoting LU factorization for underdetermination systems",
    "default method - LAPACK with total pivoting as fallback"};

// The sparse solvers have a numbering of their own: default is 1 here but 6 in LS_NAME, although
// klu and umfpack are 3 and 4 in both. An index must only be used with the pair of tables it was
// found in.
const char* const LSS_NAME[LSS_MAX + 1] = {"LS_UNKNOWN", "default", "lis-not-available", "klu", "umfpack", nullptr};
const char* const LSS_DESC[LSS_MAX] = {
    "unknown", "the default sparse linear solver (or a dense solver if there is none available) ",
    "iterative solver Lis not available", "method using klu sparse linear solver",
    "method using umfpack sparse linear solver"};

// Four of the five solvers carry a suffix in their names, so that asking for hybrid, kinsol,
// newton or mixed yields -1. The one plain name is homotopy, which keeps index 5 because the
// others still occupy 1 to 4.
const char* const NLS_NAME[NLS_MAX + 1] = {"NLS_UNKNOWN", "hybrid-not-available", "kinsol-not-available",
                                           "newton-not-available", "mixed-not-available", "homotopy", nullptr};
// One text per entry of NLS_NAME, again with the unavailable solvers, so that homotopy finds its
// description at index 5. Several texts are split over two literals, which makes the commas the
// only borders between entries.
const char* const NLS_DESC[NLS_MAX] = {
    "unknown",
    "Modification of the Powell hybrid method from minpack - former default solver. Not available in minimal "
    "runtime.",
    "SUNDIALS/KINSOL includes interface to the sparse direct solver, KLU. See simulation option -nlsLS for more "
    "information.",
    "Newton Raphson - prototype implementation. Not available in minimal runtime.",
    "Mixed strategy. First the homotopy solver is tried and then as fallback the hybrid solver. Not available in "
    "minimal runtime.",
    "Damped Newton solver if failing case fixed-point and Newton homotopies are tried."};

// The names share the beginning damped, which works because methodIndex compares whole strings:
// damped is 1, damped2 is 2, damped_ls is 3, damped_bt is 4 and pure is 5.
const char* const NEWTONSTRATEGY_NAME[NEWTON_MAX + 1] = {"NEWTON_UNKNOWN", "damped", "damped2", "damped_ls",
                                                         "damped_bt", "pure", nullptr};
// Ordered like NEWTONSTRATEGY_NAME, with NEWTON_MAX entries and no null behind them.
const char* const NEWTONSTRATEGY_DESC[NEWTON_MAX] = {
    "unknown",
    "Newton with a damping strategy",
    "Newton with a damping strategy 2",
    "Newton with a damping line search",
    "Newton with a damping backtracking and a minimum search via golden ratio method",
    "Newton without damping strategy"};

// The spelling, capitals included, is what a user has to type. For example coloredSymbolical gives
// 3, while coloredsymbolical gives -1.
const char* const JACOBIAN_METHOD[JAC_MAX + 1] = {"unknown", "coloredNumerical", "internalNumerical",
                                                  "coloredSymbolical", "numerical", "symbolical", nullptr};
// Parallel to JACOBIAN_METHOD. The colored variants are at 1 and 3, and only their texts mention
// the sparse matrix used together with -idaLS=klu.
const char* const JACOBIAN_METHOD_DESC[JAC_MAX] = {
    "unknown",
    "Colored numerical Jacobian, which is default for dassl and ida. With option -idaLS=klu a sparse matrix is "
    "used.",
    "Dense solver internal numerical Jacobian.",
    "Colored symbolical Jacobian. Needs krc compiler flag --generateSymbolicJacobian. With option -idaLS=klu a "
    "sparse matrix is used.",
    "Dense numerical Jacobian.",
    "Dense symbolical Jacobian. Needs krc compiler flag --generateSymbolicJacobian."};

// Linear solver names for ida, with the direct methods dense and klu at 1 and 2 and the iterative
// ones from 3 to 5. Inserting a name in the middle would change the numbers of those after it, so
// the enumeration has to change with it.
const char* const IDA_LS_METHOD[IDA_LS_MAX + 1] = {"unknown", "dense", "klu", "spgmr", "spbcg", "sptfqmr", nullptr};
// The text at index 2 calls klu the default. That is only wording for the user; nothing in these
// tables selects a method when the flag is absent.
const char* const IDA_LS_METHOD_DESC[IDA_LS_MAX] = {
    "unknown",
    "ida internal dense method.",
    "ida use sparse direct solver KLU. (default)",
    "ida generalized minimal residual method. Iterative method",
    "ida Bi-CGStab. Iterative method",
    "ida TFQMR. Iterative method"};

// Shares its names with LS_NAME but not the numbers: lapack is 3 here and 1 there, totalpivot 2
// here and 5 there. A value of -nlsLS therefore has to be looked up in this list.
const char* const NLS_LS_METHOD[NLS_LS_MAX + 1] = {"unknown", "default", "totalpivot", "lapack", "klu", nullptr};
// Kept in the order of NLS_LS_METHOD, so the restriction to KINSOL belongs to klu at index 4.
const char* const NLS_LS_METHOD_DESC[NLS_LS_MAX] = {
    "unknown",
    "chooses the nls linear solver based on which nls is being used.",
    "internal total pivot implementation. Solve in some case even under-determined systems.",
    "use external LAPACK implementation.",
    "use KLU direct sparse solver. Only with KINSOL available."};

// Two choices for the implicit Runge-Kutta method, iterative at 1 and dense at 2. If an
// initializer gives fewer names than the array has room for, the rest become null, so the search
// would still end properly.
const char* const IMPRK_LS_METHOD[IMPRK_LS_MAX + 1] = {"unknown", "iterative", "dense", nullptr};
const char* const IMPRK_LS_METHOD_DESC[IMPRK_LS_MAX] = {"unknown", "use sparse iterative solvers",
                                                        "use direct dense method"};

// Value names for -homBacktraceStrategy: fix is 1 and orthogonal is 2, matching the two
// descriptions that follow.
const char* const HOM_BACK_STRAT_NAME[HOM_BACK_STRAT_MAX + 1] = {"HOM_BACK_STRAT_UNKNOWN", "fix", "orthogonal",
                                                                 nullptr};
const char* const HOM_BACK_STRAT_DESC[HOM_BACK_STRAT_MAX] = {
    "unknown", "go back to the path by fixing one coordinate",
    "go back to the path in an orthogonal direction to the tangent vector"};

// Returns the position of name in a null-terminated list, or -1 when it is not there. The
// comparison is exact and distinguishes capitals, so an abbreviation is not found. A result of 0
// means that the text was the placeholder of the table itself, such as unknown, so a caller
// looking for a real method has to rule out 0 as well as -1.
int methodIndex(const char* const* names, const char* name) {
  // Lets a caller pass krc_flagValue[f] without first asking whether the flag was given: an unset
  // flag has a null value and simply counts as not found.
  if (names == nullptr || name == nullptr) return -1;
  // The null entry is the only end mark, as no length is passed. The name tables above have one,
  // while the description arrays and FLAG_NAME do not, and a search in those could run past their
  // end.
  for (int i = 0; names[i] != nullptr; ++i)
    if (std::strcmp(names[i], name) == 0) return i;
  return -1;
}
