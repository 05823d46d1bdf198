// The interrupt rule of M-12, shared by every program run: the hooks an interrupt runs, and
// the record of running programs that process's runner keeps here.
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

// Registers a path that an interrupt while no program runs removes at once (the signal
// handler can only unlink); "" clears the slot. Returns the slot, or -1 when all are taken.
int set_interrupt_unlink(int slot, const std::string& path);

namespace interrupts {

// Installs the handlers of SIGINT and SIGTERM, once per process.
void install_once();
// Returns the signals a started program gets at their default action.
const sigset_t& reset_in_child();
// Records a started program, so that a stop signal is passed on to it; returns its slot
// (-1 when all are taken) for forget_child.
int remember_child(pid_t pid);
void forget_child(int slot);
// Brackets a program run: a stop signal while none runs ends the program at once.
void enter_run();
void leave_run();
// Returns the stop signal that came, 0 when none came or this thread runs the hooks.
int pending();
// Runs the interrupt hooks once and ends the program by the recorded signal.
[[noreturn]] void finish();

}  // namespace interrupts
}  // namespace velmora
