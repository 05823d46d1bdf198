// The interrupt rule: SIGINT, SIGTERM and SIGHUP are passed on to the running programs, then the
// interrupt hooks run and the program ends by the same signal; the process runner tells it
// which programs run.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace velmora {

// Registers `hook` to run (in the interrupted thread, before the program ends by the
// signal) and returns its id for remove_interrupt_hook. Hooks run newest first and may
// start programs with run_program, which then runs them to the end.
int add_interrupt_hook(std::function<void()> hook);
void remove_interrupt_hook(int id);
// Returns true in the thread that runs the interrupt hooks (only it may start programs then).
bool in_interrupt_hooks();

// Registers a path that an interrupt while no program runs removes at once (the signal
// handler can only unlink); "" clears the slot. Returns the slot, or -1 when all are taken.
int set_interrupt_unlink(int slot, const std::string& path);

// For the process runner. Installs the stop-signal handlers once; prints nothing.
void install_stop_handlers_once();
// Returns the signals a started program gets at their default action.
const sigset_t& signals_reset_in_child();
// Returns a descriptor that becomes readable once a stop signal came (-1 when none could be
// made): a reader waiting for a program's output polls it too, since that output may be held
// open by a process the signal does not reach (a control master).
int stop_signal_fd();
// Returns the stop signal received, 0 while none came.
int pending_stop_signal();
// Counts a program being started or running; a signal while none is counted ends at once.
void enter_busy();
void leave_busy();
// Records a started program so a stop signal reaches it; returns its slot, -1 when all are
// taken. forget_child clears a slot (a negative one is ignored).
int remember_child(pid_t pid);
void forget_child(int slot);
// Runs the interrupt hooks once and ends the program by the recorded signal; a second
// thread that gets here waits for that end.
[[noreturn]] void finish_interrupt();

}  // namespace velmora
