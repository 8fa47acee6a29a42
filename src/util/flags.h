// The runtime's flag tables (names, descriptions, kinds and states of the command-line flags) and
// the name tables of its selectable methods. The unit has no command line: the flag states stay
// clear, and the tables serve as vocabulary for the settings file and the solver selections.
#pragma once

#include <atomic>

enum RuntimeFlag {
  FLAG_UNKNOWN = 0,
  FLAG_ABORT_SLOW_SIMULATION = 1,  // abortSlowSimulation
  FLAG_ALARM = 2,  // alarm
  FLAG_CLOCK = 3,  // clock
  FLAG_CPU = 4,  // cpu
  FLAG_CSV_OSTEP = 5,  // csvOstep
  FLAG_CVODE_NONLINEAR_SOLVER_ITERATION = 6,  // cvodeNonlinearSolverIteration
  FLAG_CVODE_LINEAR_MULTISTEP_METHOD = 7,  // cvodeLinearMultistepMethod
  FLAG_CX = 8,  // cx
  FLAG_DAE_MODE = 9,  // daeMode
  FLAG_DELTA_X_LINEARIZE = 10,  // deltaXLinearize
  FLAG_DELTA_X_SOLVER = 11,  // deltaXSolver
  FLAG_EMBEDDED_SERVER = 12,  // embeddedServer
  FLAG_EMBEDDED_SERVER_PORT = 13,  // embeddedServerPort
  FLAG_MAT_SYNC = 14,  // mat_sync
  FLAG_EMIT_PROTECTED = 15,  // emit_protected
  FLAG_EPS = 16,  // eps
  FLAG_F = 17,  // f
  FLAG_HELP = 18,  // help
  FLAG_HOM_ADAPT_BEND = 19,  // homAdaptBend
  FLAG_HOM_BACKTRACE_STRATEGY = 20,  // homBacktraceStrategy
  FLAG_HOM_H_EPS = 21,  // homHEps
  FLAG_HOM_MAX_LAMBDA_STEPS = 22,  // homMaxLambdaSteps
  FLAG_HOM_MAX_NEWTON_STEPS = 23,  // homMaxNewtonSteps
  FLAG_HOM_MAX_TRIES = 24,  // homMaxTries
  FLAG_HOM_NEG_START_DIR = 25,  // homNegStartDir
  FLAG_HOMOTOPY_ON_FIRST_TRY = 26,  // homotopyOnFirstTry
  FLAG_NO_HOMOTOPY_ON_FIRST_TRY = 27,  // noHomotopyOnFirstTry
  FLAG_HOM_TAU_DEC_FAC = 28,  // homTauDecFac
  FLAG_HOM_TAU_DEC_FAC_PREDICTOR = 29,  // homTauDecFacPredictor
  FLAG_HOM_TAU_INC_FAC = 30,  // homTauIncFac
  FLAG_HOM_TAU_INC_THRESHOLD = 31,  // homTauIncThreshold
  FLAG_HOM_TAU_MAX = 32,  // homTauMax
  FLAG_HOM_TAU_MIN = 33,  // homTauMin
  FLAG_HOM_TAU_START = 34,  // homTauStart
  FLAG_IDA_MAX_ERROR_TEST_FAILS = 35,  // idaMaxErrorTestFails
  FLAG_IDA_MAX_NON_LIN_ITERS = 36,  // idaMaxNonLinIters
  FLAG_IDA_MAX_CONV_FAILS = 37,  // idaMaxConvFails
  FLAG_IDA_NON_LIN_CONV_COEF = 38,  // idaNonLinConvCoef
  FLAG_IDA_LS = 39,  // idaLS
  FLAG_IDA_SCALING = 40,  // idaScaling
  FLAG_IDA_SENSITIVITY = 41,  // idaSensitivity
  FLAG_IGNORE_HIDE_RESULT = 42,  // ignoreHideResult
  FLAG_IIF = 43,  // iif
  FLAG_IIM = 44,  // iim
  FLAG_IIT = 45,  // iit
  FLAG_ILS = 46,  // ils
  FLAG_IMP_RK_ORDER = 47,  // impRKOrder
  FLAG_IMP_RK_LS = 48,  // impRKLS
  FLAG_INITIAL_STEP_SIZE = 49,  // initialStepSize
  FLAG_CSV_INPUT = 50,  // csvInput
  FLAG_EX_INPUT_FILE = 51,  // exInputFile
  FLAG_STATE_FILE = 52,  // stateFile
  FLAG_INPUT_PATH = 53,  // inputPath
  FLAG_IPOPT_HESSE = 54,  // ipopt_hesse
  FLAG_IPOPT_INIT = 55,  // ipopt_init
  FLAG_IPOPT_JAC = 56,  // ipopt_jac
  FLAG_IPOPT_MAX_ITER = 57,  // ipopt_max_iter
  FLAG_IPOPT_WARM_START = 58,  // ipopt_warm_start
  FLAG_JACOBIAN = 59,  // jacobian
  FLAG_JACOBIAN_THREADS = 60,  // jacobianThreads
  FLAG_L = 61,  // l
  FLAG_L_DATAREC = 62,  // l_datarec
  FLAG_LOG_FORMAT = 63,  // logFormat
  FLAG_LS = 64,  // ls
  FLAG_LS_IPOPT = 65,  // ls_ipopt
  FLAG_LSS = 66,  // lss
  FLAG_LSS_MAX_DENSITY = 67,  // lssMaxDensity
  FLAG_LSS_MIN_SIZE = 68,  // lssMinSize
  FLAG_LV = 69,  // lv
  FLAG_LV_TIME = 70,  // lv_time
  FLAG_MBI = 71,  // mbi
  FLAG_MEI = 72,  // mei
  FLAG_MAX_INTEGRATION_ORDER = 73,  // maxIntegrationOrder
  FLAG_MAX_STEP_SIZE = 74,  // maxStepSize
  FLAG_MEASURE_TIME_PLOT_FORMAT = 75,  // measureTimePlotFormat
  FLAG_NEWTON_F_TOL = 76,  // newtonFTol
  FLAG_NEWTON_MAX_STEP_FACTOR = 77,  // newtonMaxStepFactor
  FLAG_NEWTON_X_TOL = 78,  // newtonXTol
  FLAG_NEWTON = 79,  // newton
  FLAG_NLS = 80,  // nls
  FLAG_NLS_INFO = 81,  // nlsInfo
  FLAG_NLS_LS = 82,  // nlsLS
  FLAG_NLSS_MAX_DENSITY = 83,  // nlssMaxDensity
  FLAG_NLSS_MIN_SIZE = 84,  // nlssMinSize
  FLAG_NOEMIT = 85,  // noemit
  FLAG_NO_EQUIDISTANT_TIME_GRID = 86,  // noEquidistantTimeGrid
  FLAG_NO_EQUIDISTANT_OUTPUT_FREQUENCY = 87,  // noEquidistantOutputFrequency
  FLAG_NO_EQUIDISTANT_OUTPUT_TIME = 88,  // noEquidistantOutputTime
  FLAG_NO_EVENT_EMIT = 89,  // noEventEmit
  FLAG_NO_RESTART = 90,  // noRestart
  FLAG_NO_ROOT_FINDING = 91,  // noRootFinding
  FLAG_NO_SCALING = 92,  // noScaling
  FLAG_NO_SUPPRESS_ALG = 93,  // noSuppressAlg
  FLAG_OPT_DEBUG_JAC = 94,  // optDebugJac
  FLAG_OPTIMIZER_NP = 95,  // optimizerNP
  FLAG_OPTIMIZER_TIME_GRID = 96,  // optimizerTimeGrid
  FLAG_OUTPUT = 97,  // output
  FLAG_OUTPUT_PATH = 98,  // outputPath
  FLAG_OVERRIDE = 99,  // override
  FLAG_OVERRIDE_FILE = 100,  // overrideFile
  FLAG_PORT = 101,  // port
  FLAG_R = 102,  // r
  FLAG_RECONCILE = 103,  // reconcile
  FLAG_RT = 104,  // rt
  FLAG_S = 105,  // s
  FLAG_SINGLE = 106,  // single
  FLAG_STEPS = 107,  // steps
  FLAG_STEADY_STATE = 108,  // steadyState
  FLAG_STEADY_STATE_TOL = 109,  // steadyStateTol
  FLAG_SX = 110,  // sx
  FLAG_KEEP_HESSIAN = 111,  // keepHessian
  FLAG_W = 112,  // w
  FLAG_MAX = 113
};

enum FLAG_TYPE_KIND { FLAG_TYPE_UNKNOWN = 0, FLAG_TYPE_FLAG = 1, FLAG_TYPE_OPTION = 2 };

extern const char* const FLAG_NAME[FLAG_MAX + 1];
extern const char* const FLAG_DESC[FLAG_MAX + 1];
extern const char* const FLAG_DETAILED_DESC[FLAG_MAX + 1];
extern const int FLAG_TYPE[FLAG_MAX];
// Flag states: set when given, and the value given. All clear in the unit. The states are atomic:
// the runtime sets a flag during one instance's initialization while other instances may be
// reading it on other threads.
extern std::atomic<int> krc_flag[FLAG_MAX];
extern const char* krc_flagValue[FLAG_MAX];

// Keys of the co-simulation settings file: FMU flag -> flag number.
// Keys of the co-simulation settings file: the integration method ("s"), the nonlinear solver
// ("nls", read and ignored) and the integrator's Jacobian ("jacobian": "symbolical", the model's
// analytic one, or "numerical", difference quotients).
enum FMU_FLAG { FMU_FLAG_UNKNOWN = 0, FMU_FLAG_SOLVER = 1, FMU_FLAG_NLS = 2, FMU_FLAG_JACOBIAN = 3, FMU_FLAG_MAX = 4 };
extern const int FMU_FLAG_MAP[FMU_FLAG_MAX];

// 1 if an argument is "-?" or "-help" (also "-help=..."), else 0.
int helpFlagSet(int argc, char** argv);
// Records the flags of argv (from argv[1] on) in krc_flag / krc_flagValue; 0 when all are valid.
int checkCommandLineArguments(int argc, char** argv);

// ---- Method tables: each name table ends with a null entry after its last name --------------

enum SOLVER_METHOD {
  S_UNKNOWN = 0, S_EULER, S_HEUN, S_RUNGEKUTTA, S_IMPEULER, S_TRAPEZOID, S_IMPRUNGEKUTTA, S_IRKSCO, S_DASSL,
  S_IDA, S_CVODE, S_RUNGEKUTTA_SSC, S_SYM_SOLVER, S_SYM_SOLVER_SSC, S_QSS, S_OPTIMIZATION, S_MAX
};
extern const char* const SOLVER_METHOD_NAME[S_MAX + 1];
extern const char* const SOLVER_METHOD_DESC[S_MAX];

enum INIT_INIT_METHOD { IIM_UNKNOWN = 0, IIM_NONE, IIM_SYMBOLIC, IIM_MAX };
extern const char* const INIT_METHOD_NAME[IIM_MAX + 1];
extern const char* const INIT_METHOD_DESC[IIM_MAX];

enum LINEAR_SOLVER {
  LS_NONE = 0, LS_LAPACK, LS_LIS, LS_KLU, LS_UMFPACK, LS_TOTALPIVOT, LS_DEFAULT, LS_MAX
};
extern const char* const LS_NAME[LS_MAX + 1];
extern const char* const LS_DESC[LS_MAX];

enum LINEAR_SPARSE_SOLVER { LSS_NONE = 0, LSS_DEFAULT, LSS_LIS, LSS_KLU, LSS_UMFPACK, LSS_MAX };
extern const char* const LSS_NAME[LSS_MAX + 1];
extern const char* const LSS_DESC[LSS_MAX];

enum NONLINEAR_SOLVER { NLS_NONE = 0, NLS_HYBRID, NLS_KINSOL, NLS_NEWTON, NLS_MIXED, NLS_HOMOTOPY, NLS_MAX };
extern const char* const NLS_NAME[NLS_MAX + 1];
extern const char* const NLS_DESC[NLS_MAX];

enum NEWTON_STRATEGY {
  NEWTON_NONE = 0, NEWTON_DAMPED, NEWTON_DAMPED2, NEWTON_DAMPED_LS, NEWTON_DAMPED_BT, NEWTON_PURE, NEWTON_MAX
};
extern const char* const NEWTONSTRATEGY_NAME[NEWTON_MAX + 1];
extern const char* const NEWTONSTRATEGY_DESC[NEWTON_MAX];

enum JACOBIAN_METHOD_KIND {
  JAC_UNKNOWN = 0, COLOREDNUMJAC, INTERNALNUMJAC, COLOREDSYMJAC, NUMJAC, SYMJAC, JAC_MAX
};
extern const char* const JACOBIAN_METHOD[JAC_MAX + 1];
extern const char* const JACOBIAN_METHOD_DESC[JAC_MAX];

enum IDA_LS_KIND { IDA_LS_UNKNOWN = 0, IDA_LS_DENSE, IDA_LS_KLU, IDA_LS_SPGMR, IDA_LS_SPBCG, IDA_LS_SPTFQMR, IDA_LS_MAX };
extern const char* const IDA_LS_METHOD[IDA_LS_MAX + 1];
extern const char* const IDA_LS_METHOD_DESC[IDA_LS_MAX];

enum NLS_LS_KIND { NLS_LS_UNKNOWN = 0, NLS_LS_DEFAULT, NLS_LS_TOTALPIVOT, NLS_LS_LAPACK, NLS_LS_KLU, NLS_LS_MAX };
extern const char* const NLS_LS_METHOD[NLS_LS_MAX + 1];
extern const char* const NLS_LS_METHOD_DESC[NLS_LS_MAX];

enum IMPRK_LS_KIND { IMPRK_LS_UNKNOWN = 0, IMPRK_LS_ITERATIVE, IMPRK_LS_DENSE, IMPRK_LS_MAX };
extern const char* const IMPRK_LS_METHOD[IMPRK_LS_MAX + 1];
extern const char* const IMPRK_LS_METHOD_DESC[IMPRK_LS_MAX];

enum HOM_BACK_STRAT { HOM_BACK_STRAT_UNKNOWN = 0, HOM_BACK_STRAT_FIX, HOM_BACK_STRAT_ORTHOGONAL, HOM_BACK_STRAT_MAX };
extern const char* const HOM_BACK_STRAT_NAME[HOM_BACK_STRAT_MAX + 1];
extern const char* const HOM_BACK_STRAT_DESC[HOM_BACK_STRAT_MAX];

// Index of name in a null-terminated name table, or -1.
int methodIndex(const char* const* names, const char* name);
