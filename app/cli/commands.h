#pragma once

namespace kelvask::cli {

// Each takes the arguments after the command's name and returns the exit
// status.
int scanCommand(int argc, char** argv);
int checkCommand(int argc, char** argv);
int exportCommand(int argc, char** argv);
int digestCommand(int argc, char** argv);
int auditCommand(int argc, char** argv);
int compareCommand(int argc, char** argv);

}  // namespace kelvask::cli
