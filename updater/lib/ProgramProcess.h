#pragma once
// Ends the running main program before its files are replaced. Only processes of this user whose
// executable is exactly the given file (/proc/<pid>/exe) are concerned; a process of the same name
// elsewhere is never touched. Any thread; EndProcesses blocks for at most the grace period.

#include <sys/types.h>

#include <string>
#include <vector>

namespace vistrel {

std::vector<pid_t> FindProgramProcess(const std::string& executable);

// SIGTERM to each, then SIGKILL to those still running (as the same program) after graceMs.
// True when none of them runs any more.
bool EndProgramProcesses(const std::vector<pid_t>& pids, const std::string& executable, int graceMs = 10000);

}  // namespace vistrel
