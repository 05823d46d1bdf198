// The interactive hand-overs: exec of an argument vector, with no shell.
#include "handover.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "masters.h"
#include "remote_argv.h"
#include "streams.h"

namespace velmora::remote {

void hand_over(const std::vector<std::string>& argv, const char* failure) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    // Output still sitting in our buffers would vanish with the process image, and the
    // run's control masters would outlive it.
    close_all();
    flush_all_streams();
    execvp(args[0], args.data());
    std::perror(failure);
    std::exit(1);
}

void hand_over_to_ssh(const target& t, const std::string& command) {
    std::vector<std::string> argv = {"ssh", "-tt", ssh_destination(t)};
    if (!t.port.empty()) {
        argv.insert(argv.end(), {"-p", t.port});
    }
    append(argv, jump_options(t));
    if (!command.empty()) {
        argv.push_back(command);
    }
    hand_over(argv, "ssh execution failed");
}

}  // namespace velmora::remote
