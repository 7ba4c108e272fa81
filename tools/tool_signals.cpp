// The handlers touch only atomics and make only async-signal-safe calls:
// unlink for the tracked temporary files, kill for the child, _exit.
#include "tools/tool_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "tools/output_file.h"

// ---- Constants -------------------------------------------------------------------
constexpr int ExitAfterSignal = 128;  // exit code base after a signal, as a shell reports it
// Signals the kernel raises for a fault of the running code: returning from
// the handler runs the faulting instruction again under the previous action.
static const int FaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
static const int EndingSignals[] = {SIGQUIT, SIGABRT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM,
                                    SIGPROF,  SIGIO,   SIGPWR,  SIGSTKFLT};
static const int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// ---- State -----------------------------------------------------------------------
static std::atomic<int> Interrupt{0};
static std::atomic<bool> PipeBroken{false};
static std::atomic<pid_t> Child{0};
static struct sigaction Previous[NSIG];  // what each ending signal did before, to hand it back

// ---- Static helpers --------------------------------------------------------------
static void CleanUp() {
  OutputFileRemoveTracked();
  if (const pid_t child = Child.load(); child > 0) kill(child, SIGKILL);
}

static void StopHandle(int signal) {
  int none = 0;
  if (Interrupt.compare_exchange_strong(none, signal)) return;
  CleanUp();
  _exit(ExitAfterSignal + signal);
}

static void PipeHandle(int) { PipeBroken.store(true); }

static bool Fault(int signal) {
  for (int fault : FaultSignals)
    if (fault == signal) return true;
  return false;
}

// Cleans up, then lets the signal do what it did before: a fault raised by
// the kernel comes again once the handler returns; a sent one is sent again.
static void EndHandle(int signal, siginfo_t* info, void*) {
  CleanUp();
  sigaction(signal, &Previous[signal], nullptr);
  if (!Fault(signal) || info == nullptr || info->si_code <= 0) raise(signal);
}

// Installs action for signal unless it was ignored; keeps what it replaced.
static void Install(int signal, const struct sigaction& action) {
  struct sigaction before{};
  if (sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) return;
  if (sigaction(signal, &action, nullptr) == 0) Previous[signal] = before;
}

// ---- Operations --------------------------------------------------------------------
void ToolSignalsInstall() {
  struct sigaction stop{};
  stop.sa_handler = StopHandle;
  sigemptyset(&stop.sa_mask);
  for (int signal : StopSignals) sigaddset(&stop.sa_mask, signal);
  stop.sa_flags = SA_RESTART;
  for (int signal : StopSignals) Install(signal, stop);

  struct sigaction pipe{};
  pipe.sa_handler = PipeHandle;
  sigemptyset(&pipe.sa_mask);
  pipe.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &pipe, nullptr);
  signal(SIGXFSZ, SIG_IGN);

  struct sigaction end{};
  end.sa_sigaction = EndHandle;
  sigemptyset(&end.sa_mask);
  end.sa_flags = SA_SIGINFO | SA_RESTART;
  for (int signal : FaultSignals) Install(signal, end);
  for (int signal : EndingSignals) Install(signal, end);
}

int ToolInterruptSignal() { return Interrupt.load(); }

bool ToolPipeBroken() { return PipeBroken.load(); }

void ToolChildSet(pid_t pid) { Child.store(pid); }
