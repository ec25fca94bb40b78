// Subcommands of the reviv tool.
#pragma once

// Each takes the arguments after its name and returns the exit status.
int Cmd_CertInfo(int argc, char **argv);
